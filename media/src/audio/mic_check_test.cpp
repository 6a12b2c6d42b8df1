/*
 * Checks the microphone test's take, playback and settings by filling a sample ring and stepping
 * mic_test_cycle by hand. A command sent to the queue takes effect in the next cycle, so the tests
 * send, run a cycle, then feed sound and read the state and the shared status. Cases that open a
 * real device need a PulseAudio null sink, and the last one runs the test's own thread.
 */
#include "audio/mic_check.h"

#include <gtest/gtest.h>

#include <cmath>

#include "audio/test_support.h"

namespace tolvenar::audio {
namespace {

// A microphone that is only a ring the test fills.
struct FakeMic {
    SampleProducer producer;
    Microphone mic;
    explicit FakeMic(std::uint32_t rate = 48000) {
        auto [p, c] = make_sample_ring(rate);
        producer = std::move(p);
        mic.samples = std::move(c);
        mic.sample_rate = rate;
    }
};

// With all three switches off processor_config creates no stage, so process_block leaves the
// samples untouched and the tests can expect exact levels.
AudioSettings plain(std::optional<std::string> output = std::nullopt) {
    AudioSettings s;
    s.echo_cancellation = false;
    s.noise_suppression = false;
    s.auto_gain = false;
    s.output_device = std::move(output);
    return s;
}

struct Harness {
    FakeMic fake;
    std::unique_ptr<MicTestState> state;
    std::shared_ptr<MpscQueue<MicTestCommand>> commands = std::make_shared<MpscQueue<MicTestCommand>>();
    explicit Harness(AudioSettings s, std::uint32_t rate = 48000) : fake(rate) {
        Microphone mic = std::move(fake.mic);
        state = std::make_unique<MicTestState>(std::move(mic), std::move(s), make_speex_suppressor);
        state->status = std::make_shared<MicTestStatus>();
        state->commands = commands;
    }
    MicTestPhase phase() const { return static_cast<MicTestPhase>(state->status->phase.load()); }
    // Feeds blocks at the microphone's rate: `db` below −200 is silence.
    void feed(std::size_t samples, float db) {
        // The samples alternate between −a and a, so peak and RMS are both a: −20 dB gives 0.1 and
        // a block level of −20 dB.
        const float a = db <= -200 ? 0.0f : std::pow(10.0f, db / 20.0f);
        std::vector<float> chunk(std::min<std::size_t>(samples, 4800));
        for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = i % 2 ? a : -a;
        while (samples > 0) {
            const std::size_t n = std::min(samples, chunk.size());
            fake.producer.push(std::span<const float>(chunk.data(), n));
            mic_test_cycle(*state);
            samples -= n;
        }
    }
};

TEST(MicTestTake, SilenceEndsWithNothingHeard) {
    Harness h(plain());
    h.commands->send(RecordTake{});
    mic_test_cycle(*h.state);
    EXPECT_EQ(h.phase(), MicTestPhase::Recording);
    h.feed(480 * 250, -80);
    EXPECT_EQ(h.phase(), MicTestPhase::Recording);
    // 240000 samples are 500 blocks. Of the 250 fed, the newest 6 still wait in the pre-roll,
    // which leaves 244 in the take.
    EXPECT_NEAR(h.state->status->progress.load(), 244.0f / 500.0f, 0.001f);
    EXPECT_NEAR(h.state->status->level_db.load(), -80.0f, 0.01f);
    // 250 + 256 = 506 blocks: 500 for the take and 6 that stay behind in the pre-roll.
    h.feed(480 * 256, -80);
    EXPECT_EQ(h.phase(), MicTestPhase::NothingHeard);
    EXPECT_FALSE(h.state->take);
    // A new take may start from here; one during a take is ignored.
    h.commands->send(RecordTake{});
    mic_test_cycle(*h.state);
    EXPECT_EQ(h.phase(), MicTestPhase::Recording);
    h.feed(480 * 10, -80);
    h.commands->send(RecordTake{});
    mic_test_cycle(*h.state);
    // Ten blocks fed less six in the pre-roll leave four; a restarted take would be empty.
    EXPECT_EQ(h.state->take->size(), 480u * 4);
}

TEST(MicTestTake, AWordPlaysBackWithThePrerollAndTheHold) {
    TOLVENAR_REQUIRE_PULSE();
    test::ScopedNullSink sink;
    ASSERT_TRUE(sink.ok());
    Harness h(plain(device_id_for(sink.name())));
    h.commands->send(RecordTake{});
    mic_test_cycle(*h.state);
    h.feed(480 * 200, -80);
    h.feed(480, -20);  // block 200 opens the gate
    h.feed(480 * 306, -80);
    ASSERT_EQ(h.phase(), MicTestPhase::Playing);
    ASSERT_TRUE(h.state->playback);
    const auto& take = *h.state->playback;
    ASSERT_EQ(take.size(), TAKE_SAMPLES);
    auto block_peak = [&](std::size_t b) { return test::peak(take.data() + 480 * b, 480); };
    const float quiet = std::pow(10.0f, -80.0f / 20.0f);
    EXPECT_EQ(block_peak(193), 0.0f);
    EXPECT_NEAR(block_peak(194), quiet, 1e-6);  // 6 blocks of pre-roll
    EXPECT_NEAR(block_peak(200), 0.1f, 1e-4);
    EXPECT_NEAR(block_peak(239), quiet, 1e-6);  // 39 blocks after
    // The gate stays open for blocks 200 to 239. Later blocks are stored as zeros, so the take
    // keeps its full length.
    EXPECT_EQ(block_peak(240), 0.0f);
    // The playback drains into the output and the test goes back to idle
    // (shortened here: the whole take would play for 5 s).
    h.state->playback->resize(4800);
    // No thread runs here, so the condition being polled steps the cycle itself.
    EXPECT_TRUE(test::eventually([&] {
        mic_test_cycle(*h.state);
        return h.phase() == MicTestPhase::Idle;
    }, 4000));
    EXPECT_FALSE(h.state->output);
}

TEST(MicTestTake, AnOutputThatFailsGivesOneErrorAndIdle) {
    TOLVENAR_REQUIRE_PULSE();
    test::ScopedNullSink sink;
    ASSERT_TRUE(sink.ok());
    // A monitor is a recording source, so opening it for output has to fail.
    Harness h(plain(device_id_for(sink.monitor())));
    h.commands->send(RecordTake{});
    mic_test_cycle(*h.state);
    // One loud block makes the take count as heard; without it the take would end in NothingHeard,
    // as in the silent test.
    h.feed(480, -20);
    h.feed(480 * 505, -80);
    EXPECT_EQ(h.phase(), MicTestPhase::Idle);
    EXPECT_EQ(h.state->status->progress.load(), 0.0f);
    MicTestStatus& st = *h.state->status;
    ASSERT_TRUE(st.error);
    EXPECT_EQ(*st.error, "Audio output unavailable: Device does not support output");
}

TEST(MicTestTake, A44100HzMicrophoneStillFillsFiveSeconds) {
    Harness h(plain(), 44100);
    h.commands->send(RecordTake{});
    mic_test_cycle(*h.state);
    // 220500 samples at 44.1 kHz resample to about 240000, but the last six blocks are still in
    // the pre-roll, so the take is not yet full.
    h.feed(44100 * 5, -80);
    EXPECT_EQ(h.phase(), MicTestPhase::Recording);
    h.feed(44100 / 10, -80);  // the 60 ms of pre-roll and a little more
    EXPECT_EQ(h.phase(), MicTestPhase::NothingHeard);
}

TEST(MicTestSettings, OnlyADifferentRecordRebuildsTheProcessor) {
    AudioSettings s = plain();
    s.auto_gain = true;
    Harness h(s);
    // Automatic gain is on so that there is a stage2 object, whose address shows whether the
    // processor was rebuilt.
    const auto* before = h.state->processor.stage2.get();
    h.commands->send(ApplySettings{s});
    mic_test_cycle(*h.state);
    EXPECT_EQ(h.state->processor.stage2.get(), before);
    AudioSettings louder = s;
    louder.gate_db = -60;
    h.commands->send(ApplySettings{louder});
    mic_test_cycle(*h.state);
    EXPECT_EQ(h.state->settings.gate_db, -60);
    EXPECT_NE(h.state->processor.stage2.get(), nullptr);
    // The next block is judged against the new gate.
    h.feed(480, -55);
    EXPECT_EQ(h.state->gate.hold, 40u);
}

TEST(MicTestThread, StartsOnTheMicrophoneAndReportsOpenErrors) {
    TOLVENAR_REQUIRE_PULSE();
    test::ScopedNullSink sink;
    ASSERT_TRUE(sink.ok());
    AudioSettings bad = plain();
    bad.input_device = device_id_for(sink.name());
    auto failed = start_mic_test(bad);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text, "Microphone unavailable: Device does not support input");

    AudioSettings good = plain(device_id_for(sink.name()));
    good.input_device = device_id_for(sink.monitor());
    auto test = start_mic_test(good);
    ASSERT_TRUE(test) << test.error().text;
    test->record();
    // The thread picks the command up in its own time, so the phase is polled; 1 is Recording.
    EXPECT_TRUE(test::eventually([&] { return test->status()->phase.load() == 1; }));
    EXPECT_FALSE(test->take_status());
}

}  // namespace
}  // namespace tolvenar::audio
