// A display name drawn with its colour style and name font.
#pragma once

#include "decor/shapes.h"

#include <array>
#include <string_view>

namespace tolvenar::decor {

// The six name font families, font id N at index N − 1.
inline constexpr std::array<std::string_view, 6> NAME_FONT_FAMILIES{"nombre-1", "nombre-2", "nombre-3",
                                                                    "nombre-4", "nombre-5", "nombre-6"};

// How one name is decorated: the wearer's two colours, opaque, and the ids.
struct NameLook {
    Rgba c1{0x58, 0x65, 0x8C, 255}, c2{0x26, 0x2C, 0x42, 255};
    std::uint8_t name_style = 0;
    std::uint8_t name_font = 0;
};

// The name font for a row of `size` points: fonts 1..6 in their family at
// the size × the font's factor, any other id the base font.
gui::TextFont name_text_font(std::uint8_t name_font, float size, gui::TextFont base_font);

// Draws the name with its top-left corner at `pos`, cut to `max_width`
// with "…"; returns the width drawn and the base font's row height.
ImVec2 paint_styled_name(Painter& painter, ImVec2 pos, std::string_view text, float size, gui::TextFont base_font,
                         Rgba base_color, const NameLook& look, float t, float max_width);

// The laid-out text eight times around (x, y) at distance d, in one colour.
void paint_text_outline(Painter& painter, float x, float y, gui::TextFont font, std::string_view shown, bool cut,
                        Rgba color, float d);

}  // namespace tolvenar::decor
