// What one press of Send puts on the room's ordered command channel: the
// typing stop, each prepared picture with its proof, then the text with its
// proof, the items as the host's allowances let them go. Pictures still
// being prepared wait for the next send.
#pragma once

#include "room_screen/screen_state.h"

namespace tolvenar::room_screen::chat {

// A prepared picture waits, or the text holds more than white space.
bool composer_can_send(const RoomScreenState& state);

// Empties the composer of what it sends; while not joined the messages are
// dropped and the composer is emptied all the same.
void send_composed_message(RoomScreenState& state);

}  // namespace tolvenar::room_screen::chat
