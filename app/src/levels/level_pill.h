// The level pill painted next to names: a small hexagon in the colours of
// the level's band with the level number set into it.
#pragma once

#include "gui/fonts.h"
#include "theme/theme_colors.h"

#include <imgui.h>

#include <array>
#include <cstdint>
#include <string_view>

namespace tolvenar::levels {

struct BandColors {
    theme::Rgba main, light, dark;  // opaque
};

// Bands 0 to 9 (levels 1–99, 100–199, … 900–999), then the gold of 1,000 and up.
extern const std::array<BandColors, 11> LEVEL_BAND_COLORS;
std::size_t level_band(std::uint32_t level);

// Red, green and blue of a towards b by t, to the nearest integer (halves
// away from zero), clamped; opaque.
theme::Rgba mix_color(theme::Rgba a, theme::Rgba b, float t);

// The ink box (the union of the painted glyph rectangles) of a text in a
// font; the layout box when no glyph paints.
struct InkBox {
    ImVec2 min{0, 0}, max{0, 0};
    float width() const { return max.x - min.x; }
    float height() const { return max.y - min.y; }
};
InkBox ink_box(gui::FontId font, std::string_view text);

// The tight size of the level number in the "nivel" family at 9.92.
ImVec2 measure_level_text(std::uint32_t level);

// Paints the number so that its ink fills box_width × box_height (its font
// size kept within 4..400) and is centred on the point.
void paint_level_number(ImDrawList* draw, ImVec2 centre, std::string_view text, float box_width, float box_height,
                        theme::Rgba color);

// The pill with its left edge at x and its centre line at y; 16 high.
// Answers its rectangle.
struct PillRect {
    ImVec2 min, max;
};
PillRect paint_level_badge(ImDrawList* draw, float x, float y, std::uint32_t level);

}  // namespace tolvenar::levels
