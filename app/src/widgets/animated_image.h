// Animated pictures (talking pictures, animated banners): their frames and
// delays, and the frame to show now. Every animation runs on one
// process-wide clock, started the first time any of them is asked.
#pragma once

#include "gui/gui_context.h"
#include "gui/texture.h"

#include <chrono>
#include <cstdint>
#include <vector>

namespace tolvenar::widgets {

struct AnimatedFrame {
    gui::Texture texture;
    std::uint32_t delay_ms = 0;
};

struct AnimatedImage {
    std::vector<AnimatedFrame> frames;
    std::uint64_t total_ms = 0;  // the sum of the delays
};

// The frame to show at `since_clock_start` on the animation clock (null for
// an animation without frames). Allocates nothing; asks the sink for
// exactly one repaint, at the next frame change (none for a still).
const AnimatedFrame* animated_frame_at(const AnimatedImage& image, std::chrono::nanoseconds since_clock_start,
                                       gui::RepaintSink* sink);

// The same on the process-wide clock, repainting through the shared handle.
const AnimatedFrame* animated_frame_now(const AnimatedImage& image);

}  // namespace tolvenar::widgets
