// The program's own buttons: text buttons in five colour sets, square icon
// buttons with a hover text, and the dialog header with its close button.
#pragma once

#include "widgets/interaction.h"

#include <optional>
#include <string>

namespace tolvenar::widgets {

struct TextButton {
    std::optional<float> min_width;
    std::string text;              // already translated
    std::optional<std::string> icon;  // one glyph of the icon font before the label
    float height = 36;
    float font_size = 14;
    bool enabled = true;           // false: grey, no click
    bool busy = false;             // a spinner replaces the icon, no click
    std::uint8_t kind = 0;         // 0 primary, 1 secondary, 2 ghost, 3 danger, 4 danger-soft
    std::uint8_t corner_radius = 10;
};

// Three quarters of a circle turning once a second (a busy button's, a
// row that waits); keeps the frames coming while it shows.
void paint_spinner(ImDrawList* draw, ImVec2 centre, theme::Rgba color, float radius = 6);

// The fills and label colour of a text button.
struct ButtonColors {
    theme::Rgba base, hovered, pressed, label;
    bool border = false;  // the 1.0 `line` border of a disabled or busy button
};
ButtonColors text_button_colors(std::uint8_t kind, bool enabled, bool busy);
// Horizontal padding: 48 from a height of 50, else 28.
float text_button_padding(float height);

// The width the button takes: its label, icon or spinner and padding.
float text_button_width(const TextButton& button);

// The button's id is its label's within the current id scope: buttons with
// the same label in one window need their own PushID.
Response text_button(const TextButton& button);

struct IconButtonColors {
    theme::Rgba base, hovered, glyph, glyph_hovered;
};
IconButtonColors styled_button_colors(std::uint8_t kind);
// clamp(side × 0.44, 15, 21).
float styled_button_glyph_size(float side);

// A side × side square with a glyph; the hover text when not empty.
// Kinds: 0 neutral, 1 ghost, 2 danger-soft, 3 accent-soft, 4 accent-tinted.
Response styled_button(std::string_view id, const char* glyph, std::string_view tooltip, std::uint8_t kind, float side);

// The title on the left and a close button on the right, across the whole
// width and 36 high; true when the close button was clicked (the Escape key
// is the caller's). The plain form adds 4 of space after it.
bool dialog_title_bar(std::string_view title);
bool dialog_title_bar_tight(std::string_view title);

}  // namespace tolvenar::widgets
