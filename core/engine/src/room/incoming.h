// The room's side of incoming room connections: admission permits and one
// task per connection.
#pragma once

#include <asio/awaitable.hpp>

#include <cstddef>

#include "net/room_connection.h"
#include "room/admission.h"
#include "room/records.h"

namespace tolvenar::room {

// Admissions in progress at once; a further connection is closed with
// code 1 and "ocupado".
inline constexpr std::size_t ADMISSION_PERMITS = 8;

// Starts one admission task per connection until the channel is closed
// and empty. The admissions are not part of the caller's task set: a
// member's connection outlives the room's own tasks until it winds down.
asio::awaitable<void> incoming_connection_task(net::RoomConnectionReceiver connections, RoomInputSender input,
                                               SharedRoomKey room_key, SharedRoomKey resume_key);

}  // namespace tolvenar::room
