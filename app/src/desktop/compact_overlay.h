// The compact call window: while a call runs in the background, a small
// always-on-top window on the thread "compacto" shows who is talking, one
// pill each. The logic pass publishes what to show in a process-wide record
// and wakes the window; the window reports only that compact mode was
// switched off from it.
#pragma once

#include "desktop/overlay_canvas.h"
#include "desktop/overlay_window.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tolvenar::desktop {

using OverlayPicture = std::shared_ptr<const std::vector<std::uint8_t>>;
inline constexpr std::size_t COMPACT_PICTURE_BYTES = 96 * 96 * 4;

struct CompactPerson {
    std::string name;  // "You" for the user
    std::uint16_t slot = 0;
    OverlayPicture picture;  // RGBA; used only at 96 × 96
    bool operator==(const CompactPerson& o) const {
        return name == o.name && slot == o.slot && picture == o.picture;
    }
};

// The palette colours the windows paint with (R in the lowest byte).
struct OverlayColors {
    std::uint32_t pill = rgb(20, 20, 24);
    std::uint32_t text = rgb(255, 255, 255);
    std::uint32_t text2 = rgb(180, 180, 190);
    std::uint32_t accent = rgb(61, 214, 140);
    bool operator==(const OverlayColors&) const = default;
};

// What the window shows; none = hidden.
struct CompactContent {
    std::optional<std::vector<CompactPerson>> speakers;
    std::optional<std::pair<float, float>> position;
    float opacity = 1;
    float size = 1;
    std::uint8_t anchor = 0;
    float scale = 1;
    OverlayColors colors;
    std::string more_text;  // "and {count} more" filled, for seven or more
    bool operator==(const CompactContent&) const = default;
};

struct CompactOverlayState {
    std::mutex mutex;
    CompactContent content;
    std::shared_ptr<OverlayWaker> window;  // set once the window exists
    bool thread_started = false;
    bool switched_off = false;
};
CompactOverlayState& compact_overlay_state();

// The top-left of the 300 × 278 box (times the size factor, 0.8..1.6) by
// anchor, 16 from the work area's edges, in logical units; Custom stands at
// the custom position, else as TopLeft.
std::pair<float, float> compact_box_origin(std::uint8_t anchor, std::optional<std::pair<float, float>> custom,
                                           float size, float left, float top, float right, float bottom);
float compact_size_factor(float size);
std::uint8_t overlay_alpha(float opacity);

struct CompactClickZone {
    std::uint16_t slot = 0;
    int left = 0, top = 0, right = 0, bottom = 0;
};
struct CompactPaint {
    OverlayCanvas canvas;
    std::vector<CompactClickZone> zones;
    int x = 0, y = 0;
    std::uint8_t alpha = 255;
};
// The window's picture and place for content with people; `work_area` in
// pixels. `hovered`: the pill under the pointer, which shows the cross.
CompactPaint paint_compact(const CompactContent& content, const std::vector<CompactPerson>& people,
                           PixelRect work_area, TextMaskRenderer& renderer, std::optional<std::uint16_t> hovered);
// The letter circle's colour pair for a name without a picture.
std::size_t name_colour_index(const std::string& name);
// Whether a click at (x, y) is on a pill's close area: its rightmost 28
// points.
bool compact_close_hit(const std::vector<CompactClickZone>& zones, int x, int y, float scale);

// The body of "compacto": returns only when no window can be made.
void run_compact_overlay_thread(std::shared_ptr<OverlayWaker> waker);

}  // namespace tolvenar::desktop
