// Friends recognise each other in a room without showing who they are:
// each member announces a salted keyed tag of its identity, and each
// client tests the tags it receives against its own friends. A stranger
// learns nothing from a tag.
#pragma once

#include "room_screen/screen_state.h"

#include <array>
#include <cstdint>
#include <span>

namespace tolvenar::room_screen {

// keyed-hash(derive-key(context, salt), user id).
std::array<std::uint8_t, 32> friend_tag(std::span<const std::uint8_t, 16> salt, const UserId& user);

// Sends the own tag, with a fresh salt, once per host.
void announce_friend_tag(RoomScreenState& state);
// Rebuilds the recognised members from the stored tags and the friends
// copy; a newly recognised friend gets the volumes kept for them while
// both of its gains are still untouched. Run when a tag arrives or the
// friends copy changed, never per frame.
void recognize_friend_tags(RoomScreenState& state);

}  // namespace tolvenar::room_screen
