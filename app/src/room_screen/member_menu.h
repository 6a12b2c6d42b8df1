// What the user can do to another person in a call: the member menu of a
// row or tile (per-person volumes, then actions), the dispatcher that
// carries out what a row, tile or menu picked, and the friend button of a
// member with what asking or accepting does.
#pragma once

#include "room_screen/screen_state.h"
#include "settings_store/stored.h"

#include <cstdint>
#include <optional>
#include <utility>

namespace tolvenar::room_screen {

// What a row, tile or menu asks for; `None` when nothing was picked.
enum class MemberAction : std::uint8_t {
    OpenCard = 0,
    ToggleWatch = 1,    // watch the member's screen, or stop
    EnlargeCamera = 2,
    FriendRequest = 3,  // send or accept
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
struct MemberMenuFacts {
    bool watching = false;
    bool hosting = false;  // offers "Remove from the room"
    bool camera = false;   // offers "Enlarge their camera"
    bool may_remove_from_community = false;
    FriendButtonState friend_button = FriendButtonState::CanAsk;
    bool operator==(const MemberMenuFacts&) const = default;
};
MemberMenuFlags pack_member_menu_flags(const MemberMenuFacts& facts);
MemberMenuFacts unpack_member_menu_flags(MemberMenuFlags flags);
// The flags of a member's menu as the room stands.
MemberMenuFlags member_menu_flags(const RoomScreenState& state, std::uint16_t slot);
// Whether the user may remove the member from the room's community: a
// verified member who is not the user nor the founder, and the viewer owns
// the community or may remove members who are not moderators.
bool may_remove_from_community(const RoomScreenState& state, std::uint16_t slot);

// Drawn inside the caller's popup: the member's playback volumes (the
// sliders edit the member's gains; each change goes to the audio engine),
// then the actions. The caller closes its popup when the result is not
// `None`.
MemberAction member_menu_ui(RoomMemberView& member, RoomAudio* audio, MemberMenuFlags flags);

// Carries out an action on a member, after the list that picked it.
void apply_member_action(RoomScreenState& state, gui::GuiContext& context, std::uint16_t slot, MemberAction action);

// The member's recognised friend identity and its state; none when the
// member is not recognised or the identity is not in the friend list.
std::optional<std::pair<UserId, settings_store::FriendState>> member_friend_identity(const RoomScreenState& state,
                                                                               std::uint16_t slot);
FriendButtonState member_friend_button_state(const RoomScreenState& state, std::uint16_t slot);
// Asks the member for friendship, or accepts the request they sent.
void send_friend_request_to_member(RoomScreenState& state, std::uint16_t slot);

}  // namespace tolvenar::room_screen
