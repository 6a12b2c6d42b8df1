// Checks shared by the relay path tests: which path a connection has
// selected, and data that must get across it.
#pragma once

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "quic/endpoint.h"
#include "quic/test_support.h"

namespace tolvenar::p2p::testing {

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

}  // namespace tolvenar::p2p::testing
