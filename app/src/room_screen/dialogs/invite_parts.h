// Pieces the room and community invite dialogs share: captions, the code
// card, the friends to invite and the invite's renewal.
#pragma once

#include "gui/fonts.h"

#include "room_screen/invite_rows.h"
#include "room_screen/screen_state.h"

#include <memory>
#include <string_view>

namespace tolvenar::room_screen::dialogs {

// The room this device hosts; none for a guest or before joining.
std::shared_ptr<room::HostedRoom> hosted_room_of(const RoomScreenState& state);

// A fresh room key replaces the hosted room's; the code is published anew
// and the dialog's link follows. False (and nothing changes) unless this
// device hosts.
bool renew_room_invite(RoomScreenState& state);

// 13 px semi-bold in text-2.
void caption(std::string_view text);
// A 1 px line in `line` across the width.
void separator_line();
// The code row in its surface-2 card; true on the code's "Copy".
bool code_card_ui(const CodeStatus& status, float width);

// "Invite friends" and one row per invitable friend, when there is one.
// A friend's "Invite" is enabled only with `enabled` (an invite text
// exists); a click marks them invited and queues one delivery. The title
// and the names are drawn in `caption`: the room's dialog and the
// community's differ in it.
void invite_friends_ui(RoomScreenState& state, std::string_view chip_salt, bool enabled, gui::Family caption);

}  // namespace tolvenar::room_screen::dialogs
