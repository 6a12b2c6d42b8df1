// The accept loop of a room endpoint: every incoming attempt is served in a
// task of its own, at most HANDSHAKE_PERMITS handshakes at a time.
#pragma once

#include <asio/awaitable.hpp>

#include "net/endpoint.h"
#include "net/room_connection.h"
#include "serve/release_server.h"

namespace tolvenar::serve {

// Runs until the endpoint closes; the room-connection channel closes once
// this loop and every connection it serves have let go of their senders.
asio::awaitable<void> accept_connections(net::NetEndpoint endpoint, net::RoomConnectionSender rooms,
                                         ReleaseSource releases = {});

}  // namespace tolvenar::serve
