// The row above the composer that says who is writing, led by three dots
// that light up in turn on the toolkit's clock.
#pragma once

#include "room_screen/screen_state.h"
#include "theme/theme_colors.h"

#include <optional>
#include <string>
#include <vector>

namespace tolvenar::room_screen::chat {

inline constexpr float TYPING_ROW_HEIGHT = 18;

// Who types in the room chat now, earliest first (stale notices retired).
std::vector<std::string> typing_member_names(RoomScreenState& state);
// None for nobody; one or two names; "Several people are typing…" for more.
std::optional<std::string> typing_line_text(const std::vector<std::string>& names);
// The dot that is lit at a toolkit time: one step every 0.4 s, left to right.
int typing_lit_dot(double seconds);
// Dot k in `color`, or in the colour at 35 % for a dot that is not lit.
theme::Rgba typing_dot_color(theme::Rgba color, int dot, int lit);
// The 18 px row at full width, always reserved so the composer never moves;
// with nobody typing it draws nothing and asks for no repaint.
void typing_indicator_ui(const std::vector<std::string>& names);

}  // namespace tolvenar::room_screen::chat
