// The window icon, drawn in code: a rounded square with three bars.
#pragma once

#include "gui/gui_shell.h"

#include <cstdint>

namespace tolvenar::shell {

inline constexpr std::uint8_t ICON_START_COLOR[3] = {61, 214, 140};

// 64 × 64 RGBA, row by row.
gui::Picture window_icon(std::uint8_t red, std::uint8_t green, std::uint8_t blue);

}  // namespace tolvenar::shell
