// The middle of the narrow call screen: the watched screens one under the
// other over the row of cameras, or the people of the room as a grid of one
// or two columns with the own tile first, each other tile with its menu.
#pragma once

#include "room/screen_state.h"

#include <imgui.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace tolvenar::room {

// The whole middle area, drawn into the rectangle; the context carries out
// what the member menus pick.
void narrow_people_ui(RoomScreenState& state, gui::GuiContext& context, ImVec2 min, ImVec2 max);

// Whether the viewer may remove the member from the community: never
// oneself, outside a channel room, an unverified member or the founder;
// the owner anyone else; a remover anyone who is not a moderator.
bool may_remove_from_community(const RoomScreenState& state, std::uint16_t slot);

// The member menu's flags for a tile of the narrow grid.
std::uint64_t narrow_member_menu_flags(const RoomScreenState& state, std::uint16_t slot);

// The tiles' order: ascending slots with the own slot first.
std::vector<std::uint16_t> narrow_tile_order(const RoomScreenState& state);

// The host alone with a chat of system lines only.
bool narrow_empty_room(const RoomScreenState& state);

}  // namespace tolvenar::room
