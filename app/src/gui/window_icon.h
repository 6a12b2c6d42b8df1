// The program's icon, drawn in code: a rounded square with three bars. The
// window shows it, and the notification area is offered it.
#pragma once

#include "gui/gui_shell.h"

#include <cstdint>

namespace tolvenar::gui {

inline constexpr std::uint8_t ICON_START_COLOR[3] = {61, 214, 140};

// size × size RGBA (64 unless asked otherwise), row by row; the bars in the
// given colour.
Picture window_icon(std::uint8_t red, std::uint8_t green, std::uint8_t blue, int size = 64);

}  // namespace tolvenar::gui
