// One row of a popup menu: a glyph and a label in one colour, with a hover
// highlight, 34 high across the available width.
#pragma once

#include "theme/theme_colors.h"

#include <string>
#include <string_view>

namespace tolvenar::widgets {

// True on a primary click. A disabled row is drawn the same but takes no
// click and shows no highlight. The row's id is its label's within the
// current id scope.
bool menu_item_row(std::string_view icon, std::string_view label, theme::Slot color, bool enabled = true);
// The same in a colour of its own (a community role's).
bool menu_item_row(std::string_view icon, std::string_view label, theme::Rgba color, bool enabled = true);

// A playback gain of 0..2 under its label, with the gain as a whole
// percentage at the right ("100 %"); true when the slider changed it.
bool volume_slider_row(std::string_view id, std::string_view label, float& gain, float width);
// "150 %" for 1.5.
std::string gain_percent_text(float gain);

}  // namespace tolvenar::widgets
