// Audio engine costs: cleaning and encoding one 20 ms voice frame, decoding
// and mixing eight incoming voices, and the mouth-to-ear delay between two
// engines through the sound server (needs PULSE_SERVER, as the tests do).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include "audio/engine.h"
#include "audio/processor.h"
#include "audio/remote.h"
#include "audio/sender.h"
#include "audio/test_support.h"

using namespace tolvenar::audio;

namespace {

float voice_sample(long n) {
    const double t = n / 48000.0;
    double v = 0;
    for (int h = 1; h < 12; ++h) v += std::sin(2 * std::numbers::pi * 150.0 * h * t) / h;
    return static_cast<float>(0.08 * v * std::sin(std::numbers::pi * std::fmod(t, 0.25) / 0.25));
}

void share_of_real_time(benchmark::State& state, double seconds_per_iteration) {
    state.counters["share_of_real_time"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * seconds_per_iteration,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_VoiceFrameProcessAndEncode(benchmark::State& state) {
    AudioSettings settings;  // echo canceller, suppressor and gain all on
    VoiceProcessor processor = processor_config(settings);
    SendState send(make_voice_encoder().release_value());
    AudioShared shared;
    OutgoingAudio out(4096);
    std::array<float, BLOCK_SAMPLES> far{};
    long n = 0;
    for (auto _ : state) {
        for (int b = 0; b < 2; ++b) {
            for (std::size_t i = 0; i < BLOCK_SAMPLES; ++i, ++n) {
                far[i] = 0.3f * voice_sample(n + 7777);
                send.pending.push_back(voice_sample(n));
            }
            process_reverse(processor, far);
        }
        shared.talk_mode = PUSH_TO_TALK_HELD;  // every frame is encoded
        process_pending(processor, send, shared, nullptr, &out, -45.0f);
        while (out.try_take()) {
        }
    }
    share_of_real_time(state, 0.020);
}
BENCHMARK(BM_VoiceFrameProcessAndEncode)->Unit(benchmark::kMicrosecond);

void BM_DecodeAndMixEightVoices(benchmark::State& state) {
    constexpr int VOICES = 8;
    std::vector<EncoderHandle> encoders;
    for (int v = 0; v < VOICES; ++v) encoders.push_back(make_voice_encoder().release_value());
    // Two seconds of packets per voice, replayed with fresh sequence numbers.
    std::vector<std::vector<std::vector<std::uint8_t>>> payloads(VOICES);
    std::array<std::uint8_t, MAX_OPUS_BYTES> opus;
    std::vector<float> frame(FRAME_SAMPLES);
    for (int v = 0; v < VOICES; ++v) {
        for (int k = 0; k < 100; ++k) {
            for (int i = 0; i < FRAME_SAMPLES; ++i) frame[static_cast<std::size_t>(i)] = voice_sample(k * 960 + i + v * 1000);
            const int len = encode_frame(encoders[static_cast<std::size_t>(v)].get(), frame, 1, opus);
            payloads[static_cast<std::size_t>(v)].emplace_back(opus.begin(), opus.begin() + len);
        }
    }
    ReceiveState receive(16);  // a room of 16
    std::vector<ActiveCue> cues;
    std::array<float, 480> reference;
    Instant now = Clock::now();
    std::uint16_t seq = 0;
    for (auto _ : state) {
        for (int v = 0; v < VOICES; ++v) {
            const auto& p = payloads[static_cast<std::size_t>(v)][seq % 100];
            auto packet = tolvenar::wire::build_audio_packet(0, seq, p);
            receive_packet(receive,
                           tolvenar::wire::stamp_packet_slot(*packet, tolvenar::wire::AUDIO_SLOT_OFFSET,
                                                              static_cast<std::uint16_t>(v + 1)),
                           now);
        }
        mix_block(receive, cues, false, reference);
        mix_block(receive, cues, false, reference);
        benchmark::DoNotOptimize(receive.mix.data());
        ++seq;
        now += std::chrono::milliseconds(20);
    }
    share_of_real_time(state, 0.020);
}
BENCHMARK(BM_DecodeAndMixEightVoices)->Unit(benchmark::kMicrosecond);

// Time from an impulse heard on engine A's microphone to the same impulse on
// engine B's output, packets handed over in process. Both ends are observed
// through monitor streams of the same kind, whose own delay cancels out.
void BM_MouthToEar(benchmark::State& state) {
    if (!std::getenv("PULSE_SERVER")) {
        state.SkipWithError("PULSE_SERVER is not set");
        return;
    }
    using namespace std::chrono;
    test::ScopedNullSink mouth, a_out, ear;
    auto warm_mouth = test::warm_up(mouth);
    auto warm_ear = test::warm_up(ear);
    auto warm_a = test::warm_up(a_out);
    AudioSettings sa;
    sa.input_device = device_id_for(mouth.monitor());
    sa.output_device = device_id_for(a_out.name());
    sa.noise_suppression = false;
    sa.echo_cancellation = false;
    sa.auto_gain = false;
    AudioSettings sb = sa;
    sb.input_device = device_id_for(a_out.monitor());
    sb.output_device = device_id_for(ear.name());
    auto packets = std::make_shared<OutgoingAudio>(1024);
    auto incoming = std::make_shared<IncomingAudio>();
    auto a = AudioEngine::start(sa, CallChannels{nullptr, packets}, 16, nullptr);
    auto b = AudioEngine::start(sb, CallChannels{incoming, nullptr}, 16, nullptr);
    auto speaker = open_audio_output(device_id_for(mouth.name()), make_device_lost());
    auto at_mouth = open_microphone(device_id_for(mouth.monitor()), make_device_lost());
    auto at_ear = open_microphone(device_id_for(ear.monitor()), make_device_lost());
    if (!a || !b || !speaker || !at_mouth || !at_ear || !warm_mouth || !warm_ear || !warm_a) {
        state.SkipWithError("could not open the devices");
        return;
    }
    std::vector<float> block(960), got(4096);
    long n = 0;
    double total_ms = 0;
    int impulses = 0;
    for (auto _ : state) {
        // A second of a quiet tone above the gate keeps A sending, then a click.
        std::optional<steady_clock::time_point> sent, heard;
        const long click = n + 48000;
        const auto until = steady_clock::now() + seconds(4);
        while (steady_clock::now() < until && !(sent && heard)) {
            while (speaker->samples.len() < 1920) {
                for (int i = 0; i < 480; ++i, ++n) {
                    float v = 0.02f * static_cast<float>(std::sin(2 * std::numbers::pi * 200.0 * n / 48000.0));
                    if (n >= click && n < click + 240) v = 0.9f;
                    block[2 * i] = block[2 * i + 1] = v;
                }
                speaker->samples.push(block);
            }
            while (auto p = packets->try_take()) incoming->send(*p);
            for (std::size_t k; (k = at_mouth->samples.pop(got)) > 0;)
                if (!sent && test::peak(got.data(), k) > 0.5f) sent = steady_clock::now();
            for (std::size_t k; (k = at_ear->samples.pop(got)) > 0;)
                if (sent && !heard && test::peak(got.data(), k) > 0.3f) heard = steady_clock::now();
            std::this_thread::sleep_for(microseconds(500));
        }
        if (sent && heard) {
            const double ms = duration<double, std::milli>(*heard - *sent).count();
            state.SetIterationTime(ms / 1000.0);
            total_ms += ms;
            ++impulses;
        } else {
            state.SetIterationTime(4.0);
        }
    }
    state.counters["delay_ms"] = impulses ? total_ms / impulses : -1.0;
    state.counters["impulses_heard"] = impulses;
    // The engine's own budget: jitter depth at its floor (2 × 20 ms) plus the
    // 40–50 ms output lead.
    state.counters["budget_ms"] = 2 * 20 + 50;
}
BENCHMARK(BM_MouthToEar)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
