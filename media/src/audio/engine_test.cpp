#include "audio/engine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "audio/test_support.h"

namespace tolvenar::audio {
namespace {

using namespace std::chrono_literals;
using test::ScopedNullSink;

const Instant t0 = Instant{} + 1h;

struct Fixture {
    explicit Fixture(AudioSettings settings) {
        commands = std::make_shared<CommandQueue>();
        shared = std::make_shared<AudioShared>();
        channels.incoming = std::make_shared<IncomingAudio>();
        channels.audio_out = std::make_shared<OutgoingAudio>(256);
        auto s = make_engine_state(std::move(settings), channels, [this](const AudioEvent& e) { events.push_back(e); },
                                   shared, commands, EngineOptions{}, t0);
        EXPECT_TRUE(s);
        state.emplace(s.release_value());
    }
    std::vector<std::string> errors() const {
        std::vector<std::string> out;
        for (const auto& e : events)
            if (auto* d = std::get_if<DeviceError>(&e)) out.push_back(d->text);
        return out;
    }
    std::shared_ptr<CommandQueue> commands;
    std::shared_ptr<AudioShared> shared;
    CallChannels channels;
    std::vector<AudioEvent> events;
    std::optional<AudioEngineState> state;
};

AudioSettings on_sink(const ScopedNullSink& sink) {
    AudioSettings s;
    s.input_device = device_id_for(sink.monitor());
    s.output_device = device_id_for(sink.name());
    return s;
}

TEST(EngineDevices, ReopenAfterALossWaitsTwoSeconds) {
    TOLVENAR_REQUIRE_PULSE();
    ScopedNullSink sink;
    ASSERT_TRUE(sink.ok());
    Fixture f(on_sink(sink));
    reopen_devices(*f.state);
    ASSERT_TRUE(f.state->microphone && f.state->output);
    EXPECT_TRUE(f.errors().empty());
    const auto opened = f.state->reopens;
    f.shared->device_lost->store(true);
    engine_cycle(*f.state, t0 + 1s);
    engine_cycle(*f.state, t0 + 1999ms);
    EXPECT_EQ(f.state->reopens, opened);
    EXPECT_TRUE(f.shared->device_lost->load());
    engine_cycle(*f.state, t0 + 2s);
    EXPECT_EQ(f.state->reopens, opened + 1);
    EXPECT_FALSE(f.shared->device_lost->load());
    EXPECT_EQ(f.state->last_reopen, t0 + 2s);
}

TEST(EngineDevices, AnUnpluggedDeviceIsReplacedByTheDefault) {
    TOLVENAR_REQUIRE_PULSE();
    ScopedNullSink sink;
    ASSERT_TRUE(sink.ok());
    Fixture f(on_sink(sink));
    reopen_devices(*f.state);
    sink.unload();
    ASSERT_TRUE(test::eventually([&] { return f.shared->device_lost->load(); }));
    engine_cycle(*f.state, t0 + 5s);
    // Both devices come back on the server's defaults, without a report.
    EXPECT_TRUE(f.state->microphone && f.state->output);
    EXPECT_TRUE(f.errors().empty());
}

TEST(EngineDevices, ConfigureReopensOnlyForANewDevice) {
    TOLVENAR_REQUIRE_PULSE();
    ScopedNullSink a, b;
    ASSERT_TRUE(a.ok() && b.ok());
    Fixture f(on_sink(a));
    reopen_devices(*f.state);
    const auto opened = f.state->reopens;
    AudioSettings gate = on_sink(a);
    gate.gate_db = -30;
    gate.noise_suppression = false;
    f.commands->send(Configure{gate});
    engine_cycle(*f.state, t0 + 10ms);
    EXPECT_EQ(f.state->reopens, opened);
    EXPECT_EQ(f.state->settings.gate_db, -30);
    EXPECT_FALSE(f.state->processor.suppressor);

    f.commands->send(Configure{on_sink(b)});
    engine_cycle(*f.state, t0 + 1s);
    EXPECT_EQ(f.state->reopens, opened + 1);
    EXPECT_EQ(f.state->last_reopen, t0);  // a Configure reopen leaves the 2 s rule alone
}

TEST(EngineDevices, OpenErrorsAreReportedWithTheirPrefix) {
    TOLVENAR_REQUIRE_PULSE();
    ScopedNullSink sink;
    ASSERT_TRUE(sink.ok());
    AudioSettings s;
    s.input_device = device_id_for(sink.name());      // a sink is no microphone
    s.output_device = device_id_for(sink.monitor());  // a monitor is no output
    Fixture f(s);
    reopen_devices(*f.state);
    EXPECT_FALSE(f.state->microphone);
    EXPECT_FALSE(f.state->output);
    EXPECT_EQ(f.errors(), (std::vector<std::string>{"Microphone unavailable: Device does not support input",
                                                    "Audio output unavailable: Device does not support output"}));
}

TEST(EngineDevices, WithoutAMicrophoneNothingIsSentAndTheLevelStays) {
    TOLVENAR_REQUIRE_PULSE();
    ScopedNullSink sink;
    ASSERT_TRUE(sink.ok());
    AudioSettings s = on_sink(sink);
    s.input_device = device_id_for(sink.name());  // not a microphone: none opens
    Fixture f(s);
    reopen_devices(*f.state);
    ASSERT_FALSE(f.state->microphone);
    ASSERT_TRUE(f.state->output);
    f.shared->level_db = -33.0f;
    for (int i = 0; i < 20; ++i) engine_cycle(*f.state, t0 + std::chrono::milliseconds(10 * i));
    EXPECT_EQ(f.shared->level_db.load(), -33.0f);
    EXPECT_FALSE(f.channels.audio_out->try_take());
    for (const auto& e : f.events) EXPECT_FALSE(std::holds_alternative<Talking>(e));
}

TEST(EngineThread, StoppingEndsTheThreadAndSendsNothingHeldBack) {
    TOLVENAR_REQUIRE_PULSE();
    ScopedNullSink sink;
    ASSERT_TRUE(sink.ok());
    auto warm = test::warm_up(sink);
    ASSERT_TRUE(warm);
    auto out = std::make_shared<OutgoingAudio>(64);
    auto started = AudioEngine::start(on_sink(sink), CallChannels{nullptr, out}, nullptr);
    ASSERT_TRUE(started) << started.error().text;
    std::optional<AudioEngine> engine(started.release_value());
    auto shared = engine->shared();
    // The sink plays silence: the gate stays closed and frames wait in the
    // pre-roll until the engine goes.
    ASSERT_TRUE(test::eventually([&] { return shared->level_db.load() < -90.0f; }));
    engine.reset();
    EXPECT_FALSE(out->try_take());
    EXPECT_FALSE(shared->running.load());
}

TEST(EngineCommands, CuesGainsAndForgetting) {
    Fixture f(AudioSettings{});
    AudioOutput fake_output;
    auto [producer, consumer] = make_sample_ring(kOutputRingSamples);
    fake_output.samples = std::move(producer);
    f.state->output.emplace(std::move(fake_output));

    for (std::uint8_t cue : {0, 1, 2, 3}) f.commands->send(PlayCue{cue, 0.5f});
    f.commands->send(PlayCue{5, 0.0f});  // ignored
    f.commands->send(PlayCue{4, 3.0f});  // a fifth: the oldest goes
    f.commands->send(PlayCue{13, 1.0f});  // no such cue
    f.commands->send(SetGain{7, 0, 1.5f});
    f.commands->send(SetGain{7, 1, 0.5f});
    f.commands->send(SetGain{8, 0, 0.5f});
    auto packet = std::make_shared<std::vector<std::uint8_t>>(std::vector<std::uint8_t>{0, 7, 0, 0, 0, 0xfc});
    f.channels.incoming->send(packet);
    engine_cycle(*f.state, t0);
    ASSERT_EQ(f.state->active_cues.size(), 4u);
    EXPECT_EQ(f.state->active_cues.back().volume, 1.0f);
    EXPECT_EQ(f.state->active_cues.front().samples, cue_table()[1]);
    ASSERT_EQ(f.state->receive.streams.size(), 1u);
    EXPECT_EQ(f.state->receive.streams.begin()->second.gain, 1.5f);

    f.commands->send(ForgetMember{7});
    engine_cycle(*f.state, t0 + 10ms);
    EXPECT_TRUE(f.state->receive.streams.empty());
    EXPECT_EQ(f.state->receive.gains.size(), 1u);
    f.channels.incoming->send(packet);
    engine_cycle(*f.state, t0 + 20ms);
    EXPECT_EQ(f.state->receive.streams.begin()->second.gain, 1.0f);

    // Without an output, streams and cues are dropped every cycle.
    f.state->output.reset();
    f.commands->send(PlayCue{0, 1.0f});
    engine_cycle(*f.state, t0 + 30ms);
    EXPECT_TRUE(f.state->active_cues.empty());
    EXPECT_TRUE(f.state->receive.streams.empty());
}

TEST(EngineHandle, GainsAreMadeSafeBeforeTheMixer) {
    struct Row {
        float in, out;
    } rows[] = {{1.5f, 1.5f}, {5.0f, 2.0f}, {-1.0f, 0.0f}, {NAN, 1.0f}, {INFINITY, 1.0f}, {2.0f, 2.0f}};
    for (auto row : rows) {
        SCOPED_TRACE(row.in);
        EXPECT_EQ(sanitize_gain(row.in), row.out);
    }
}

// A voiced, syllable-like test signal at about −20 dBFS.
float speechlike(long n) {
    const double t = n / 48000.0;
    double v = 0;
    for (int h = 1; h < 12; ++h) v += std::sin(2 * std::numbers::pi * 150.0 * h * t) / h;
    const double syllable = std::sin(std::numbers::pi * std::fmod(t, 0.25) / 0.25);
    return static_cast<float>(0.08 * v * syllable);
}

// Engine A hears what is played into its own sink; its packets are handed to
// engine B, whose output is recorded from B's sink.
struct EndToEnd {
    ScopedNullSink mouth, a_out, ear;
    std::optional<test::WarmSink> warm_mouth, warm_ear;
    std::optional<AudioEngine> a, b;
    std::optional<AudioOutput> speaker;
    std::optional<Microphone> recorder;
    std::shared_ptr<OutgoingAudio> a_packets = std::make_shared<OutgoingAudio>(1024);
    std::shared_ptr<IncomingAudio> b_incoming = std::make_shared<IncomingAudio>();
    std::size_t relayed = 0;

    bool start() {
        if (!mouth.ok() || !a_out.ok() || !ear.ok()) return false;
        warm_mouth = test::warm_up(mouth);
        warm_ear = test::warm_up(ear);
        if (!warm_mouth || !warm_ear) return false;
        AudioSettings sa;
        sa.input_device = device_id_for(mouth.monitor());
        sa.output_device = device_id_for(a_out.name());
        sa.noise_suppression = false;  // the level gate alone: deterministic
        sa.echo_cancellation = false;
        sa.auto_gain = false;
        AudioSettings sb = sa;
        sb.input_device = device_id_for(a_out.monitor());
        sb.output_device = device_id_for(ear.name());
        auto ea = AudioEngine::start(sa, CallChannels{nullptr, a_packets}, nullptr);
        auto eb = AudioEngine::start(sb, CallChannels{b_incoming, nullptr}, nullptr);
        if (!ea || !eb) return false;
        a.emplace(ea.release_value());
        b.emplace(eb.release_value());
        auto sp = open_audio_output(device_id_for(mouth.name()), make_device_lost());
        auto rec = open_microphone(device_id_for(ear.monitor()), make_device_lost());
        if (!sp || !rec) return false;
        speaker.emplace(sp.release_value());
        recorder.emplace(rec.release_value());
        return true;
    }

    // Plays `seconds` of the signal (or silence) and returns what B played.
    std::vector<float> run(double seconds, bool speak) {
        std::vector<float> heard, got(4096), block(960);
        const auto total = static_cast<long>(seconds * 48000);
        long n = 0;
        test::eventually([&] {
            while (n < total && speaker->samples.len() < 3840) {
                for (int i = 0; i < 480; ++i, ++n) block[2 * i] = block[2 * i + 1] = speak ? speechlike(n) : 0.0f;
                speaker->samples.push(block);
            }
            while (auto p = a_packets->try_take()) {
                b_incoming->send(*p);
                ++relayed;
            }
            for (std::size_t k; (k = recorder->samples.pop(got)) > 0;) heard.insert(heard.end(), got.begin(), got.begin() + k);
            return n >= total && heard.size() >= static_cast<std::size_t>(total) + 24000;
        });
        return heard;
    }
};

TEST(EndToEndVoice, SpeechGoesFromOneEngineToTheOther) {
    TOLVENAR_REQUIRE_PULSE();
    EndToEnd e;
    ASSERT_TRUE(e.start());
    auto heard = e.run(1.5, true);
    EXPECT_GT(e.relayed, 40u);
    EXPECT_GT(test::rms(heard.data(), heard.size()), 0.02f);
    // The played sound resembles the spoken one: same pitch (150 Hz) shows as
    // a strong correlation at one period.
    double c0 = 0, c1 = 0;
    for (std::size_t i = 0; i + 320 < heard.size(); ++i) {
        c0 += heard[i] * heard[i];
        c1 += heard[i] * heard[i + 320];
    }
    EXPECT_GT(c1 / c0, 0.5);

    // Muted, A sends nothing and B is silent.
    e.a->shared()->muted = true;
    e.run(0.3, true);  // drain what was in flight
    const auto before = e.relayed;
    auto quiet = e.run(0.7, true);
    EXPECT_EQ(e.relayed, before);
    EXPECT_LT(test::peak(quiet.data() + quiet.size() / 2, quiet.size() / 2), 0.001f);
}

}  // namespace
}  // namespace tolvenar::audio
