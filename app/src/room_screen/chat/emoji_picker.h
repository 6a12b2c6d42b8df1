// The chat composers' emoji popup: a fixed grid of 72 emoji attached to the
// emoji button. Its open state lives in the toolkit under the button's id.
#pragma once

#include "widgets/interaction.h"

#include <optional>
#include <string>

namespace tolvenar::room_screen::chat {

inline constexpr float EMOJI_CELL = 34;

// Called right after the emoji button is drawn: a click on the button
// toggles the popup, a click outside or Escape closes it, and a click on an
// emoji returns it (the popup stays open for the next one).
std::optional<std::string> emoji_picker_ui(const widgets::Response& button);

}  // namespace tolvenar::room_screen::chat
