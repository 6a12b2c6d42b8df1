/*
 * Runs synthetic sound through the real encoder and decoder and compares energies. One case checks
 * that mono and stereo keep their level; the other drops a frame and compares its rebuild from the
 * next packet's FEC data with plain concealment. Encoder and decoder carry state between frames,
 * so both cases feed them in order.
 */
#include "audio/opus_codec.h"

#include <gtest/gtest.h>
#include <opus/opus.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace tolvenar::audio {
namespace {

std::vector<float> tone_frame(int index, int channels, float amplitude = 0.3f) {
    std::vector<float> f(static_cast<std::size_t>(FRAME_SAMPLES * channels));
    for (int i = 0; i < FRAME_SAMPLES; ++i) {
        // Time runs on from frame to frame through index, so the tone has no jump at frame
        // borders.
        const double t = (index * FRAME_SAMPLES + i) / 48000.0;
        const float v = amplitude * static_cast<float>(std::sin(2 * std::numbers::pi * 440.0 * t) *
                                                       (0.6 + 0.4 * std::sin(2 * std::numbers::pi * 3.0 * t)));
        for (int c = 0; c < channels; ++c) f[static_cast<std::size_t>(i * channels + c)] = v;
    }
    return f;
}

TEST(Opus, VoiceAndSoundRoundTrip) {
    for (int channels : {1, 2}) {
        SCOPED_TRACE(channels);
        auto enc = channels == 1 ? make_voice_encoder() : make_sound_encoder();
        ASSERT_TRUE(enc) << enc.error().text;
        auto dec = make_decoder(channels);
        ASSERT_TRUE(dec) << dec.error().text;
        std::array<std::uint8_t, MAX_OPUS_BYTES> out;
        std::vector<float> pcm(static_cast<std::size_t>(FRAME_SAMPLES * channels));
        double last_error = 0;
        for (int k = 0; k < 30; ++k) {
            auto frame = tone_frame(k, channels);
            const int n = encode_frame(enc->get(), frame, channels, out);
            ASSERT_GT(n, 0);
            // The count is per channel: 960 for stereo too, though pcm then holds 1920 samples.
            ASSERT_EQ(decode_frame(dec->get(), std::span(out.data(), static_cast<std::size_t>(n)), pcm, false),
                      FRAME_SAMPLES);
            // The codec delays its output, so frame and pcm do not line up sample by sample. Total
            // energies are compared instead, on the last frame, when the codec has long settled.
            if (k == 29) {
                double s = 0, o = 0;
                for (std::size_t i = 0; i < pcm.size(); ++i) {
                    s += frame[i] * frame[i];
                    o += pcm[i] * pcm[i];
                }
                last_error = 10 * std::log10(o / s);
            }
        }
        EXPECT_NEAR(last_error, 0.0, 1.0);  // the level comes back
    }
}

// A voiced, gliding, syllable-like signal: the speech coder's redundancy is
// only made for frames it takes as speech.
float speechlike(int n) {
    const double t = n / 48000.0;
    double v = 0;
    for (int h = 1; h < 20; ++h)
        v += std::sin(2 * std::numbers::pi * (140 + 20 * std::sin(2 * std::numbers::pi * 2 * t)) * h * t) / h;
    return static_cast<float>(0.1 * v * (0.6 + 0.4 * std::sin(2 * std::numbers::pi * 4 * t)));
}

TEST(Opus, ForwardErrorCorrectionRebuildsALostFrame) {
    auto enc = make_voice_encoder();
    ASSERT_TRUE(enc);
    int lookahead = 0;
    opus_encoder_ctl(enc->get(), OPUS_GET_LOOKAHEAD(&lookahead));
    std::vector<std::vector<std::uint8_t>> packets;
    std::array<std::uint8_t, MAX_OPUS_BYTES> out;
    std::vector<float> frame(FRAME_SAMPLES);
    for (int k = 0; k < 40; ++k) {
        for (int i = 0; i < FRAME_SAMPLES; ++i) frame[static_cast<std::size_t>(i)] = speechlike(k * FRAME_SAMPLES + i);
        const int n = encode_frame(enc->get(), frame, 1, out);
        ASSERT_GT(n, 0);
        packets.emplace_back(out.begin(), out.begin() + n);
    }
    const int lost = 30;
    auto error_of_lost_frame = [&](bool fec) {
        // A fresh decoder fed packets 0 to 29 gives both runs the same history before the loss.
        auto dec = make_decoder(1);
        std::vector<float> pcm(FRAME_SAMPLES);
        for (int k = 0; k < lost; ++k) EXPECT_EQ(decode_frame(dec->get(), packets[k], pcm, false), FRAME_SAMPLES);
        // Frame 30's redundant copy travels in packet 31, so the FEC run decodes that packet; the
        // other run passes an empty payload, which asks for concealment.
        EXPECT_EQ(decode_frame(dec->get(), fec ? std::span<const std::uint8_t>(packets[lost + 1]) : std::span<const std::uint8_t>(),
                               pcm, fec),
                  FRAME_SAMPLES);
        double e = 0, s = 0;
        for (int i = 0; i < FRAME_SAMPLES; ++i) {
            // Decoded sound lags the input by the encoder's lookahead, so output sample i of frame
            // 30 is compared with input sample 28800 + i − lookahead.
            const float x = speechlike(lost * FRAME_SAMPLES + i - lookahead);
            e += (pcm[static_cast<std::size_t>(i)] - x) * (pcm[static_cast<std::size_t>(i)] - x);
            s += x * x;
        }
        // Error energy relative to the signal: 0 dB is an error as strong as the signal, −4 dB
        // about 40 % of its energy.
        return 10 * std::log10(e / s);
    };
    const double with_fec = error_of_lost_frame(true);
    const double concealed = error_of_lost_frame(false);
    EXPECT_LT(with_fec, -4.0);
    EXPECT_LT(with_fec, concealed - 4.0);
}

}  // namespace
}  // namespace tolvenar::audio
