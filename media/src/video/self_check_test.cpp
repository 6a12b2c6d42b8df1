/*
 * Exercises the encoder self-test, its per-size cache and the hardware encoder wrapper against
 * scripted fake encoders. A script lists modes that decide how a fake behaves, and outcomes are
 * flattened to strings so that whole verdicts can be compared. The hang test runs on a manual
 * clock, which reaches the four-second limit without real waiting. The last two tests cover sample
 * timing, the frame size check and key-frame requests that a busy card drops.
 */
#include "video/self_check.h"

#include <gtest/gtest.h>

#include <future>

#include "video/hardware_test_support.h"
#include "video/pattern.h"

namespace tolvenar::video {
namespace {

using namespace std::chrono_literals;
using test::FakeMode;

std::shared_ptr<test::FakeScript> script_of(std::vector<FakeMode> modes) {
    auto script = std::make_shared<test::FakeScript>();
    script->modes = std::move(modes);
    return script;
}

// Success becomes "passed", so one string comparison covers both passes and error texts.
std::string verdict(const Result<void>& outcome) { return outcome ? "passed" : outcome.error().text; }

TEST(SelfTest, VerdictsOfScriptedEncoders) {
    struct Row {
        FakeMode mode;
        std::string want;  // the whole verdict, or its start
    } rows[] = {
        {FakeMode::Faithful, "passed"},
        {FakeMode::Silent, "no entrega vídeo que se pueda ver"},
        {FakeMode::Fail, "el codificador falló"},
        {FakeMode::IgnoresKeyRequests, "no da imágenes clave cuando se le piden"},
        {FakeMode::ChangesSize, "sale una imagen de 64x96 desde el principio"},
        {FakeMode::ShiftsColours, "la imagen sale mal desde el principio (error "},
    };
    for (const auto& row : rows) {
        test::FakeBackend backend(script_of({row.mode}));
        const std::string got = verdict(encoder_self_test(backend, 128, 96, 30, 1'000'000, real_thread_clock()));
        // Only the first want.size() characters are compared, because the colour verdict ends in a
        // measured number that the table leaves out.
        EXPECT_EQ(got.substr(0, row.want.size()), row.want);
    }
    // This machine has no render node.
    EXPECT_EQ(verdict(encoder_self_test(*vaapi_backend(), 128, 96, 30, 1'000'000, real_thread_clock())),
              NO_HARDWARE_ENCODER);
}

TEST(SelfTest, ADecodedPictureMayBeOffByTwentyOnAverage) {
    // Builds a decoded picture with a known error. The pattern is BGRA and the judge takes RGBA,
    // so red and blue swap places; adding `by` to each colour channel should make the mean
    // difference equal to `by`.
    auto shifted = [](std::uint32_t w, std::uint32_t h, int by) {
        auto bgra = make_pattern_picture(w, h);
        std::vector<std::uint8_t> rgba(bgra.size());
        for (std::size_t i = 0; i < bgra.size(); i += 4) {
            rgba[i] = static_cast<std::uint8_t>(bgra[i + 2] + by);
            rgba[i + 1] = static_cast<std::uint8_t>(bgra[i + 1] + by);
            rgba[i + 2] = static_cast<std::uint8_t>(bgra[i] + by);
            rgba[i + 3] = 255;
        }
        return rgba;
    };
    // 20 sits exactly on the tolerance and passes; 21 is the first whole step beyond it.
    EXPECT_EQ(verdict(judge_decoded_picture(shifted(96, 64, 20), 96, 64, 96, 64, "a mitad")), "passed");
    EXPECT_EQ(verdict(judge_decoded_picture(shifted(96, 64, 21), 96, 64, 96, 64, "a mitad")),
              "la imagen sale mal a mitad (error 21.0)");
    // Too small for any measured block: the size text.
    EXPECT_EQ(verdict(judge_decoded_picture(shifted(8, 8, 0), 8, 8, 8, 8, "desde el principio")),
              "sale una imagen de 8x8 desde el principio");
    // The pixels match a 96x64 pattern, but 128x64 was expected, so the size alone fails it.
    EXPECT_EQ(verdict(judge_decoded_picture(shifted(96, 64, 0), 96, 64, 128, 64, "desde el principio")),
              "sale una imagen de 96x64 desde el principio");
}

TEST(SelfTest, OneTestPerSizeAndAHangGivesUpForGood) {
    auto clock = std::make_shared<ManualThreadClock>();
    // The first size tested gets the faithful encoder and the second gets the one that hangs.
    auto script = script_of({FakeMode::Faithful, FakeMode::Hang});
    auto cache = std::make_shared<SelfTestCache>(std::make_shared<test::FakeBackend>(script), clock);

    EXPECT_EQ(verdict(cache->start_encoder_self_test(64, 64, 30, 1'000'000)), "passed");
    // Different rates at the same size reuse the stored outcome, which is why the count below
    // stays at 1.
    EXPECT_EQ(verdict(cache->start_encoder_self_test(64, 64, 15, 500'000)), "passed");
    EXPECT_EQ(cache->tests_run(), 1u);

    // This call blocks until the manual clock moves, so it needs its own thread while the test
    // drives the clock.
    auto hanging = std::async(std::launch::async, [&] { return cache->start_encoder_self_test(128, 96, 30, 1'000'000); });
    // The clock may move only once the call is waiting. Advancing earlier would put its deadline,
    // computed from the current time, further ahead, and the steps below would not reach it.
    clock->wait_for_waiters(1);
    clock->advance(SELF_TEST_WAIT - 1ms);
    // At 3,999 ms the call must still be waiting; the last millisecond completes the four seconds
    // and ends it.
    clock->wait_for_waiters(1);
    clock->advance(1ms);
    EXPECT_EQ(verdict(hanging.get()), "no responde");
    // 64x64 passed before, yet the hang now overrides its stored outcome. The new size is refused
    // without starting a test, so the count stays at 2.
    EXPECT_EQ(verdict(cache->start_encoder_self_test(64, 64, 30, 1'000'000)), "se quedó colgado al probarlo");
    EXPECT_EQ(verdict(cache->start_encoder_self_test(320, 240, 30, 1'000'000)), "se quedó colgado al probarlo");
    EXPECT_EQ(cache->tests_run(), 2u);
    script->release_hung();
}

TEST(HardwareEncoder, TimingSizeAndRepairedKeyFrames) {
    SampleClock samples;
    // Starting at ten hours rather than zero shows that sample times count from the first picture.
    const SteadyTime t0(10h);
    struct Row {
        Duration after;
        std::int64_t duration;
    } rows[] = {{0ms, 333'333}, {10ms, 333'333}, {1s, 1'999'998}, {150ms, 1'500'000}};
    // Durations are in units of 100 ns, so one frame at 30 fps is 333,333. A 10 ms gap is raised
    // to one frame, a 1 s gap is cut to six frames (1,999,998), and 150 ms is kept as 1,500,000.
    // The expected times are 0, 333,333, 2,333,331 and 3,833,331.
    SteadyTime at = t0;
    std::int64_t time = 0;
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        at += rows[i].after;
        const SampleTiming timing = next_sample(samples, at, 30);
        if (i > 0) time += rows[i].duration;
        EXPECT_EQ(timing.duration, rows[i].duration) << i;
        EXPECT_EQ(timing.time, time) << i;
    }

    auto script = script_of({FakeMode::Faithful});
    test::FakeBackend backend(script);
    auto opened = find_hardware_h264_encoder(backend, 1920, 1080, 30, 1'000'000, real_thread_clock());
    ASSERT_TRUE(opened);
    // A 1280x720 picture given to a 1920x1080 encoder must be refused with an error, not scaled.
    I420Frame small;
    size_i420_buffers(small, 1280, 720);
    auto refused = (*opened)->encode(small, false);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text, "la imagen no es del tamaño del codificador");
}

TEST(HardwareEncoder, AKeyFrameAskedOfABusyCardComesWithItsNextPicture) {
    // The card is late every other picture and then hands back the late one,
    // dropping the picture it was given, key-frame request and all.
    auto script = script_of({FakeMode::Lagging});
    test::FakeBackend backend(script);
    auto encoder = find_hardware_h264_encoder(backend, 128, 96, 30, 1'000'000, real_thread_clock()).release_value();
    I420Frame frame;
    ASSERT_TRUE(scale_to_i420(frame, make_pattern_picture(128, 96), 128, 96, 128, 96, PixelFormat::Bgra));
    // Counting steps from 0, step 3 asks for a key frame, but the card returns the picture from
    // step 2 and drops the new one. The request has to survive that: step 4 yields nothing, and
    // step 5 delivers a key frame although neither step asks for one.
    struct Step {
        bool ask_key;
        std::optional<bool> want_key;  // none: no output
    } steps[] = {{true, {}},  {false, true}, {false, {}},
                 {true, false},  // the asked-for picture was dropped: an older one comes back
                 {false, {}},  {false, true}};
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        auto output = encoder->encode(frame, steps[i].ask_key);
        ASSERT_TRUE(output) << i;
        // Whether there is output is checked before its kind, so the dereferences below have a
        // value on both sides.
        ASSERT_EQ(output->has_value(), steps[i].want_key.has_value()) << i;
        if (*output) {
            EXPECT_EQ((*output)->key_frame, *steps[i].want_key) << i;
        }
    }
}

}  // namespace
}  // namespace tolvenar::video
