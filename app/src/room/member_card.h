// A member's profile card, opened from a row, tile or menu, placed inside
// the window and closed by Escape, a press outside or a card button.
#pragma once

#include "room/screen_state.h"

namespace tolvenar::room {

// Draws the open card, if any, and carries out what it returns.
void room_member_card_ui(RoomScreenState& state, gui::GuiContext& context);

}  // namespace tolvenar::room
