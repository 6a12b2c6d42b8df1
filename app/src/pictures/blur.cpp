#include "pictures/blur.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace tolvenar::pictures {

namespace {

// One box blur of radius r along rows (horizontal) or columns.
void box_pass(gui::Picture& p, int r, bool horizontal) {
    if (r <= 0) return;
    const int n = horizontal ? p.width : p.height;
    const int lines = horizontal ? p.height : p.width;
    std::vector<std::uint8_t> line(static_cast<size_t>(n) * 4);
    for (int l = 0; l < lines; ++l) {
        auto index = [&](int i) {
            return horizontal ? (static_cast<size_t>(l) * p.width + i) * 4 : (static_cast<size_t>(i) * p.width + l) * 4;
        };
        for (int i = 0; i < n; ++i) std::memcpy(&line[static_cast<size_t>(i) * 4], &p.rgba[index(i)], 4);
        for (int c = 0; c < 4; ++c) {
            int sum = 0;
            auto px = [&](int i) { return static_cast<int>(line[static_cast<size_t>(std::clamp(i, 0, n - 1)) * 4 + c]); };
            for (int i = -r; i <= r; ++i) sum += px(i);
            for (int i = 0; i < n; ++i) {
                p.rgba[index(i) + c] = static_cast<std::uint8_t>(sum / (2 * r + 1));
                sum += px(i + r + 1) - px(i - r);
            }
        }
    }
}

}  // namespace

// Three box blurs approximate a Gaussian of standard deviation sigma.
void gaussian_blur(gui::Picture& p, float sigma) {
    const int boxes = 3;
    const float ideal = std::sqrt(12.f * sigma * sigma / boxes + 1.f);
    int wl = static_cast<int>(std::floor(ideal));
    if (wl % 2 == 0) --wl;
    const int wu = wl + 2;
    const float m_ideal = (12.f * sigma * sigma - boxes * wl * wl - 4.f * boxes * wl - 3.f * boxes) / (-4.f * wl - 4.f);
    int m = static_cast<int>(std::round(m_ideal));
    // Below a deviation of about 0.82 all three boxes round down to one
    // pixel, which blurs nothing; from half a pixel on one box of 3 stays.
    if (wl == 1 && sigma >= 0.5f) m = std::min(m, boxes - 1);
    for (int i = 0; i < boxes; ++i) {
        const int size = i < m ? wl : wu;
        const int r = (size - 1) / 2;
        box_pass(p, r, true);
        box_pass(p, r, false);
    }
}

}  // namespace tolvenar::pictures
