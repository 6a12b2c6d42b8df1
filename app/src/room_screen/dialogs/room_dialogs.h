// The room's modal dialogs, drawn once a frame in a fixed order over the
// room screen, then the in-room request prompts and the remote-control
// consent card. A dialog is open exactly while its state field says so.
#pragma once

#include "gui/gui_context.h"
#include "room_screen/screen_state.h"

namespace tolvenar::room_screen {

void room_dialogs_ui(RoomScreenState& state, gui::GuiContext& context);
// Over the focused view only the request prompts are drawn; the dialogs
// and the consent card wait, and finished pickers and scans are still taken.
void room_focused_layers_ui(RoomScreenState& state, gui::GuiContext& context);

}  // namespace tolvenar::room_screen
