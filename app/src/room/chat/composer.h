// The chat composer: the text field with its limit and keyboard rules, the
// reply and the pictures waiting to go, and the typing notices.
#pragma once

#include "gui/gui_shell.h"
#include "room/screen_state.h"

namespace tolvenar::room {

// Draws the composer at the current layout position and does everything it
// asks for (sending, typing notices, paste).
void chat_composer_ui(RoomScreenState& state, gui::GuiFrame& frame);

}  // namespace tolvenar::room
