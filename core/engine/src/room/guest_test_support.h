// For tests only: a minimal room guest on a real endpoint (greeting with
// the authentication code, reading the host's answers) and the accept loop
// that hands a host endpoint's connections to a room.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "net/room_connection.h"
#include "net/test_support.h"
#include "protocol/connection_binding.h"
#include "protocol/room_auth.h"
#include "room/admission.h"

namespace tolvenar::room::testing {

// Hands every connection the endpoint accepts to the room, as the
// connection server would.
inline asio::awaitable<void> accept_into(net::NetEndpoint endpoint, net::RoomConnectionSender connections) {
    for (;;) {
        auto accepted = co_await endpoint->accept();
        if (!accepted) co_return;
        p2p::Connection connection = accepted.release_value();
        net::IncomingRoomConnection incoming{connection, connection.alpn(), connection.remote_id()};
        (void)connections.try_send(std::move(incoming));
    }
}

inline SharedRoomKey key_cell(std::uint8_t fill) {
    auto cell = std::make_shared<SharedSecret>();
    for (auto& byte : cell->key.mutable_bytes()) byte = fill;
    return cell;
}


// A minimal guest: its connection and room stream.
struct Guest {
    net::NetEndpoint endpoint;
    std::optional<p2p::Connection> connection;
    std::optional<p2p::BiStream> stream;
};

// Dials the host from `own`, or from a new endpoint when none is given.
inline asio::awaitable<std::optional<Guest>> connect_guest(net::NetEndpoint host, const char* alpn = "tolvenar/3.14",
                                                           net::NetEndpoint own = nullptr) {
    Guest guest;
    if (own) {
        guest.endpoint = own;
    } else {
        net::NetEndpoint made = co_await net::testing::room_endpoint();
        guest.endpoint = made;
    }
    if (!guest.endpoint) co_return std::nullopt;
    p2p::EndpointAddr target = net::testing::loopback_addr(*host);
    std::string protocol = alpn;
    auto dialled = co_await guest.endpoint->connect(std::move(target), std::move(protocol));
    if (!dialled) co_return std::nullopt;
    guest.connection = dialled.release_value();
    auto opened = co_await guest.connection->open_bi();
    if (!opened) co_return std::nullopt;
    guest.stream.emplace(opened.release_value());
    co_return guest;
}

inline protocol::RoomAuthCode auth_code(const Guest& guest, const SharedRoomKey& key) {
    const p2p::Connection& connection = *guest.connection;
    auto binding = protocol::export_auth_binding([&connection](std::string_view label, std::span<std::uint8_t> out) {
        return connection.export_keying_material(label, out).has_value();
    });
    if (!binding) {
        ADD_FAILURE() << "no binding";
        return {};
    }
    return protocol::room_auth_mac(key->key.bytes(), binding->bytes());
}

inline wire::GuestMessage hello(const protocol::RoomAuthCode& code, std::uint16_t scheme = 2) {
    return wire::guest::Hello{scheme, code, wire::Profile{"Ana", std::nullopt}};
}

inline wire::GuestMessage resume(const protocol::RoomAuthCode& code, std::uint16_t slot) {
    return wire::guest::Resume{2, code, slot, wire::Profile{"Ana", std::nullopt}, wire::VoiceState{true, false}};
}

// Callers name the message first: g++ 12 destroys a temporary built inside
// a co_await expression twice.
inline asio::awaitable<bool> send(Guest& guest, wire::GuestMessage message) {
    auto written = co_await wire::write_guest_message(guest.stream->send, message);
    co_return written.has_value();
}

// Ends an endpoint and its connections while the runtime still runs, so
// that nothing of it is left for the runtime's shutdown.
inline asio::awaitable<void> shut(net::NetEndpoint endpoint) {
    if (endpoint) endpoint->close();
    co_return;
}

inline asio::awaitable<std::optional<wire::HostMessage>> receive(Guest& guest) {
    return net::testing::read_host(guest.stream->recv);
}


}  // namespace tolvenar::room::testing
