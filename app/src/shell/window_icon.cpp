/*
 * Computes a 64 × 64 picture pixel by pixel from distances to shapes. `box_distance` measures how
 * far a pixel centre lies from a box; `window_icon` turns that into soft-edged coverage, once for
 * the plate's alpha and once per bar for the mix of `base` and the given colour.
 */
#include "shell/window_icon.h"

#include <algorithm>
#include <cmath>

namespace tolvenar::shell {

namespace {
// Signed distance to a box of half sizes `a` and `b`, for offsets already made absolute: (21, 22)
// against 18, 18 gives 5, the centre gives -18.
float box_distance(float dx, float dy, float a, float b) {
    const float qx = dx - a, qy = dy - b;
    return std::hypot(std::max(qx, 0.f), std::max(qy, 0.f)) + std::min(std::max(qx, qy), 0.f);
}
}  // namespace

gui::Picture window_icon(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
    gui::Picture icon{64, 64, std::vector<std::uint8_t>(64 * 64 * 4)};
    const float columns[3] = {19, 32, 45};
    const float half_heights[3] = {5, 13, 8};
    const float base[3] = {28, 30, 36};
    const float color[3] = {static_cast<float>(red), static_cast<float>(green), static_cast<float>(blue)};
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 64; ++x) {
            const float px = x + 0.5f, py = y + 0.5f;
            const float dy = std::fabs(py - 32);
            const float d = box_distance(std::fabs(px - 32), dy, 18, 18);
            // Opaque up to 13.5 from the box, clear from 14.5: a corner radius of about 14, and 18
            // + 14 just reaches the picture's edge at 32.
            const float alpha = std::clamp(14.5f - d, 0.f, 1.f) * 255.f;
            float k = 0;
            for (int i = 0; i < 3; ++i) {
                // Half width 0 makes the bar a line, which the 4.5 below thickens to about 4 each
                // side with round ends.
                const float bar = box_distance(std::fabs(px - columns[i]), dy, 0, half_heights[i]);
                k = std::max(k, std::clamp(4.5f - bar, 0.f, 1.f));
            }
            std::uint8_t* p = &icon.rgba[(y * 64 + x) * 4];
            for (int c = 0; c < 3; ++c)
                p[c] = static_cast<std::uint8_t>(std::clamp((1 - k) * base[c] + k * color[c], 0.f, 255.f));
            p[3] = static_cast<std::uint8_t>(alpha);
        }
    }
    return icon;
}

}  // namespace tolvenar::shell
