/*
 * Computes which part of a watched picture shows, from a zoom and a centre held as fractions of
 * the picture. Zooming, panning and reading the window each bring the stored values into range
 * first, so a state that is out of range or not finite still gives a window inside the picture.
 */
#include "room_screen/screen_zoom.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tolvenar::room_screen {

namespace {

constexpr float UNIT_TOLERANCE = std::numeric_limits<float>::epsilon();

float clamped_zoom(float zoom) {
    if (!std::isfinite(zoom)) return MIN_SCREEN_ZOOM;
    return std::clamp(zoom, MIN_SCREEN_ZOOM, MAX_SCREEN_ZOOM);
}

// A centre of a window of half width h stays within h..1 − h.
float clamp_centre(float centre, float h) {
    if (!std::isfinite(centre)) centre = 0.5f;
    // The upper bound is never below h, as std::clamp requires.
    return std::clamp(centre, h, std::max(h, 1 - h));
}

float clamp_fraction(float f) { return std::isfinite(f) ? std::clamp(f, 0.0f, 1.0f) : 0.5f; }

}  // namespace

float zoom_factor_for_scroll(float points) { return std::exp(0.004f * points); }

bool zoom_about(ScreenZoom& zoom, float factor, float anchor_x, float anchor_y) {
    // isnormal turns away zero, infinities and not a number in one test.
    if (std::fabs(factor - 1) <= UNIT_TOLERANCE || !std::isnormal(factor) || factor < 0) return false;
    const float old_zoom = clamped_zoom(zoom.zoom);
    const float h = 0.5f / old_zoom;
    const float next = std::clamp(old_zoom * factor, MIN_SCREEN_ZOOM, MAX_SCREEN_ZOOM);
    const float v = 0.5f / next;
    auto centre = [&](float c, float anchor) {
        const float a = clamp_fraction(anchor);
        // At zoom 2, centre 0.5 and anchor 0.25, h is 0.25 and the point under the pointer is 0.25
        // + 0.125 = 0.375. A factor of 2 gives zoom 4 and centre 0.375 - 0.0625 + 0.125 = 0.4375.
        const float under = (clamp_centre(c, h) - h) + a * 2 * h;
        return clamp_centre(under - a / next + v, v);
    };
    const ScreenZoom before = zoom;
    zoom = ScreenZoom{centre(zoom.centre_x, anchor_x), centre(zoom.centre_y, anchor_y), next};
    return zoom.zoom != before.zoom || zoom.centre_x != before.centre_x || zoom.centre_y != before.centre_y;
}

bool pan_by(ScreenZoom& zoom, float dx, float dy) {
    if (!std::isfinite(dx) || !std::isfinite(dy)) return false;
    const float z = clamped_zoom(zoom.zoom);
    const float h = 0.5f / z;
    const ScreenZoom before = zoom;
    // A drag is divided by the zoom, so at zoom 2 a drag of 0.1 moves the centre by 0.05.
    zoom.centre_x = clamp_centre(clamp_centre(zoom.centre_x, h) - dx / z, h);
    zoom.centre_y = clamp_centre(clamp_centre(zoom.centre_y, h) - dy / z, h);
    return zoom.centre_x != before.centre_x || zoom.centre_y != before.centre_y;
}

ZoomWindow visible_window(const ScreenZoom& zoom) {
    const float h = 0.5f / clamped_zoom(zoom.zoom);
    const float cx = clamp_centre(zoom.centre_x, h), cy = clamp_centre(zoom.centre_y, h);
    return {cx - h, cy - h, cx + h, cy + h};
}

}  // namespace tolvenar::room_screen
