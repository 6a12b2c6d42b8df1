// The middle of the narrow call screen: the watched screens one under the
// other over the row of cameras, or the people of the room as a grid of one
// or two columns with the own tile first, each other tile with its menu.
#pragma once

#include "room_screen/screen_state.h"

#include <imgui.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace tolvenar::room_screen {

// The whole middle area, drawn into the rectangle; the context carries out
// what the member menus pick.
void narrow_people_ui(RoomScreenState& state, gui::GuiContext& context, ImVec2 min, ImVec2 max);

// The tiles' order: ascending slots with the own slot first.
std::vector<std::uint16_t> narrow_tile_order(const RoomScreenState& state);

// The host alone with a chat of system lines only.
bool narrow_empty_room(const RoomScreenState& state);

}  // namespace tolvenar::room_screen
