// Checks shared by the relay path tests: which path a connection has
// selected, and data that must get across it.
#pragma once

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "quic/endpoint.h"
#include "quic/test_support.h"

namespace tolvenar::relay::testing {

// The endpoint tests of relay paths speak in the endpoint's own names.
using namespace p2p;
using namespace p2p::testing;

inline bool relayed(const Connection& connection) {
    const ConnectionStats stats = connection.stats();
    return stats.selected && stats.paths[*stats.selected].relayed;
}

inline std::optional<PathStats> selected_path(const Connection& connection) {
    const ConnectionStats stats = connection.stats();
    if (!stats.selected) return std::nullopt;
    return stats.paths[*stats.selected];
}

inline asio::awaitable<void> pause(std::chrono::milliseconds how_long) {
    asio::steady_timer timer(co_await asio::this_coro::executor, how_long);
    co_await timer.async_wait(asio::use_awaitable);
}

// Waits, a little at a time, until `done` holds; false if it still does not
// after `guard` (a guard against hanging, not a time to assert on).
template <class F>
asio::awaitable<bool> eventually(const F& done, std::chrono::seconds guard = std::chrono::seconds(30)) {
    const auto until = std::chrono::steady_clock::now() + guard;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) co_return false;
        co_await pause(std::chrono::milliseconds(100));
    }
    co_return true;
}

// Writes `text` on one side of an open stream and reads it on the other.
inline asio::awaitable<bool> crosses(QuicSendStream& from, QuicRecvStream& to, const std::string& text) {
    auto written = co_await from.write_all(bytes_of(text));
    if (!written) co_return false;
    std::vector<std::uint8_t> got(text.size());
    auto read = co_await to.read_exact(got);
    co_return read.has_value() && std::string(got.begin(), got.end()) == text;
}

// One datagram across, sent again until a copy arrives, since datagrams may
// be lost; earlier datagrams still waiting are passed over.
inline asio::awaitable<bool> datagram_crosses(Connection& from, Connection& to, const std::string& text) {
    using namespace asio::experimental::awaitable_operators;
    const std::vector<std::uint8_t> payload(text.begin(), text.end());
    auto receive = [&]() -> asio::awaitable<bool> {
        for (;;) {
            auto datagram = co_await to.read_datagram();
            if (!datagram) co_return false;
            if (*datagram == payload) co_return true;
        }
    };
    auto keep_sending = [&]() -> asio::awaitable<void> {
        for (int i = 0; i < 300; ++i) {
            (void)from.send_datagram(payload);
            co_await pause(std::chrono::milliseconds(100));
        }
    };
    auto first = co_await (receive() || keep_sending());
    co_return first.index() == 0 && std::get<0>(first);
}

// An endpoint homed on the relay at `url`, returned once the relay has
// welcomed it (so that its address carries the relay).
inline asio::awaitable<NetEndpointPtr> relay_endpoint(const std::string& url, bool hide_ip) {
    auto executor = co_await asio::this_coro::executor;
    EndpointBuilder builder = loopback_builder();
    builder.set_relay_mode(RelayMode{RelayModeKind::Custom, url});
    if (hide_ip) builder.clear_ip_transports();
    auto bound = co_await builder.bind(executor);
    if (!bound) throw std::runtime_error("bind failed: " + bound.error().text);
    auto endpoint = bound.release_value();
    while (endpoint->addr().relay_urls.empty()) {
        const bool changed = co_await endpoint->wait_addr_change(endpoint->addr());
        if (!changed) throw std::runtime_error("endpoint closed");
    }
    co_return endpoint;
}

// "hola" over a new stream from one end to the other.
inline asio::awaitable<void> expect_echo(Connection& from, Connection& to) {
    auto opened = co_await from.open_bi();
    CO_ASSERT(opened.has_value());
    CO_ASSERT((co_await opened->send.write_all(bytes_of("hola"))).has_value());
    CO_ASSERT((co_await opened->send.finish()).has_value());
    auto accepted = co_await to.accept_bi();
    CO_ASSERT(accepted.has_value());
    std::array<std::uint8_t, 4> got{};
    CO_ASSERT((co_await accepted->recv.read_exact(got)).has_value());
    EXPECT_EQ(std::string(got.begin(), got.end()), "hola");
}

}  // namespace tolvenar::relay::testing
