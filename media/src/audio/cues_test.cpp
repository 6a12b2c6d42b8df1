/*
 * Checks the synthesised cues against fixed lengths and peaks, the mixer against hand-made buffers
 * with easily added values, and the cue threads against a real PulseAudio server. The last test
 * plays into a null sink and records its monitor, so it covers the whole path from table to
 * device.
 */
#include "audio/cues.h"

#include <gtest/gtest.h>

#include <cmath>

#include "audio/devices.h"
#include "audio/test_support.h"

namespace tolvenar::audio {
namespace {

TEST(Cues, LengthsPeaksAndFades) {
    const auto& table = cue_table();
    ASSERT_EQ(table.size(), CUE_COUNT);
    // In cue order, repeating the peaks of the note table; a change there needs one here.
    const float peaks[] = {0.14f, 0.126f, 0.112f, 0.105f, 0.105f, 0.105f, 0.119f,
                           0.119f, 0.084f, 0.084f, 0.07f, 0.14f, 0.084f};
    // Length is the latest start + 5 * decay, plus 0.38 s, at 48 kHz. Cue 11 gives 0.45 + 0.75 +
    // 0.38 = 1.58 s, or 75840. Cues 6 and 7 come to 1.3 s, but float rounding and truncation make
    // it 62399, not 62400.
    struct Length {
        std::size_t cue, samples;
    } lengths[] = {{2, 36240}, {11, 75840}, {0, 61440}, {1, 61440}, {6, 62399}, {7, 62399}};
    for (auto [cue, samples] : lengths) {
        SCOPED_TRACE(cue);
        EXPECT_EQ(table[cue]->size(), samples);
    }
    for (std::size_t id = 0; id < CUE_COUNT; ++id) {
        SCOPED_TRACE(id);
        const auto& s = *table[id];
        EXPECT_GE(s.size(), 36000u);
        EXPECT_LE(s.size(), 76000u);
        // Exactly zero, as the attack starts at 0 and the room's delay lines start empty.
        EXPECT_EQ(s.front(), 0.0f);
        EXPECT_FLOAT_EQ(test::peak(s.data(), s.size()), peaks[id]);
        EXPECT_LT(std::fabs(s.back()), 1e-6f);
        // The fade's last 10 ms are far below the peak.
        EXPECT_LT(test::peak(s.data() + s.size() - 480, 480), peaks[id] * 0.01f);
    }
}

TEST(Cues, MixAddsToBothChannelsAndDropsEndedCues) {
    auto a = std::make_shared<const std::vector<float>>(std::vector<float>{0.1f, 0.2f});
    auto b = std::make_shared<const std::vector<float>>(std::vector<float>(600, 0.5f));
    auto c = std::make_shared<const std::vector<float>>(std::vector<float>(1000, 0.25f));
    // The block holds 480 frames, so the cue of 2 samples ends in it, the one of 600 has 120 left
    // and the one of 1000 has 520.
    std::vector<ActiveCue> cues{{b, 0, 1.0f}, {a, 0, 0.5f}, {c, 0, 1.0f}};
    std::vector<float> block(960, 0.0f);
    mix_cues(cues, block);
    EXPECT_FLOAT_EQ(block[0], 0.5f + 0.05f + 0.25f);
    EXPECT_FLOAT_EQ(block[1], block[0]);
    EXPECT_FLOAT_EQ(block[2], 0.5f + 0.1f + 0.25f);
    EXPECT_FLOAT_EQ(block[4], 0.75f);
    ASSERT_EQ(cues.size(), 2u);  // the short one ended; the order stays
    EXPECT_EQ(cues[0].samples, b);
    EXPECT_EQ(cues[1].samples, c);
    std::fill(block.begin(), block.end(), 0.0f);
    mix_cues(cues, block);
    // Frame 119 holds the last of b's 120 remaining samples; from frame 120 only c is heard.
    EXPECT_FLOAT_EQ(block[2 * 119], 0.75f);
    EXPECT_FLOAT_EQ(block[2 * 120], 0.25f);
    ASSERT_EQ(cues.size(), 1u);
}

TEST(CueThread, PlaysTheCueAndAllowsTwoAtOnce) {
    TOLVENAR_REQUIRE_PULSE();
    test::ScopedNullSink sink;
    ASSERT_TRUE(sink.ok());
    auto warm = test::warm_up(sink);
    ASSERT_TRUE(warm);
    auto mic = open_microphone(device_id_for(sink.monitor()), make_device_lost());
    ASSERT_TRUE(mic) << mic.error().text;
    cue_table();  // built before the threads start, so they start at once
    const auto id = std::optional<std::string>(device_id_for(sink.name()));
    start_cue_thread(11, 1.0f, id);
    // Silent, yet it still takes a slot while it opens the device and waits before closing, so the
    // limit is reached without disturbing the measured peak.
    start_cue_thread(11, 0.0f, id);
    EXPECT_EQ(cue_threads_running(), 2);
    start_cue_thread(0, 1.0f, id);  // dropped
    EXPECT_LE(cue_threads_running(), 2);
    std::vector<float> got(4096);
    float loudest = 0;
    // Draining the microphone inside the polled condition keeps its ring from filling while the
    // cue plays.
    ASSERT_TRUE(test::eventually([&] {
        for (std::size_t n; (n = mic->samples.pop(got)) > 0;) loudest = std::max(loudest, test::peak(got.data(), n));
        return cue_threads_running() == 0;
    }));
    // The ring cue peaks at 0.14 (stereo sums to the same mono sample).
    EXPECT_NEAR(loudest, 0.14f, 0.01f);
}

}  // namespace
}  // namespace tolvenar::audio
