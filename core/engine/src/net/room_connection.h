// Room connections handed from an endpoint's accept loop to the room hosted
// on that endpoint.
#pragma once

#include <cstddef>
#include <string>
#include <utility>

#include <asio/awaitable.hpp>

#include "quic/endpoint.h"
#include "task/channel.h"

namespace tolvenar::net {

// An open connection to a peer with its agreed protocol identifier and the
// peer's authenticated key.
using PeerConnection = p2p::Connection;

// One accepted connection that agreed a room protocol.
struct IncomingRoomConnection {
    PeerConnection connection;
    std::string alpn;
    p2p::EndpointId remote_id{};
};

inline constexpr std::size_t INCOMING_CONNECTION_CAPACITY = 16;

using RoomConnectionSender = task::Sender<IncomingRoomConnection>;
using RoomConnectionReceiver = task::Receiver<IncomingRoomConnection>;

inline std::pair<RoomConnectionSender, RoomConnectionReceiver> new_incoming_connection_channel() {
    return task::make_channel<IncomingRoomConnection>(INCOMING_CONNECTION_CAPACITY);
}

// Forwards from both inputs, the one looked at first chosen at random each
// round so neither starves; an input that closes is no longer watched. Ends
// once both inputs are closed, or when the output is gone (dropping the
// connection in hand).
asio::awaitable<void> merge_room_connections(RoomConnectionReceiver first, RoomConnectionReceiver second,
                                             RoomConnectionSender output);

}  // namespace tolvenar::net
