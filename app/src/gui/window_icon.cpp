/*
 * Draws a square icon of three upright bars on a dark rounded tile, computing each pixel from its
 * distance to the shapes.
 */
#include "gui/window_icon.h"

#include <algorithm>
#include <cmath>

namespace tolvenar::gui {

namespace {
// Signed distance to a box of half sides `a` and `b`, negative inside. With both 18, offsets (21,
// 22) give hypot(3, 4) = 5, and the centre gives -18.
float box_distance(float dx, float dy, float a, float b) {
    const float qx = dx - a, qy = dy - b;
    return std::hypot(std::max(qx, 0.f), std::max(qy, 0.f)) + std::min(std::max(qx, qy), 0.f);
}
}  // namespace

Picture window_icon(std::uint8_t red, std::uint8_t green, std::uint8_t blue, int size) {
    size = std::max(size, 1);
    Picture icon{size, size, std::vector<std::uint8_t>(static_cast<std::size_t>(size) * size * 4)};
    // Drawn on the 64-pixel design, its soft edges one output pixel wide.
    const float scale = static_cast<float>(size) / 64;
    const float columns[3] = {19, 32, 45};
    const float half_heights[3] = {5, 13, 8};
    const float base[3] = {28, 30, 36};
    const float color[3] = {static_cast<float>(red), static_cast<float>(green), static_cast<float>(blue)};
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            // Samples at the pixel's centre, in design units.
            const float px = (x + 0.5f) / scale, py = (y + 0.5f) / scale;
            const float dy = std::fabs(py - 32);
            const float d = box_distance(std::fabs(px - 32), dy, 18, 18);
            // The 18-unit box grown by 14.5 makes the rounded tile. At size 64, a distance of 14
            // gives half coverage.
            const float alpha = std::clamp((14.5f - d) * scale, 0.f, 1.f) * 255.f;
            float k = 0;
            for (int i = 0; i < 3; ++i) {
                const float bar = box_distance(std::fabs(px - columns[i]), dy, 0, half_heights[i]);
                // A box of zero width grown by 4.5 is a round-ended bar; the maximum joins the
                // three.
                k = std::max(k, std::clamp((4.5f - bar) * scale, 0.f, 1.f));
            }
            std::uint8_t* p = &icon.rgba[(static_cast<std::size_t>(y) * size + x) * 4];
            for (int c = 0; c < 3; ++c)
                p[c] = static_cast<std::uint8_t>(std::clamp((1 - k) * base[c] + k * color[c], 0.f, 255.f));
            p[3] = static_cast<std::uint8_t>(alpha);
        }
    }
    return icon;
}

}  // namespace tolvenar::gui
