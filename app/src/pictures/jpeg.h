// JPEG encoding of the own pictures' stills, and the ladder of qualities
// that keeps a still under its size limit.
#pragma once

#include "gui/gui_shell.h"
#include "result/result.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tolvenar::pictures {

// Baseline JPEG of the picture's colour (alpha dropped) at a quality 1..100.
Result<std::vector<std::uint8_t>, std::string> encode_jpeg(const gui::Picture& picture, int quality);

// The first quality whose result is 3..limit bytes and begins FF D8 FF; else
// "the image is too big" (translated). An encoder error gives its text.
Result<std::vector<std::uint8_t>, std::string> encode_jpeg_ladder(const gui::Picture& picture,
                                                                  std::span<const int> qualities, std::size_t limit);

inline constexpr int BANNER_QUALITIES[] = {86, 78, 70, 60};
inline constexpr std::size_t BANNER_JPEG_MAX_BYTES = 98'304;
inline constexpr int BACKGROUND_QUALITIES[] = {84, 76, 68, 58};
inline constexpr std::size_t BACKGROUND_JPEG_MAX_BYTES = 131'072;

}  // namespace tolvenar::pictures
