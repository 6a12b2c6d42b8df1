/*
 * Checks the frame choice at given times, with no real clock or window: image_of builds a picture
 * from delays alone, and CountingSink records the repaint requests that animated_frame_at makes.
 */
#include "widgets/animated_image.h"

#include <gtest/gtest.h>

namespace tolvenar::widgets {
namespace {

using namespace std::chrono_literals;

// Counts what the painter asks for instead of waking a window.
class CountingSink final : public gui::RepaintSink {
public:
    void request_repaint_after(std::chrono::nanoseconds delay) override {
        ++requests;
        last = delay;
    }
    int requests = 0;
    std::chrono::nanoseconds last{0};
};

// Keeps `total_ms` equal to the sum of the delays, which the loop arithmetic relies on.
AnimatedImage image_of(std::initializer_list<std::uint32_t> delays) {
    AnimatedImage image;
    for (std::uint32_t delay : delays) {
        image.frames.push_back({gui::Texture{}, delay});
        image.total_ms += delay;
    }
    return image;
}

TEST(AnimatedFrame, PicksTheFrameOnTheClockAndAsksOnceForTheNextChange) {
    const AnimatedImage image = image_of({100, 50, 850});
    struct Row {
        std::chrono::nanoseconds at;
        std::size_t frame;
        std::chrono::milliseconds repaint;
    };
    // The loop lasts 1000 ms. At 1080 ms plus 999 µs the fraction is cut off, leaving 80 ms into
    // the first frame and 20 to go.
    const Row rows[] = {
        {0ms, 0, 100ms},       {99ms, 0, 1ms},        {100ms, 1, 50ms},    {1080ms, 0, 20ms},
        {1120ms, 1, 30ms},     {1150ms, 2, 850ms},    {1999ms, 2, 1ms},    {1080ms + 999us, 0, 20ms},
        {1'000'000'000ms, 0, 100ms},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.at.count());
        CountingSink sink;
        const AnimatedFrame* frame = animated_frame_at(image, row.at, &sink);
        ASSERT_NE(frame, nullptr);
        // The result points into the image's own vector, so the difference is the frame's index.
        EXPECT_EQ(frame - image.frames.data(), static_cast<std::ptrdiff_t>(row.frame));
        EXPECT_EQ(sink.requests, 1);
        EXPECT_EQ(sink.last, row.repaint);
    }
}

TEST(AnimatedFrame, StillsAndEmptyAnimationsAskForNothing) {
    CountingSink sink;
    const AnimatedImage still = image_of({0});
    EXPECT_EQ(animated_frame_at(still, 5s, &sink), &still.frames[0]);
    const AnimatedImage empty;
    EXPECT_EQ(animated_frame_at(empty, 5s, &sink), nullptr);
    // The sink served both calls, so this covers the still and the empty picture.
    EXPECT_EQ(sink.requests, 0);
}

}  // namespace
}  // namespace tolvenar::widgets
