#include "audio/engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numbers>

#include "audio/test_support.h"

namespace tolvenar::audio {
namespace {

using namespace std::chrono_literals;
using test::ScopedNullSink;

const Instant t0 = Instant{} + 1h;

constexpr std::size_t SMALL_ROOM = 16;
constexpr std::size_t LARGE_ROOM = 64;

struct Fixture {
    explicit Fixture(AudioSettings settings, std::size_t room_capacity = SMALL_ROOM) {
        commands = std::make_shared<CommandQueue>();
        shared = std::make_shared<AudioShared>();
        CallChannels channels{std::move(incoming.rx), out.tx};
        auto s = make_engine_state(
            std::move(settings), std::move(channels), room_capacity, [this](const AudioEvent& e) { events.push_back(e); },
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
    test::PacketChannel incoming{1024};  // its receiving end goes to the engine
    test::PacketChannel out;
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
    EXPECT_FALSE(f.out.try_take());
    for (const auto& e : f.events) EXPECT_FALSE(std::holds_alternative<Talking>(e));
}

TEST(EngineThread, StoppingEndsTheThreadAndSendsNothingHeldBack) {
    TOLVENAR_REQUIRE_PULSE();
    ScopedNullSink sink;
    ASSERT_TRUE(sink.ok());
    auto warm = test::warm_up(sink);
    ASSERT_TRUE(warm);
    test::PacketChannel out(64);
    auto started = AudioEngine::start(on_sink(sink), CallChannels{{}, out.tx}, SMALL_ROOM, nullptr, StartMuted::No);
    ASSERT_TRUE(started) << started.error().text;
    std::optional<AudioEngine> engine(started.release_value());
    auto shared = engine->shared();
    // The sink plays silence: the gate stays closed and frames wait in the
    // pre-roll until the engine goes.
    ASSERT_TRUE(test::eventually([&] { return shared->level_db.load() < -90.0f; }));
    engine.reset();
    EXPECT_FALSE(out.try_take());
    EXPECT_FALSE(shared->running.load());
}

// A quiet channel starts the engine muted: the first frames of a loud
// microphone must not go out before the room is told.
TEST(EngineThread, AnEngineStartedMutedSendsNoVoiceUntilUnmuted) {
    TOLVENAR_REQUIRE_PULSE();
    ScopedNullSink mouth, ear;
    ASSERT_TRUE(mouth.ok() && ear.ok());
    auto warm = test::warm_up(mouth);
    ASSERT_TRUE(warm);
    AudioSettings s;
    s.input_device = device_id_for(mouth.monitor());
    s.output_device = device_id_for(ear.name());
    s.noise_suppression = s.echo_cancellation = s.auto_gain = false;
    test::PacketChannel out(1024);
    auto started = AudioEngine::start(s, CallChannels{{}, out.tx}, SMALL_ROOM, nullptr, StartMuted::Yes);
    ASSERT_TRUE(started) << started.error().text;
    AudioEngine engine = started.release_value();
    const auto shared = engine.shared();
    EXPECT_TRUE(shared->muted.load());
    auto speaker = open_audio_output(device_id_for(mouth.name()), make_device_lost());
    ASSERT_TRUE(speaker);
    std::vector<float> block(960);
    long n = 0;
    auto play = [&] {
        while (speaker->samples.len() < 3840) {
            for (int i = 0; i < 480; ++i, ++n)
                block[2 * i] = block[2 * i + 1] = 0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * 440.0 * static_cast<double>(n) / 48000.0));
            speaker->samples.push(block);
        }
    };
    // The engine hears the tone (its level follows it while muted) and sends nothing.
    ASSERT_TRUE(test::eventually([&] {
        play();
        return shared->level_db.load() > -30.0f;
    }));
    EXPECT_FALSE(out.try_take());
    shared->muted.store(false);
    EXPECT_TRUE(test::eventually([&] {
        play();
        return out.try_take().has_value();
    }));
}

TEST(EngineCommands, CuesGainsAndForgetting) {
    Fixture f(AudioSettings{});
    AudioOutput fake_output;
    auto [producer, consumer] = make_sample_ring(OUTPUT_RING_SAMPLES);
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
    (void)f.incoming.tx.try_send(packet);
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
    (void)f.incoming.tx.try_send(packet);
    engine_cycle(*f.state, t0 + 20ms);
    EXPECT_EQ(f.state->receive.streams.begin()->second.gain, 1.0f);

    // Without an output, streams and cues are dropped every cycle.
    f.state->output.reset();
    f.commands->send(PlayCue{0, 1.0f});
    engine_cycle(*f.state, t0 + 30ms);
    EXPECT_TRUE(f.state->active_cues.empty());
    EXPECT_TRUE(f.state->receive.streams.empty());
}

TEST(EngineStreams, InARoomOfSixtyFourTheMemberInSlotSixtyIsHeard) {
    Fixture f(AudioSettings{}, LARGE_ROOM);
    AudioOutput fake_output;
    auto [producer, played] = make_sample_ring(OUTPUT_RING_SAMPLES);
    fake_output.samples = std::move(producer);
    f.state->output.emplace(std::move(fake_output));

    // Fifty-nine members say nothing yet but each has a stream: more than
    // the 48 streams of a small room. Then slot 60 talks.
    test::VoiceSource quiet(0.0f), talker(0.3f);
    for (std::uint16_t slot = 1; slot < 60; ++slot) (void)f.incoming.tx.try_send(quiet.next(0, slot, 0));
    for (std::uint16_t seq = 0; seq < 6; ++seq) (void)f.incoming.tx.try_send(talker.next(0, 60, seq));
    engine_cycle(*f.state, t0);

    EXPECT_EQ(f.state->receive.streams.size(), 60u);
    EXPECT_TRUE(f.state->receive.streams.contains(stream_key(60, 0)));
    std::vector<float> out(OUTPUT_LEAD);
    ASSERT_EQ(played.pop(out), OUTPUT_LEAD);
    EXPECT_GT(test::rms(out.data(), out.size()), 0.1f);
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

// Reads a 16-bit mono PCM WAV file; empty when it is anything else.
std::vector<float> read_wav(const std::string& path, std::uint32_t& rate) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto u32 = [&](std::size_t at) {
        std::uint32_t v = 0;
        for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<std::uint8_t>(bytes[at + static_cast<std::size_t>(i)]);
        return v;
    };
    auto u16 = [&](std::size_t at) {
        return static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes[at]) |
                                          static_cast<std::uint8_t>(bytes[at + 1]) << 8);
    };
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0)
        return {};
    bool pcm16_mono = false;
    for (std::size_t at = 12; at + 8 <= bytes.size();) {
        const std::size_t size = std::min<std::size_t>(u32(at + 4), bytes.size() - at - 8);
        const char* id = bytes.data() + at;
        if (std::memcmp(id, "fmt ", 4) == 0 && size >= 16) {
            pcm16_mono = u16(at + 8) == 1 && u16(at + 10) == 1 && u16(at + 22) == 16;
            rate = u32(at + 12);
        } else if (std::memcmp(id, "data", 4) == 0 && pcm16_mono) {
            std::vector<float> out;
            for (std::size_t i = 0; i + 1 < size; i += 2)
                out.push_back(static_cast<std::int16_t>(u16(at + 8 + i)) / 32768.0f);
            return out;
        }
        at += 8 + size + (size & 1);
    }
    return {};
}

// A fixed sentence spoken by espeak-ng, at 48 kHz and half its level so
// that the output limiter stays out of the comparison.
std::vector<float> spoken_sentence() {
    const auto dir = std::filesystem::temp_directory_path() / test::unique_name("tolvenar-speech");
    std::filesystem::create_directories(dir);
    const std::string wav = (dir / "sentence.wav").string();
    std::vector<float> out;
    if (test::run_program({"espeak-ng", "-w", wav, "Can you hear me? The call is working."})) {
        std::uint32_t rate = 0;
        const auto raw = read_wav(wav, rate);
        if (!raw.empty() && rate > 0) {
            Resampler resampler(rate);
            resampler.process(raw, out);
            for (auto& x : out) x *= 0.5f;
        }
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return out;
}

constexpr std::size_t WINDOW = 960;  // 20 ms

// RMS per 20 ms window.
std::vector<double> envelope(const std::vector<float>& x) {
    std::vector<double> e;
    for (std::size_t i = 0; i + WINDOW <= x.size(); i += WINDOW) e.push_back(test::rms(x.data() + i, WINDOW));
    return e;
}

// Windows within 20 dB of the loudest.
std::size_t active_windows(const std::vector<double>& e, std::size_t from, std::size_t count) {
    const double top = *std::max_element(e.begin(), e.end());
    std::size_t n = 0;
    for (std::size_t i = from; i < from + count && i < e.size(); ++i) n += e[i] > 0.1 * top;
    return n;
}

double pearson(const double* a, const double* b, std::size_t n) {
    double ma = 0, mb = 0;
    for (std::size_t i = 0; i < n; ++i) ma += a[i], mb += b[i];
    ma /= static_cast<double>(n), mb /= static_cast<double>(n);
    double ab = 0, aa = 0, bb = 0;
    for (std::size_t i = 0; i < n; ++i) {
        ab += (a[i] - ma) * (b[i] - mb);
        aa += (a[i] - ma) * (a[i] - ma);
        bb += (b[i] - mb) * (b[i] - mb);
    }
    return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0.0;
}

// Engine A hears what is played into its own sink; its packets are handed to
// engine B, whose output is recorded from B's sink.
struct EndToEnd {
    ScopedNullSink mouth, a_out, ear;
    std::optional<test::WarmSink> warm_mouth, warm_ear;
    std::optional<AudioEngine> a, b;
    std::optional<AudioOutput> speaker;
    std::optional<Microphone> recorder;
    test::PacketChannel a_packets{1024};
    test::PacketChannel b_incoming{1024};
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
        auto ea = AudioEngine::start(sa, CallChannels{{}, a_packets.tx}, SMALL_ROOM, nullptr, StartMuted::No);
        auto eb = AudioEngine::start(sb, CallChannels{std::move(b_incoming.rx), {}}, SMALL_ROOM, nullptr, StartMuted::No);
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

    // Plays `signal` followed by `tail` seconds of silence and returns what B
    // played meanwhile, until B has been silent for 0.4 s: gaps in playback
    // on a loaded machine delay the end of the signal, and must not cut it.
    std::vector<float> run(const std::vector<float>& signal, double tail) {
        std::vector<float> heard, got(4096), block(960);
        const auto total = static_cast<long>(signal.size()) + static_cast<long>(tail * 48000);
        long n = 0;
        // A quarter second queued ahead: a test thread held off the CPU for
        // a while must not starve the speaker, as the gap would reach A as
        // part of what was said.
        constexpr std::size_t LEAD = OUTPUT_RING_SAMPLES / 2;
        test::eventually([&] {
            while (n < total && speaker->samples.len() < LEAD) {
                for (int i = 0; i < 480; ++i, ++n) 
                    block[2 * i] = block[2 * i + 1] = n < static_cast<long>(signal.size()) ? signal[static_cast<std::size_t>(n)] : 0.0f;
                speaker->samples.push(block);
            }
            while (auto p = a_packets.try_take()) {
                (void)b_incoming.tx.try_send(*p);
                ++relayed;
            }
            for (std::size_t k; (k = recorder->samples.pop(got)) > 0;) heard.insert(heard.end(), got.begin(), got.begin() + k);
            constexpr std::size_t QUIET = 19200;
            return n >= total && heard.size() >= static_cast<std::size_t>(total) + 24000 &&
                   test::peak(heard.data() + heard.size() - QUIET, QUIET) < 0.001f;
        });
        return heard;
    }
};

TEST(EndToEndVoice, SpeechGoesFromOneEngineToTheOther) {
    TOLVENAR_REQUIRE_PULSE();
    const auto speech = spoken_sentence();
    // CI installs espeak-ng; without it this test has nothing to say.
    ASSERT_GT(speech.size(), 48000u) << "espeak-ng did not speak (scripts/install-deps.sh installs it)";
    EndToEnd e;
    ASSERT_TRUE(e.start());
    const auto heard = e.run(speech, 0.5);
    EXPECT_GT(e.relayed, speech.size() / WINDOW / 2);

    // B's output follows the sentence's loudness, 20 ms window by window, at
    // the delay where the two line up best.
    const auto said = envelope(speech), played = envelope(heard);
    ASSERT_GT(played.size(), said.size());
    double best = -1;
    std::size_t lag = 0;
    for (std::size_t l = 0; l + said.size() <= played.size(); ++l) {
        const double c = pearson(said.data(), played.data() + l, said.size());
        if (c > best) best = c, lag = l;
    }
    EXPECT_GT(best, 0.8) << "at a delay of " << lag * 20 << " ms";
    const auto active_in = active_windows(said, 0, said.size());
    const auto active_out = active_windows(played, lag, said.size());
    EXPECT_NEAR(static_cast<double>(active_out), static_cast<double>(active_in), 0.15 * static_cast<double>(active_in));

    // The waveform itself survives, not only its loudness: within a window of
    // that delay the two correlate sample by sample.
    const std::size_t from = speech.size() / 4, span = speech.size() / 2;
    double wave = 0;
    for (std::size_t d = lag * WINDOW > WINDOW ? lag * WINDOW - WINDOW : 0; d <= lag * WINDOW + WINDOW; ++d) {
        if (d + from + span > heard.size()) break;
        double ab = 0, aa = 0, bb = 0;
        for (std::size_t i = 0; i < span; ++i) {
            const double a = speech[from + i], b = heard[d + from + i];
            ab += a * b, aa += a * a, bb += b * b;
        }
        if (aa > 0 && bb > 0) wave = std::max(wave, ab / std::sqrt(aa * bb));
    }
    EXPECT_GT(wave, 0.6);

    // Muted, A sends nothing and B is silent while the sentence's first
    // second plays again.
    e.a->shared()->muted = true;
    e.run({}, 0.3);  // drain what was in flight
    const auto before = e.relayed;
    const auto quiet = e.run({speech.begin(), speech.begin() + 48000}, 0.2);
    EXPECT_EQ(e.relayed, before);
    EXPECT_LT(test::peak(quiet.data() + quiet.size() / 4, quiet.size() * 3 / 4), 0.001f);
}

}  // namespace
}  // namespace tolvenar::audio
