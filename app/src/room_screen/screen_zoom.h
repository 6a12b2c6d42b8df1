// The zoom and pan of a watched screen as numbers: the window of the
// picture that shows, moved by the wheel about the pointer and by drags.
#pragma once

#include "room_screen/screen_state.h"

namespace tolvenar::room_screen {

inline constexpr float MIN_SCREEN_ZOOM = 1.0f;
inline constexpr float MAX_SCREEN_ZOOM = 8.0f;
// Below this the picture counts as whole: no pan, no overlay.
inline constexpr float ZOOMED_ABOVE = 1.001f;
// The wheel's points per line, as the remote wheel counts them.
inline constexpr float WHEEL_POINTS_PER_LINE = 40.0f;

// exp(0.004 × points): a wheel turn away from the user zooms in.
float zoom_factor_for_scroll(float points);

// Multiplies the zoom by `factor` (within 1..8) so that the picture point
// under the anchor (fractions of the picture, 0..1) stays under it; false
// when nothing changed (a factor of 1, not a number, zero or below).
bool zoom_about(ScreenZoom& zoom, float factor, float anchor_x, float anchor_y);

// Moves the window with a drag of (dx, dy) picture fractions, so that the
// picture follows the pointer; the window stays inside the picture.
bool pan_by(ScreenZoom& zoom, float dx, float dy);

// The part of the picture that shows, in fractions: [x0, x1] × [y0, y1].
struct ZoomWindow {
    float x0 = 0, y0 = 0, x1 = 1, y1 = 1;
};
ZoomWindow visible_window(const ScreenZoom& zoom);

}  // namespace tolvenar::room_screen
