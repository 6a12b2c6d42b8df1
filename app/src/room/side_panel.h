// The call screen's side panel: the room or community heading, code and
// privacy, the invite button and the people in the room.
#pragma once

#include "room/screen_state.h"

namespace tolvenar::room {

// Fills `invite_text`, which opens the invite dialog; nothing when there is
// no invite to show.
void open_invite_dialog(RoomScreenState& state);

}  // namespace tolvenar::room
