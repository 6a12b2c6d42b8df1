/*
 * Feeds synthetic 10 ms blocks through the voice cleaning and checks what comes out: the gate's
 * gain, the stages each switch builds, the echo left over and the gain's climb. The gate tests
 * replace the noise suppressor with one that plays back scripted voice probabilities, so only
 * block level and script decide the result. Gate state carries over from block to block, so a test
 * first plays enough blocks to use up the opening hold and, where the floor matters, to fill the
 * level history, then tries its case.
 */
#include "audio/processor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <numbers>
#include <random>

namespace tolvenar::audio {
namespace {

// Leaves the frame as it is and gives the probabilities it was told to.
class ScriptedSuppressor final : public Suppressor {
public:
    // Static because the factory is a plain function pointer and can't hand a script to the
    // instance it makes. All instances therefore share one queue, and a test must replace what an
    // earlier one may have left.
    static inline std::deque<float> script;
    static inline float fallback = 0.0f;
    float process(std::span<float, BLOCK_SAMPLES>) override {
        if (script.empty()) return fallback;
        const float v = script.front();
        script.pop_front();
        return v;
    }
};

float test_peak(const std::array<float, BLOCK_SAMPLES>& b) {
    float m = 0;
    for (float x : b) m = std::max(m, std::fabs(x));
    return m;
}

std::unique_ptr<Suppressor> make_scripted() { return std::make_unique<ScriptedSuppressor>(); }

// Samples alternate between +a and −a, so the mean square is exactly a² and the block's level is
// db itself: −20 dB gives a = 0.1. Peak and level are the same here, unlike for a sine.
std::array<float, BLOCK_SAMPLES> level_block(float db) {
    std::array<float, BLOCK_SAMPLES> b;
    const float a = std::pow(10.0f, db / 20.0f);
    for (std::size_t i = 0; i < BLOCK_SAMPLES; ++i) b[i] = (i % 2 ? a : -a);
    return b;
}

// The noise-floor gate alone: no library stages.
VoiceProcessor gate_only() {
    AudioSettings s;
    s.echo_cancellation = false;
    s.auto_gain = false;
    s.noise_suppression = true;
    VoiceProcessor p = processor_config(s, make_scripted);
    // Noise suppression alone still builds the first stage (the "noise only" row below), and its
    // processing would change the levels the gate tests set.
    p.stage1.reset();
    return p;
}

// Plays one block with one scripted probability and returns the gain the gate ended on. Assigning
// the script drops leftovers, so a block can't pick up an older value. A NaN can't go through
// here, as the comparison of r.voice would fail.
float run_block(VoiceProcessor& p, float db, float voice) {
    ScriptedSuppressor::script = {voice};
    auto b = level_block(db);
    auto r = process_block(p, b);
    EXPECT_TRUE(r.suppressed);
    EXPECT_FLOAT_EQ(r.voice, voice);
    return p.gain;
}

TEST(SuppressorGate, OpensOnTheThirdVoicedBlockAndFadesAfterTheHold) {
    VoiceProcessor p = gate_only();
    // The gate starts open for 20 blocks, then closes by 20 % a block.
    for (int i = 0; i < 20; ++i) EXPECT_EQ(run_block(p, -50, 0.4f), 1.0f) << i;
    EXPECT_FLOAT_EQ(run_block(p, -50, 0.4f), 0.8f);
    // 0.8 to the 12th is 0.069 and to the 13th 0.055, so the fade meets its lower limit of 0.063
    // long before these blocks end. With the 21 before them they make 150, the length of the
    // history, so no starting value of −60 is left in it.
    for (int i = 0; i < 129; ++i) run_block(p, -50, 0.4f);
    EXPECT_FLOAT_EQ(p.gain, 0.063f);
    // 1.5 s of steady noise: the floor is that noise.
    EXPECT_NEAR(*std::min_element(p.history.begin(), p.history.end()), -50.0f, 0.01f);
    EXPECT_NEAR(*std::max_element(p.history.begin(), p.history.end()), -50.0f, 0.01f);

    // A word 20 dB above the floor: the third voiced block opens.
    EXPECT_FLOAT_EQ(run_block(p, -30, 0.9f), 0.063f);
    EXPECT_FLOAT_EQ(run_block(p, -30, 0.9f), 0.063f);
    // Opening is a jump straight to 1.0, while closing goes step by step: 0.8, then 0.8 · 0.8 =
    // 0.64 below.
    EXPECT_EQ(run_block(p, -30, 0.9f), 1.0f);
    // Silence after it keeps the gate at 1.0 for 20 more blocks.
    for (int i = 0; i < 20; ++i) EXPECT_EQ(run_block(p, -50, 0.4f), 1.0f) << i;
    EXPECT_FLOAT_EQ(run_block(p, -50, 0.4f), 0.8f);
    EXPECT_FLOAT_EQ(run_block(p, -50, 0.4f), 0.64f);
}

// Each row changes one condition against a floor of −50 dB. The pairs 0.5 / 0.49 and −43.9 / −44
// sit on both sides of a limit: the probability limit itself still opens, 6 dB above the floor
// doesn't yet. NaN has to count as unvoiced.
TEST(SuppressorGate, EachConditionOfAVoicedBlockMatters) {
    struct Row {
        const char* name;
        float db;
        float voice;
        bool opens;
    } rows[] = {
        {"loud and voiced", -30, 0.9f, true},
        {"probability just enough", -30, 0.5f, true},
        {"probability too low", -30, 0.49f, false},
        {"probability not a number", -30, NAN, false},
        {"only 6 dB above the floor", -44, 0.9f, false},
        {"just over 6 dB above", -43.9f, 0.9f, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        VoiceProcessor p = gate_only();
        // More than the 150 blocks of history, so the floor is −50 dB, and the gate has faded
        // fully.
        for (int i = 0; i < 200; ++i) run_block(p, -50, 0.0f);
        ScriptedSuppressor::script = {row.voice, row.voice, row.voice};
        // Three blocks are the fewest that can open the gate, so one rejected block is enough to
        // keep the gain under 1.0.
        for (int i = 0; i < 3; ++i) {
            auto b = level_block(row.db);
            process_block(p, b);
        }
        EXPECT_EQ(p.gain == 1.0f, row.opens);
    }
}

// At −30 dB the blocks are 30 dB above the floor and scripted at 0.9, so floor and probability
// both allow opening. Only the distance to the recent peak can hold the gate shut.
TEST(SuppressorGate, AQuietBlockAfterALoudOneIsNotVoiced) {
    VoiceProcessor p = gate_only();
    for (int i = 0; i < 200; ++i) run_block(p, -60, 0.0f);
    run_block(p, -10, 0.0f);  // the peak jumps to −10 dB
    // −30 dB is 16 dB under the falling peak for the next blocks.
    for (int i = 0; i < 3; ++i) run_block(p, -30, 0.9f);
    EXPECT_LT(p.gain, 1.0f);
}

TEST(SuppressorGate, TheRampReachesTheNewGainAtTheLastSample) {
    VoiceProcessor p = gate_only();
    // Uses up the opening hold of 20 blocks, so the next block is the first to fade.
    for (int i = 0; i < 20; ++i) run_block(p, -50, 0.0f);
    ScriptedSuppressor::script = {0.0f};
    auto b = level_block(-20);
    process_block(p, b);  // 1.0 → 0.8 across the block
    const float a = std::pow(10.0f, -20.0f / 20.0f);
    // The gain moves by 0.2 / 480 a sample, starting with the first: b[0] is already one step
    // below 1.0 and b[479] is at 0.8 exactly, where the next block takes over without a jump.
    EXPECT_NEAR(std::fabs(b[0]), a * (1.0f - 0.2f / 480.0f), 1e-6);
    EXPECT_NEAR(std::fabs(b[479]), a * 0.8f, 1e-6);
}

// The first stage is there as soon as any switch is on, the other two only for their own switch.
TEST(ProcessorConfig, StagesFollowTheSwitches) {
    struct Row {
        const char* name;
        bool echo, noise, gain;
        bool stage1, stage2, suppressor;
    } rows[] = {
        {"all off", false, false, false, false, false, false},
        {"echo only", true, false, false, true, false, false},
        {"noise only", false, true, false, true, false, true},
        {"gain only", false, false, true, true, true, false},
        {"all on", true, true, true, true, true, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        AudioSettings s;
        s.echo_cancellation = row.echo;
        s.noise_suppression = row.noise;
        s.auto_gain = row.gain;
        VoiceProcessor p = processor_config(s);
        EXPECT_EQ(p.stage1 != nullptr, row.stage1);
        EXPECT_EQ(p.stage2 != nullptr, row.stage2);
        EXPECT_EQ(p.suppressor != nullptr, row.suppressor);
        auto b = level_block(-20);
        auto r = process_block(p, b);
        EXPECT_EQ(r.suppressed, row.suppressor);
        // With no stage built the block must come back unchanged, sample for sample.
        if (!row.stage1 && !row.suppressor && !row.stage2) {
            EXPECT_EQ(b, level_block(-20));
        }
    }
}

TEST(EchoCanceller, RemovesTheOutputHeardByTheMicrophone) {
    AudioSettings s;
    s.noise_suppression = false;
    s.auto_gain = false;
    VoiceProcessor p = processor_config(s);
    ASSERT_TRUE(p.stage1);
    std::mt19937 rng(7);
    std::normal_distribution<float> noise(0.0f, 0.1f);
    std::deque<std::array<float, BLOCK_SAMPLES>> delay;
    float in_energy = 0, out_energy = 0;
    for (int n = 0; n < 600; ++n) {
        std::array<float, BLOCK_SAMPLES> far;
        for (auto& x : far) x = noise(rng);
        process_reverse(p, far);
        delay.push_back(far);
        // Holds back until four blocks are queued; the front is then three blocks old, which makes
        // the 30 ms of delay.
        if (delay.size() < 4) continue;
        std::array<float, BLOCK_SAMPLES> mic = delay.front();  // heard 30 ms later, 6 dB quieter
        delay.pop_front();
        for (auto& x : mic) x *= 0.5f;
        const float before = block_level_db(mic);
        process_stage1_only(p, mic);
        // The first 500 blocks, 5 s, are left for the canceller to adapt. The last second is
        // summed as energy, so the final ratio is an average over 100 blocks.
        if (n >= 500) {
            in_energy += std::pow(10.0f, before / 10.0f);
            out_energy += std::pow(10.0f, block_level_db(mic) / 10.0f);
        }
    }
    EXPECT_LT(10.0f * std::log10(out_energy / in_energy), -10.0f);
}

TEST(GainStage, RaisesQuietSpeechAtMostSixDecibelsASecond) {
    AudioSettings s;
    s.echo_cancellation = false;
    s.noise_suppression = false;
    s.auto_gain = true;
    VoiceProcessor p = processor_config(s);
    // Automatic gain brings the first stage with it; it is removed so that the gain is measured
    // alone.
    p.stage1.reset();
    auto tone = [](float amplitude) {
        std::array<float, BLOCK_SAMPLES> b;
        for (std::size_t i = 0; i < BLOCK_SAMPLES; ++i)
            b[i] = amplitude * static_cast<float>(std::sin(2 * std::numbers::pi * 400.0 * i / 48000.0));
        return b;
    };
    // 400 Hz has 120 samples a period, so a block holds four whole periods: blocks join without a
    // jump, and the peak falls on a sample.
    const float a = 0.01f;  // −40 dBFS
    auto first = tone(a);
    process_block(p, first);
    EXPECT_NEAR(20.0f * std::log10(test_peak(first) / a), 15.0f, 0.2f);
    std::array<float, BLOCK_SAMPLES> b{};
    for (int i = 0; i < 100; ++i) {
        b = tone(a);
        process_block(p, b);
    }
    const float gain_db = 20.0f * std::log10(test_peak(b) / a);
    // The first block gets 15 dB at once. A hundred blocks are one second, which at 6 dB a second
    // allows 21 dB at most.
    EXPECT_GT(gain_db, 19.0f);
    EXPECT_LT(gain_db, 21.2f);

    // Steady noise at −65 dBFS is not lifted above −50 dBFS for long.
    VoiceProcessor q = processor_config(s);
    q.stage1.reset();
    std::array<float, BLOCK_SAMPLES> n{};
    for (int i = 0; i < 600; ++i) {
        n = level_block(-65);
        process_block(q, n);
    }
    // The initial 15 dB already brings −65 to −50 dBFS, so after 6 s the gain must not have
    // climbed any further.
    EXPECT_LT(block_level_db(n), -49.5f);
}

}  // namespace
}  // namespace tolvenar::audio
