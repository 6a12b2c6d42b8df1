#include "room/member_menu.h"

namespace tolvenar::room {

MemberAction member_menu_ui(const RoomMemberView&, RoomAudio*, MemberMenuFlags) { return MemberAction::None; }

void apply_member_action(RoomScreenState&, gui::GuiContext&, std::uint16_t, MemberAction) {
    // FIXME: the member menu's actions.
}

FriendButtonState member_friend_button_state(const RoomScreenState&, std::uint16_t) {
    return FriendButtonState::CanAsk;
}

void send_friend_request_to_member(RoomScreenState&, std::uint16_t) {
    // FIXME: the member menu's friend request.
}

}  // namespace tolvenar::room
