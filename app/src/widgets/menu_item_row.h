// One row of a popup menu: an icon and a label with a hover highlight.
#pragma once

#include "theme/theme_colors.h"

#include <string_view>

namespace tolvenar::widgets {

// True when the row was clicked.
bool menu_item_row(std::string_view icon, std::string_view label, theme::Slot color);

}  // namespace tolvenar::widgets
