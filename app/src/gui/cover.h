// The texture window that makes a picture cover a rectangle: the aspect is
// kept and what sticks out is cropped, placed by a point of the picture
// (0.5, 0.5 crops equally on both sides).
#pragma once

namespace tolvenar::gui {

struct UvWindow {
    float u0 = 0, v0 = 0, u1 = 1, v1 = 1;
};

// A picture height of 0 counts as 1, a rectangle height as at least 1, so
// that nothing divides by zero.
UvWindow cover_uv(float picture_width, float picture_height, float rect_width, float rect_height,
                  float anchor_x = 0.5f, float anchor_y = 0.5f);

}  // namespace tolvenar::gui
