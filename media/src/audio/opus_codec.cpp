/*
 * Creates libopus encoders and decoders at 48 kHz and runs single 20 ms frames through them.
 * Failed creation or configuration comes back as an Error naming the call, while encode_frame and
 * decode_frame return the library's count or negative code.
 */
#include "audio/opus_codec.h"

#include <opus/opus.h>


namespace tolvenar::audio {

void OpusEncoderDeleter::operator()(OpusEncoder* e) const { opus_encoder_destroy(e); }
void OpusDecoderDeleter::operator()(OpusDecoder* d) const { opus_decoder_destroy(d); }

namespace {

Error opus_error(const char* call, int code) { return Error{std::string(call) + ": " + opus_strerror(code)}; }

Result<EncoderHandle> make_encoder(int channels, int application, int bitrate, bool fec) {
    int err = OPUS_OK;
    EncoderHandle e(opus_encoder_create(48000, channels, application, &err));
    if (err != OPUS_OK || !e) return fail(opus_error("opus_encoder_create", err));
    // A failed setting returns early, and the handle's deleter then destroys the encoder.
    if (int rc = opus_encoder_ctl(e.get(), OPUS_SET_BITRATE(bitrate)); rc != OPUS_OK)
        return fail(opus_error("OPUS_SET_BITRATE", rc));
    if (fec) {
        if (int rc = opus_encoder_ctl(e.get(), OPUS_SET_INBAND_FEC(1)); rc != OPUS_OK)
            return fail(opus_error("OPUS_SET_INBAND_FEC", rc));
        // The encoder adds redundancy only when it expects loss, so enabling FEC alone would have
        // no effect.
        if (int rc = opus_encoder_ctl(e.get(), OPUS_SET_PACKET_LOSS_PERC(10)); rc != OPUS_OK)
            return fail(opus_error("OPUS_SET_PACKET_LOSS_PERC", rc));
    }
    return e;
}

}  // namespace

Result<EncoderHandle> make_voice_encoder() { return make_encoder(1, OPUS_APPLICATION_VOIP, 48000, true); }
Result<EncoderHandle> make_sound_encoder() { return make_encoder(2, OPUS_APPLICATION_AUDIO, 128000, false); }

Result<DecoderHandle> make_decoder(int channels) {
    int err = OPUS_OK;
    DecoderHandle d(opus_decoder_create(48000, channels, &err));
    if (err != OPUS_OK || !d) return fail(opus_error("opus_decoder_create", err));
    return d;
}

int encode_frame(OpusEncoder* encoder, std::span<const float> frame, int channels,
                 std::span<std::uint8_t, MAX_OPUS_BYTES> out) {
    // libopus gets a bare pointer and reads 960 × channels samples from it, so a shorter span
    // would be read past its end.
    if (frame.size() != static_cast<std::size_t>(FRAME_SAMPLES * channels)) return OPUS_BAD_ARG;
    return opus_encode_float(encoder, frame.data(), FRAME_SAMPLES, out.data(), static_cast<opus_int32>(out.size()));
}

int decode_frame(OpusDecoder* decoder, std::span<const std::uint8_t> payload, std::span<float> out, bool fec) {
    // The span's size decides the layout: 1920 samples are 960 per channel in stereo, 960 are
    // mono. This has to match the channel count the decoder was made with, since libopus writes by
    // that count.
    const int channels = out.size() >= 2 * FRAME_SAMPLES ? 2 : 1;
    const int frames = static_cast<int>(out.size()) / channels;
    return opus_decode_float(decoder, payload.empty() ? nullptr : payload.data(),
                             static_cast<opus_int32>(payload.size()), out.data(), frames, fec ? 1 : 0);
}

}  // namespace tolvenar::audio
