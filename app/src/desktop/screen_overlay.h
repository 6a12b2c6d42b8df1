// The compact screen window: a watched screen popped out of the room keeps
// playing in a small always-on-top window on the thread
// "pantalla-compacta", which the user drags, resizes by its corner or the
// wheel, and closes. The GUI thread hands it reduced frames; the window
// reports moves, resizes and the close as events for the logic pass.
#pragma once

#include "desktop/compact_overlay.h"
#include "desktop/overlay_canvas.h"
#include "desktop/overlay_window.h"
#include "gui/gui_shell.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tolvenar::desktop {

// A reduced frame: opaque 0xFFRRGGBB pixels, top row first.
struct ScreenOverlayFrame {
    int width = 0, height = 0;
    std::vector<std::uint32_t> pixels;
};

struct ScreenShown {
    std::string sharer_name;
    std::string title;  // "{name}'s screen" filled
    std::optional<std::pair<float, float>> position;
    float width = 420;
    float opacity = 1;
    float scale = 1;
    OverlayColors colors;
    bool operator==(const ScreenShown&) const = default;
};

struct ScreenOverlayEvent {
    enum class Kind : std::uint32_t { Moved = 0, Resized = 1, Close = 2 } kind = Kind::Moved;
    float a = 0, b = 0;  // moved: x, y; resized: width (logical units)
};

struct ScreenOverlayState {
    std::mutex mutex;
    std::optional<ScreenShown> shown;
    std::shared_ptr<const ScreenOverlayFrame> frame;
    std::shared_ptr<OverlayWaker> window;
    std::vector<ScreenOverlayEvent> events;  // at most one of each kind
    bool thread_started = false;
};
ScreenOverlayState& screen_overlay_state();

void push_screen_overlay_event(ScreenOverlayEvent event);
std::vector<ScreenOverlayEvent> take_screen_overlay_events();
void screen_overlay_request_repaint();

// A stored width in logical units: 220..1280, 420 when not finite.
float clamp_screen_width(float width);
// 0.5..4, 1 when not finite.
float clamp_screen_scale(float scale);

// The box frames are reduced to before they go to the window.
struct ScreenTargetBox {
    int max_width = 0, max_height = 0;
    bool operator==(const ScreenTargetBox&) const = default;
};
ScreenTargetBox screen_target_box(float stored_width, float scale, float work_area_height_points);

// One decoded RGBA frame made small enough for the box; none for a frame
// with no pixels or too few bytes.
std::optional<ScreenOverlayFrame> reduce_screen_frame(const std::uint8_t* rgba, std::size_t bytes, int sw, int sh,
                                                      ScreenTargetBox box);

// Where the frame feed stands in a room: the newest frame of the screen
// shown compact (kept while it waits for its turn) and when one was last
// handed to the window.
struct ScreenFeed {
    std::optional<std::chrono::steady_clock::time_point> last_publication;
    std::shared_ptr<const gui::Picture> waiting;  // not yet handed over
    std::optional<ScreenTargetBox> box;           // set while the window shows a screen
};
// Hands `fresh` (else the waiting frame) to the window when a screen is
// shown, at most one every 33,333,333 ns; a fresh frame that must wait is
// kept. True when a frame went to the window.
bool publish_screen_frame(ScreenFeed& feed, std::chrono::steady_clock::time_point now, const gui::Picture* fresh);

// The window's size for a frame: width t pixels, height by the frame's
// ratio, capped at 90 % of the work area's height.
std::pair<int, int> screen_window_size(int frame_width, int frame_height, int t, float f, int work_area_height);

void run_screen_overlay_thread(std::shared_ptr<OverlayWaker> waker);

}  // namespace tolvenar::desktop
