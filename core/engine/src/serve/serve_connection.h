// Every incoming connection of a room endpoint passes here first: room
// connections go on to the hosted room, update and file transfers are
// served on the spot under the accept loop's permits.
#pragma once

#include <asio/awaitable.hpp>

#include "net/room_connection.h"
#include "quic/endpoint.h"
#include "serve/release_server.h"
#include "task/sync.h"

namespace tolvenar::serve {

// What one accept loop shares with the connections it serves.
struct ServeContext {
    task::Semaphore service_permits;
    net::RoomConnectionSender rooms;
    ReleaseSource releases;  // the process's ReleaseSlot unless a test says otherwise
};

// Reads the process-wide ReleaseSlot.
ReleaseSource slot_releases();

// Completes the handshake of one incoming attempt within HANDSHAKE_TIMEOUT,
// gives the handshake permit back, then serves it as serve_accepted does.
// A failed or late handshake just drops the attempt.
asio::awaitable<void> serve_connection(p2p::Incoming attempt, task::Permit handshake, ServeContext context);

// Dispatches a connection whose handshake is complete by its agreed
// protocol identifier, then serves or hands it over; ends the connection
// itself except when a room takes it.
asio::awaitable<void> serve_accepted(p2p::Connection connection, ServeContext context);

}  // namespace tolvenar::serve
