// The call's modal layers, drawn in a fixed order, each open while its
// field of the room state says so.
#pragma once

#include "room/screen_state.h"

namespace tolvenar::room {

void room_dialogs_ui(RoomScreenState& state, gui::GuiContext& context);

}  // namespace tolvenar::room
