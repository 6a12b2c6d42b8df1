// The narrow call screen's stage: watched screens stacked, or the people
// as a one- or two-column grid.
#pragma once

#include "room/screen_state.h"

#include <imgui.h>

namespace tolvenar::room {

void narrow_people_ui(RoomScreenState& state, gui::GuiContext& context, ImVec2 min, ImVec2 max);

}  // namespace tolvenar::room
