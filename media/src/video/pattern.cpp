/*
 * Fills a picture with the six-colour block pattern and measures how far a decoded picture lies
 * from it. Both sides take their colours from pattern_colour, so they agree on the layout. The
 * maker writes BGRA while the measure reads RGBA, so a picture has to be converted in between.
 */
#include "video/pattern.h"

#include <algorithm>
#include <cstdlib>

namespace tolvenar::video {

std::vector<std::uint8_t> make_pattern_picture(std::uint32_t width, std::uint32_t height) {
    std::vector<std::uint8_t> px(static_cast<std::size_t>(width) * height * 4);
    std::size_t i = 0;
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x, i += 4) {
            const Rgb& c = pattern_colour(x, y);
            px[i] = c.b;
            px[i + 1] = c.g;
            px[i + 2] = c.r;
            px[i + 3] = 255;
        }
    }
    return px;
}

std::optional<double> pattern_difference(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                         std::uint32_t height) {
    if (rgba.size() != static_cast<std::size_t>(width) * height * 4) return std::nullopt;
    double total = 0;
    std::size_t blocks = 0;
    for (std::uint32_t by = 0; by < height; by += PATTERN_BLOCK) {
        for (std::uint32_t bx = 0; bx < width; bx += PATTERN_BLOCK) {
            const std::uint32_t x0 = bx + PATTERN_MARGIN, y0 = by + PATTERN_MARGIN;
            const std::uint32_t x1 = std::min(bx + PATTERN_BLOCK, width), y1 = std::min(by + PATTERN_BLOCK, height);
            // Under 4 pixels the unsigned subtraction below would wrap: 3 - 4 becomes a huge
            // number.
            if (x1 < PATTERN_MARGIN || y1 < PATTERN_MARGIN) continue;
            const std::uint32_t xe = x1 - PATTERN_MARGIN, ye = y1 - PATTERN_MARGIN;
            // An edge block counts only if something is left inside the margins: at width 40 the
            // second block runs from 36 to 36 and is skipped, at 41 it keeps one column.
            if (x0 >= xe || y0 >= ye) continue;
            // Errors of opposite sign cancel within a block, so a steady colour shift weighs more
            // than noise.
            long long sum[3] = {0, 0, 0}, want[3] = {0, 0, 0};
            for (std::uint32_t y = y0; y < ye; ++y) {
                for (std::uint32_t x = x0; x < xe; ++x) {
                    const std::uint8_t* p = &rgba[(static_cast<std::size_t>(y) * width + x) * 4];
                    const Rgb& c = pattern_colour(x, y);
                    sum[0] += p[0];
                    sum[1] += p[1];
                    sum[2] += p[2];
                    want[0] += c.r;
                    want[1] += c.g;
                    want[2] += c.b;
                }
            }
            const double count = static_cast<double>(xe - x0) * (ye - y0);
            const double delta =
                static_cast<double>(std::llabs(sum[0] - want[0]) + std::llabs(sum[1] - want[1]) + std::llabs(sum[2] - want[2]));
            // A whole block measures 24 × 24 = 576 pixels; red 6 too high throughout gives 3456 /
            // 1728 = 2.
            total += delta / (3 * count);
            ++blocks;
        }
    }
    if (blocks == 0) return std::nullopt;
    return total / static_cast<double>(blocks);
}

}  // namespace tolvenar::video
