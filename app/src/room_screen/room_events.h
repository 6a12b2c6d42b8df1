// Applies one host event to the room screen's state: members, chat,
// pictures, friends, watched screens, remote control and the per-member
// verification maps. Only the frame driver calls it, once per event, in
// arrival order.
#pragma once

#include "room_screen/screen_state.h"

#include <cstdint>
#include <optional>

namespace tolvenar::room_screen {

// Leave (with the text) only for Kicked and RoomClosed.
std::optional<LeaveRequest> handle_room_event(RoomScreenState& state, wire::HostMessage event);

// The unread count and the message cue for a chat entry that just arrived.
void note_incoming_chat(RoomScreenState& state, std::uint16_t author);

// The local time of an arrival as "%H:%M".
std::string arrival_time(RoomScreenState& state);

}  // namespace tolvenar::room_screen
