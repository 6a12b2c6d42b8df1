// Helpers for the peer-server tests: endpoints that accept the room, update
// and file protocols on 127.0.0.1, and a served endpoint with its loop.
#pragma once

#include <asio/this_coro.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "net/room_connection.h"
#include "net/test_support.h"
#include "serve/accept_loop.h"
#include "serve/limits.h"
#include "task/task.h"
#include "transfer/download.h"

namespace tolvenar::serve::testing {

// A transfer token of one repeated byte.
inline transfer::Token token_of(std::uint8_t fill) {
    transfer::Token token;
    token.fill(fill);
    return token;
}

// An endpoint with every room identifier and the two transfer protocols,
// whose attempts wait for its accept loop as the program's do.
inline asio::awaitable<net::NetEndpoint> serving_endpoint() {
    p2p::EndpointBuilder builder;
    builder.set_alpns(std::vector<std::string>(net::ROOM_ALPNS.begin(), net::ROOM_ALPNS.end()));
    builder.set_alpn_precedence(p2p::AlpnPrecedence::Server);
    builder.gate_incoming();
    auto configured = net::relay_options(std::move(builder), net::testing::no_relay());
    if (!configured) {
        ADD_FAILURE() << "relay_options: " << to_text(configured.error());
        co_return nullptr;
    }
    auto bound = co_await configured->bind(co_await asio::this_coro::executor);
    if (!bound) {
        ADD_FAILURE() << "bind: " << bound.error().text;
        co_return nullptr;
    }
    co_return bound.release_value();
}

// A server endpoint running its accept loop, and a client endpoint.
struct Served {
    net::NetEndpoint server;
    net::NetEndpoint client;
    std::optional<net::RoomConnectionReceiver> rooms;
    std::optional<task::TaskSet> tasks;

    p2p::EndpointAddr server_addr() const { return net::testing::loopback_addr(*server); }

    asio::awaitable<Result<p2p::Connection, p2p::ConnectionError>> dial(std::string alpn) {
        co_return co_await client->connect(server_addr(), std::move(alpn));
    }
};

inline asio::awaitable<std::optional<Served>> start_served(ReleaseSource releases = {}) {
    Served served;
    served.server = co_await serving_endpoint();
    served.client = co_await serving_endpoint();
    if (!served.server || !served.client) co_return std::nullopt;
    auto [tx, rx] = net::new_incoming_connection_channel();
    served.rooms.emplace(std::move(rx));
    served.tasks.emplace(co_await asio::this_coro::executor);
    served.tasks->spawn(accept_connections(served.server, std::move(tx), std::move(releases)));
    co_return served;
}

inline bool closed_with(const p2p::ConnectionError& why, std::uint64_t code, const std::string& reason) {
    return why == p2p::ConnectionError{p2p::ConnectionError::Kind::ApplicationClosed, code, reason};
}

// Why the connection ended, once it has.
inline asio::awaitable<p2p::ConnectionError> closed(p2p::Connection connection) {
    co_return co_await connection.closed();
}

struct Received {
    std::vector<std::uint8_t> bytes;
    bool clean_end = false;  // the stream ended, rather than failing
};

// Reads until the stream ends or fails, counting what has arrived.
inline asio::awaitable<Received> read_to_end(p2p::QuicRecvStream& stream, std::atomic<std::size_t>* count = nullptr) {
    Received received;
    std::vector<std::uint8_t> buffer(65536);
    for (;;) {
        auto got = co_await stream.read_some(buffer);
        if (!got) co_return received;
        if (*got == 0) {
            received.clean_end = true;
            co_return received;
        }
        received.bytes.insert(received.bytes.end(), buffer.begin(), buffer.begin() + *got);
        if (count) *count = received.bytes.size();
    }
}

struct Exchange {
    p2p::Connection connection;
    p2p::BiStream stream;
};

// Dials with `alpn`, opens the stream and sends `first`.
inline asio::awaitable<std::optional<Exchange>> start_exchange(Served& served, std::string alpn,
                                                              std::vector<std::uint8_t> first, bool finish = false) {
    auto dialled = co_await served.dial(std::move(alpn));
    if (!dialled) co_return std::nullopt;
    auto opened = co_await dialled->open_bi();
    if (!opened) co_return std::nullopt;
    Exchange exchange{dialled.release_value(), opened.release_value()};
    if (!first.empty()) {
        const auto written = co_await exchange.stream.send.write_all(first);
        if (!written) co_return std::nullopt;
    }
    if (finish) {
        const auto finished = co_await exchange.stream.send.finish();
        if (!finished) co_return std::nullopt;
    }
    co_return exchange;
}

}  // namespace tolvenar::serve::testing
