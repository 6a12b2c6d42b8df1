/*
 * Compares the two aspect ratios, shrinks the visible window along at most one axis, then slides
 * it by the anchor.
 */
#include "gui/cover.h"

#include <algorithm>

namespace tolvenar::gui {

UvWindow cover_uv(float picture_width, float picture_height, float rect_width, float rect_height, float anchor_x,
                  float anchor_y) {
    const float picture_aspect = picture_width / (picture_height > 0 ? picture_height : 1.f);
    const float rect_aspect = rect_width / std::max(rect_height, 1.f);
    float visible_u = 1, visible_v = 1;
    if (picture_aspect > 0 && rect_aspect < picture_aspect) {
        // A 200x100 picture in a 100x100 square has aspects 2 and 1, so half its width shows.
        visible_u = rect_aspect / picture_aspect;
    } else if (rect_aspect > 0) {
        visible_v = picture_aspect / rect_aspect;
    }
    visible_u = std::clamp(visible_u, 0.f, 1.f);
    visible_v = std::clamp(visible_v, 0.f, 1.f);
    // Scaling the anchor by the cropped part keeps the window within 0 to 1.
    const float u0 = std::clamp(anchor_x, 0.f, 1.f) * (1 - visible_u);
    const float v0 = std::clamp(anchor_y, 0.f, 1.f) * (1 - visible_v);
    return {u0, v0, u0 + visible_u, v0 + visible_v};
}

}  // namespace tolvenar::gui
