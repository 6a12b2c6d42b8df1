/*
 * Checks the device layer in two groups. The first needs no sound server: id parsing, downmixing,
 * the sample ring, resampling and the soft limiter get fixed values and are compared with results
 * worked out by hand. The PulseDevices tests need a running server; those that carry sound play
 * into a null sink and read it back through a microphone opened on the sink's monitor.
 * play_and_record drives both ends of that loop, and median_of_windows turns what came back into
 * one level that tolerates short dropouts.
 */
#include "audio/devices.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "audio/test_support.h"

namespace tolvenar::audio {
namespace {

using test::ScopedNullSink;

// The colon belongs to the prefix, so "pulse" and "pulsex:a" give no name, while "pulse:" gives an
// empty one. Later colons stay in the name.
TEST(DeviceId, PrefixIsComparedWithoutCase) {
    struct Row {
        const char* name;
        const char* id;
        std::optional<std::string> expected;
    } rows[] = {
        {"plain", "pulse:alsa_input.usb", "alsa_input.usb"},
        {"upper case", "PULSE:test_sink", "test_sink"},
        {"mixed case", "PuLsE:x:y", "x:y"},
        {"empty rest", "pulse:", ""},
        {"no colon", "pulse", std::nullopt},
        {"other prefix", "wasapi:{0.0.1}", std::nullopt},
        {"longer prefix", "pulsex:a", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(device_name_from_id(row.id), row.expected);
    }
    EXPECT_EQ(device_id_for("test_sink"), "pulse:test_sink");
}

template <class T>
std::vector<std::uint8_t> bytes_of(std::initializer_list<T> values) {
    std::vector<std::uint8_t> out(values.size() * sizeof(T));
    std::memcpy(out.data(), std::data(values), out.size());
    return out;
}

// Integers are scaled by their full negative range: 16384 / 32768 is 0.5 and INT32_MIN becomes
// exactly -1. Channels are then averaged, so the floats 0.5 and 0.25 give 0.375.
TEST(Downmix, AveragesTheChannelsOfWholeFrames) {
    struct Row {
        const char* name;
        CaptureFormat format;
        std::vector<std::uint8_t> bytes;
        unsigned channels;
        std::vector<float> expected;
    } rows[] = {
        {"i16 stereo cancels", CaptureFormat::I16, bytes_of<std::int16_t>({16384, -16384}), 2, {0.0f}},
        {"i16 mono", CaptureFormat::I16, bytes_of<std::int16_t>({16384, -32768}), 1, {0.5f, -1.0f}},
        {"i32 full scale", CaptureFormat::I32, bytes_of<std::int32_t>({INT32_MIN, 1073741824}), 1, {-1.0f, 0.5f}},
        {"f32 stereo", CaptureFormat::F32, bytes_of<float>({0.5f, 0.25f, -1.0f, 0.0f}), 2, {0.375f, -0.5f}},
        {"partial frame ignored", CaptureFormat::I16, bytes_of<std::int16_t>({100, 100, 100}), 2,
         {100.0f / 32768.0f}},
        {"zero channels as one", CaptureFormat::F32, bytes_of<float>({0.25f}), 0, {0.25f}},
    };
    for (auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto [producer, consumer] = make_sample_ring(16);
        downmix_into(row.format, row.bytes, row.channels, producer);
        std::vector<float> got(16);
        // Shrinks to the count popped, so the comparison below also catches a missing or surplus
        // sample.
        got.resize(consumer.pop(got));
        EXPECT_EQ(got, row.expected);
    }
}

// push returns how many samples it took: with room for 4, samples 5 and 6 are dropped and do not
// overwrite 1 and 2.
TEST(SampleRing, AFullRingKeepsTheOldestSamples) {
    auto [producer, consumer] = make_sample_ring(4);
    const float in[] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(producer.push(in), 4u);
    float out[8];
    ASSERT_EQ(consumer.pop(out), 4u);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[3], 4);
    EXPECT_EQ(consumer.pop(out), 0u);
}

// Each ramp value equals its index, so an output shows the input position it was read from. The
// step is 44100 / 48000 = 0.91875, which puts the third output at 1.8375.
TEST(Resampler, InterpolatesAcrossChunks) {
    Resampler r(44100);
    std::vector<float> ramp(441);
    for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i);
    std::vector<float> out;
    r.process(ramp, out);
    ASSERT_GE(out.size(), 3u);
    EXPECT_FLOAT_EQ(out[0], 0.0f);
    EXPECT_FLOAT_EQ(out[1], 0.91875f);
    EXPECT_FLOAT_EQ(out[2], 1.8375f);

    // Feeding in pieces gives the same samples as feeding at once.
    Resampler whole(44100), pieces(44100);
    std::vector<float> a, b;
    whole.process(ramp, a);
    // Splits 441 samples into four pieces of 100 and one of 41, so the read position and last
    // sample have to carry over at four joins.
    for (std::size_t i = 0; i < ramp.size(); i += 100)
        pieces.process(std::span<const float>(ramp).subspan(i, std::min<std::size_t>(100, ramp.size() - i)), b);
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) EXPECT_NEAR(a[i], b[i], 1e-3) << i;

    // At equal rates the step is exactly 1, so outputs fall on input samples and can be compared
    // without tolerance.
    Resampler same(48000);
    std::vector<float> c;
    same.process(ramp, c);
    EXPECT_EQ(c, ramp);
}

// For 1.5 the excess over the knee is 0.7 / 0.2 = 3.5 spans, giving 0.8 + 0.2 * 3.5 / 4.5 =
// 0.9556. The knee itself is not bent, hence the exact comparison at 0.8.
TEST(SoftClip, BendsAboveTheKnee) {
    EXPECT_EQ(soft_clip(0.5f), 0.5f);
    EXPECT_EQ(soft_clip(0.8f), 0.8f);
    EXPECT_NEAR(soft_clip(1.5f), 0.9556f, 1e-4);
    EXPECT_NEAR(soft_clip(-1.5f), -0.9556f, 1e-4);
    EXPECT_LT(soft_clip(100.0f), 1.0f);
    EXPECT_TRUE(std::isnan(soft_clip(NAN)));
}

// Plays a 440 Hz tone into the sink for a while and returns what its monitor
// heard from the tone's start.
std::vector<float> play_and_record(AudioOutput& out, Microphone& mic, float amplitude, std::size_t want) {
    std::vector<float> heard;
    std::vector<float> block(960);
    std::vector<float> got(4096);
    double phase = 0;
    bool started = false;
    // The result of eventually is not looked at: fewer samples than wanted may be returned, so
    // callers check the size first.
    test::eventually([&] {
        // Keeps at least 3840 samples queued, which is 1920 stereo frames or 40 ms, topped up in
        // blocks of 10 ms. That bridges the pauses between polls.
        while (out.samples.len() < 3840) {
            for (std::size_t i = 0; i < 480; ++i) {
                const float v = amplitude * static_cast<float>(std::sin(phase));
                // phase lives outside the lambda, so the sine runs on without a jump from one
                // block or poll to the next.
                phase += 2 * std::numbers::pi * 440.0 / 48000.0;
                block[2 * i] = block[2 * i + 1] = v;
            }
            out.samples.push(block);
        }
        for (std::size_t n; (n = mic.samples.pop(got)) > 0;) {
            for (std::size_t i = 0; i < n; ++i) {
                // Skips the silence until one sample reaches a quarter of the amplitude, 0.125 for
                // 0.5. From then on zero crossings are kept too.
                started = started || std::fabs(got[i]) >= amplitude / 4;
                if (started) heard.push_back(got[i]);
            }
        }
        return heard.size() >= want;
    });
    return heard;
}

// The median of `measure` over 25 ms windows: where a loaded machine let the
// stream run dry for a moment, a window or two are off, not the level.
template <class Measure>
float median_of_windows(const std::vector<float>& heard, unsigned rate, Measure measure) {
    // 25 ms hold exactly 11 periods of 440 Hz, so no cut period skews the rms. At 44100 Hz the
    // division rounds 1102.5 down to 1102 samples.
    const std::size_t window = rate / 40;
    std::vector<float> values;
    for (std::size_t i = 0; i + window <= heard.size(); i += window) values.push_back(measure(heard.data() + i, window));
    if (values.empty()) return 0;
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

TEST(PulseDevices, AToneComesBackAtItsAmplitude) {
    TOLVENAR_REQUIRE_PULSE();
    ScopedNullSink sink;
    ASSERT_TRUE(sink.ok());
    auto lost = make_device_lost();
    auto out = open_audio_output(device_id_for(sink.name()), lost);
    ASSERT_TRUE(out) << out.error().text;
    auto mic = open_microphone("PULSE:" + sink.monitor(), lost);
    ASSERT_TRUE(mic) << mic.error().text;
    EXPECT_EQ(mic->sample_rate, 48000u);
    auto heard = play_and_record(*out, *mic, 0.5f, 9600);
    ASSERT_GE(heard.size(), 9600u);
    EXPECT_NEAR(median_of_windows(heard, mic->sample_rate, test::peak), 0.5f, 0.02f);
    // A sine's rms is its amplitude divided by the square root of 2, here about 0.354. Beside the
    // peak it also catches a distorted wave of the right height.
    EXPECT_NEAR(median_of_windows(heard, mic->sample_rate, test::rms), 0.5f / std::sqrt(2.0f), 0.02f);
    EXPECT_FALSE(lost->load());
}

// At 48 kHz the limits come to 240 frames for a microphone fragment or an output request and 960
// for the whole output buffer. Both fields start at 0, so the zero checks catch a grant that was
// not filled in.
TEST(PulseDevices, TheServerGrantsTheSmallBuffersAsked) {
    TOLVENAR_REQUIRE_PULSE();
    ScopedNullSink sink;
    ASSERT_TRUE(sink.ok());
    auto out = open_audio_output(device_id_for(sink.name()), make_device_lost());
    auto mic = open_microphone(device_id_for(sink.monitor()), make_device_lost());
    ASSERT_TRUE(out && mic);
    // What lies in the server's buffers is delay on every word.
    EXPECT_GT(mic->server.buffer_us, 0u);
    EXPECT_LE(mic->server.buffer_us, 5'000u);
    EXPECT_GT(out->server.buffer_us, 0u);
    EXPECT_LE(out->server.buffer_us, 20'000u);
    EXPECT_GT(out->server.request_us, 0u);
    EXPECT_LE(out->server.request_us, 5'000u);
}

TEST(PulseDevices, ListsSinksAndLeavesMonitorsOut) {
    TOLVENAR_REQUIRE_PULSE();
    ScopedNullSink sink;
    ASSERT_TRUE(sink.ok());
    bool found = false;
    for (const auto& e : list_output_devices()) {
        if (e.id == device_id_for(sink.name())) found = !e.name.empty();
    }
    EXPECT_TRUE(found);
    for (const auto& e : list_input_devices()) EXPECT_NE(e.id, device_id_for(sink.monitor()));
}

// Two kinds of unsuitable id are told apart: an unknown name or a foreign prefix falls back and
// still opens, whereas an existing device of the other direction is refused with an error.
TEST(PulseDevices, ChoosingTheEndpoint) {
    TOLVENAR_REQUIRE_PULSE();
    ScopedNullSink sink;
    ASSERT_TRUE(sink.ok());
    auto lost = make_device_lost();
    struct Row {
        const char* name;
        std::optional<std::string> id;
        bool capture;
        const char* error;  // null when it opens
    } rows[] = {
        {"default microphone", std::nullopt, true, nullptr},
        {"default output", std::nullopt, false, nullptr},
        {"gone device falls back", "pulse:no_such_device", true, nullptr},
        {"foreign id falls back", "wasapi:{0.0.1.00000000}", false, nullptr},
        {"sink as microphone", device_id_for(sink.name()), true, "Device does not support input"},
        {"monitor as output", device_id_for(sink.monitor()), false, "Device does not support output"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.capture) {
            auto mic = open_microphone(row.id, lost);
            if (row.error) {
                ASSERT_FALSE(mic);
                EXPECT_EQ(mic.error().text, row.error);
            } else {
                EXPECT_TRUE(mic) << mic.error().text;
            }
        } else {
            auto out = open_audio_output(row.id, lost);
            if (row.error) {
                ASSERT_FALSE(out);
                EXPECT_EQ(out.error().text, row.error);
            } else {
                EXPECT_TRUE(out) << out.error().text;
            }
        }
    }
}

// A monitor delivers in its sink's own format, so the sink arguments choose the microphone's
// native format and rate.
TEST(PulseDevices, NativeFormatsOfTheMicrophone) {
    TOLVENAR_REQUIRE_PULSE();
    struct Row {
        const char* name;
        const char* args;
        const char* error;
        std::uint32_t rate;
    } rows[] = {
        {"24-bit is refused", "rate=48000 channels=2 format=s24le", "unsupported microphone format: i24", 0},
        {"24 in 32 is refused", "rate=48000 channels=2 format=s24-32le", "unsupported microphone format: i24", 0},
        {"8-bit unsigned is refused", "rate=48000 channels=1 format=u8", "unsupported microphone format: u8", 0},
        {"a-law is not mapped", "rate=8000 channels=1 format=alaw",
         "Device audio format could not be mapped to a supported format", 0},
        {"16-bit at 44.1 kHz", "rate=44100 channels=2 format=s16le", nullptr, 44100},
        {"32-bit mono", "rate=48000 channels=1 format=s32le", nullptr, 48000},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ScopedNullSink sink(row.args);
        ASSERT_TRUE(sink.ok());
        auto mic = open_microphone(device_id_for(sink.monitor()), make_device_lost());
        if (row.error) {
            ASSERT_FALSE(mic);
            EXPECT_EQ(mic.error().text, row.error);
        } else {
            ASSERT_TRUE(mic) << mic.error().text;
            // The native rate is reported unchanged; bringing 44100 up to 48000 is left to the
            // owner's Resampler.
            EXPECT_EQ(mic->sample_rate, row.rate);
        }
    }
}

// The output still takes 48 kHz stereo, so the tone crosses a rate change and a 16-bit format on
// its way. 8820 samples are 200 ms at 44.1 kHz, and the expected rms is about 0.177.
TEST(PulseDevices, SixteenBitCaptureAt44100KeepsTheToneLevel) {
    TOLVENAR_REQUIRE_PULSE();
    ScopedNullSink sink("rate=44100 channels=2 format=s16le");
    ASSERT_TRUE(sink.ok());
    auto lost = make_device_lost();
    auto out = open_audio_output(device_id_for(sink.name()), lost);
    ASSERT_TRUE(out) << out.error().text;
    auto mic = open_microphone(device_id_for(sink.monitor()), lost);
    ASSERT_TRUE(mic) << mic.error().text;
    auto heard = play_and_record(*out, *mic, 0.25f, 8820);
    ASSERT_GE(heard.size(), 8820u);
    EXPECT_NEAR(median_of_windows(heard, mic->sample_rate, test::rms), 0.25f / std::sqrt(2.0f), 0.02f);
}

TEST(PulseDevices, UnloadingTheDeviceSetsTheLostFlag) {
    TOLVENAR_REQUIRE_PULSE();
    ScopedNullSink sink;
    ASSERT_TRUE(sink.ok());
    // One flag per stream, so that neither loss can stand in for the other.
    auto mic_lost = make_device_lost();
    auto out_lost = make_device_lost();
    auto mic = open_microphone(device_id_for(sink.monitor()), mic_lost);
    ASSERT_TRUE(mic) << mic.error().text;
    auto out = open_audio_output(device_id_for(sink.name()), out_lost);
    ASSERT_TRUE(out) << out.error().text;
    EXPECT_FALSE(mic_lost->load());
    sink.unload();
    // The flags are set from the streams' own threads, not by unload itself, so the test has to
    // wait for both.
    EXPECT_TRUE(test::eventually([&] { return mic_lost->load() && out_lost->load(); }));
    // Closing our own streams afterwards raises nothing new.
    mic_lost->store(false);
    // Destroying the handle ends the stream on purpose, and that must not look like a lost device
    // to the owner.
    mic->stream.reset();
    EXPECT_FALSE(mic_lost->load());
}

}  // namespace
}  // namespace tolvenar::audio
