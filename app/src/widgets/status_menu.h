// The availability menu: Available, Away and Do not disturb with their
// colours and descriptions, opened from a control (the profile card's
// status selector, the home screen's greeting row).
#pragma once

#include "settings_store/stored.h"
#include "theme/theme_colors.h"
#include "widgets/interaction.h"

#include <optional>
#include <string_view>

namespace tolvenar::widgets {

using settings_store::Availability;

// The colour and the name of an availability: online, warning or danger.
theme::Slot availability_color(Availability availability);
std::string_view availability_name(Availability availability);  // translated

// Whether the menu opened from that control is open.
bool status_menu_open(const Response& opener);

// Toggles on a click of the opener; opens 4 below it with its right edge on
// the opener's, or 4 above it where there is no room below, as wide as the
// smaller of `width` and the larger of the opener's width and 260. Answers
// the row chosen with a primary click this frame; any click closes it.
std::optional<Availability> status_menu(const Response& opener, Availability current, float width);

}  // namespace tolvenar::widgets
