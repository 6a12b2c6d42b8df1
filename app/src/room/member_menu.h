// A member's menu (per-person volumes, then actions) and the dispatcher
// that carries out what a row, tile or menu picked.
#pragma once

#include "room/screen_state.h"

#include <cstdint>

namespace tolvenar::room {

// What a row, tile or menu asks for; `None` when nothing was picked.
enum class MemberAction : std::uint8_t {
    OpenCard = 0,
    ToggleWatch = 1,
    EnlargeCamera = 2,
    FriendRequest = 3,
    Report = 4,
    RemoveFromRoom = 5,
    RemoveFromCommunity = 6,
    None = 255,
};

// Where friendship with a member stands.
enum class FriendButtonState : std::uint8_t { CanAsk = 0, TheyAsked = 1, RequestSent = 2, Friends = 3 };

// One byte each, lowest first: watching the member's screen, this device
// hosts, a live camera picture of the member, may remove from the
// community, the friend button state.
using MemberMenuFlags = std::uint64_t;

// Drawn inside the caller's popup; the caller closes it when the result is
// not `None`.
MemberAction member_menu_ui(const RoomMemberView& member, RoomAudio* audio, MemberMenuFlags flags);
void apply_member_action(RoomScreenState& state, gui::GuiContext& context, std::uint16_t slot, MemberAction action);
FriendButtonState member_friend_button_state(const RoomScreenState& state, std::uint16_t slot);
void send_friend_request_to_member(RoomScreenState& state, std::uint16_t slot);

}  // namespace tolvenar::room
