// The room's side of incoming room connections: admission permits and one
// task per connection, and the merge of two endpoints' connection channels.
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
inline constexpr std::string_view BUSY_REASON = "ocupado";

// Starts one admission task per connection until the channel is closed
// and empty. The admissions are not part of the caller's task set: a
// member's connection outlives the room's own tasks until it winds down.
asio::awaitable<void> incoming_connection_task(net::RoomConnectionReceiver connections, RoomInputSender input,
                                               SharedRoomKey room_key, SharedRoomKey resume_key);

// Forwards from both inputs, the one looked at first chosen at random each
// round so neither starves; an input that closes is no longer watched. Ends
// once both inputs are closed, or when the output is gone (dropping the
// connection in hand).
asio::awaitable<void> merge_room_connections(net::RoomConnectionReceiver first, net::RoomConnectionReceiver second,
                                             net::RoomConnectionSender output);

}  // namespace tolvenar::room
