/*
 * Finds the frame of a looping picture by reducing the time to one loop and walking through the
 * delays, then asks for a repaint when that frame ends. Since every caller of animated_frame_now
 * shares one start time, pictures with equal delays change together.
 */
#include "widgets/animated_image.h"

#include "widgets/interaction.h"

#include <algorithm>


namespace tolvenar::widgets {

namespace {

std::chrono::steady_clock::time_point animation_clock_start() {
    static const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    return start;
}

}  // namespace

const AnimatedFrame* animated_frame_at(const AnimatedImage& image, std::chrono::nanoseconds since_clock_start,
                                       gui::RepaintSink* sink) {
    if (image.frames.empty()) return nullptr;
    if (image.total_ms == 0) return &image.frames.front();
    // Times before the clock's start count as 0.
    const auto ms = static_cast<std::uint64_t>(
        std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(since_clock_start).count()));
    // With delays 100, 50 and 850, 1120 ms becomes 120; less 100 leaves 20 in the second frame, so
    // the repaint is due in 30 ms.
    std::uint64_t f = ms % image.total_ms;
    const AnimatedFrame* shown = &image.frames.back();
    for (const AnimatedFrame& frame : image.frames) {
        if (f < frame.delay_ms) {
            shown = &frame;
            break;
        }
        f -= frame.delay_ms;
    }
    if (sink && shown->delay_ms > f)
        request_repaint_after(*sink, std::chrono::milliseconds(shown->delay_ms - f));
    return shown;
}

const AnimatedFrame* animated_frame_now(const AnimatedImage& image) {
    const auto since = std::chrono::steady_clock::now() - animation_clock_start();
    const auto context = gui::gui_context();
    return animated_frame_at(image, since, context.get());
}

}  // namespace tolvenar::widgets
