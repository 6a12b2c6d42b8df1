// Fitting a picture to a size: the centred crop with the target's aspect,
// then a resize with a Lanczos (3 lobes) or a triangle filter. Pixels are
// straight RGBA in and out; the filter works on premultiplied values so that
// transparent pixels lend no colour to their neighbours.
#pragma once

#include "gui/gui_shell.h"

#include <cstdint>
#include <span>
#include <vector>

namespace tolvenar::pictures {

enum class Filter : std::uint8_t { Lanczos3, Triangle };

struct CropRect {
    int left = 0, top = 0, width = 0, height = 0;
};
// The largest centred window of the target's aspect (integer arithmetic;
// a side of 0 counts as 1).
CropRect fit_crop(int width, int height, int target_width, int target_height);

gui::Picture resize(const gui::Picture& picture, CropRect from, int width, int height, Filter filter);
// The same over borrowed pixels of source_width × source_height.
gui::Picture resize(std::span<const std::uint8_t> rgba, int source_width, int source_height, CropRect from, int width,
                    int height, Filter filter);
// fit_crop, then resize.
gui::Picture fit_picture(const gui::Picture& picture, int width, int height, Filter filter);

// Red, green and blue of every pixel (alpha dropped), for JPEG.
std::vector<std::uint8_t> rgb_of(const gui::Picture& picture);

}  // namespace tolvenar::pictures
