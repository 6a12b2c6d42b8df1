// The coloured test picture the encoder self-test encodes, and how far a
// decoded picture lies from it: the mean, over the pattern's 32 × 32
// blocks, of each block's inner area's colour difference.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tolvenar::video {

inline constexpr std::uint32_t PATTERN_BLOCK = 32;
// Pixels kept away from a block's edges when it is measured.
inline constexpr std::uint32_t PATTERN_MARGIN = 4;

struct Rgb {
    std::uint8_t r, g, b;
};

// The six colours, numbered (2·⌊y/32⌋ + ⌊x/32⌋) mod 6 at pixel (x, y).
inline constexpr std::array<Rgb, 6> PATTERN_COLOURS = {
    Rgb{220, 40, 40}, Rgb{40, 200, 40}, Rgb{40, 60, 220}, Rgb{220, 210, 40}, Rgb{210, 50, 210}, Rgb{40, 200, 210}};

inline const Rgb& pattern_colour(std::uint32_t x, std::uint32_t y) {
    return PATTERN_COLOURS[(2 * (y / PATTERN_BLOCK) + x / PATTERN_BLOCK) % PATTERN_COLOURS.size()];
}

// The picture as BGRA bytes with alpha 255, rows packed.
std::vector<std::uint8_t> make_pattern_picture(std::uint32_t width, std::uint32_t height);

// The difference of an RGBA picture of that size from the pattern; none
// when no block has an inner area to measure.
std::optional<double> pattern_difference(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                         std::uint32_t height);

}  // namespace tolvenar::video
