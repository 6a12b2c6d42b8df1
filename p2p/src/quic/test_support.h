// Helpers for the endpoint's tests: run a coroutine to its end on a fresh
// io_context, and make endpoint pairs on 127.0.0.1.
#pragma once

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "quic/endpoint.h"

// gtest's ASSERT_* return from the function, which a coroutine cannot do.
#define CO_ASSERT(condition)                                 \
    if (!(condition)) {                                      \
        ADD_FAILURE() << "assertion failed: " #condition;    \
        co_return;                                           \
    } else                                                   \
        (void)0

namespace tolvenar::p2p::testing {

// Runs `body` to completion. A guard stops a test that hangs, so that it
// fails instead of blocking the suite.
template <class F>
void run(F body, std::chrono::seconds guard = std::chrono::seconds(60)) {
    asio::io_context context;
    bool finished = false;
    std::exception_ptr failure;
    asio::co_spawn(context, std::move(body), [&](std::exception_ptr e) {
        failure = e;
        finished = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + guard;
    while (!finished && std::chrono::steady_clock::now() < deadline) {
        context.run_one_for(std::chrono::milliseconds(100));
    }
    // Let the endpoints dropped at the end shut down cleanly.
    context.run_for(std::chrono::milliseconds(200));
    ASSERT_TRUE(finished) << "test did not finish in time";
    if (failure) std::rethrow_exception(failure);
}

// A user-space UDP relay between a client and one server: it can drop a
// share of the packets, or all of them, to play a lossy or vanished path.
class UdpRelay {
public:
    UdpRelay(asio::any_io_executor executor, UdpAddress target) : m_state(std::make_shared<State>(executor, target)) {
        asio::co_spawn(executor, forward_up(m_state), [](std::exception_ptr) {});
        asio::co_spawn(executor, forward_down(m_state), [](std::exception_ptr) {});
    }
    ~UdpRelay() {
        std::error_code ec;
        m_state->front.close(ec);
        m_state->back.close(ec);
    }
    UdpAddress address() const { return m_state->front.local_endpoint(); }
    void set_blackhole(bool on) { m_state->blackhole = on; }
    void set_drop_percent(unsigned percent) { m_state->drop_percent = percent; }
    // Packets that reached the relay from the client, dropped ones too.
    std::size_t packets_from_client() const { return m_state->from_client; }

private:
    // Shared with the forwarding coroutines: a receive that completes as the
    // relay goes still finds its state.
    struct State {
        State(asio::any_io_executor executor, UdpAddress to)
            : front(executor, UdpAddress(asio::ip::make_address("127.0.0.1"), 0)),
              back(executor, UdpAddress(asio::ip::make_address("127.0.0.1"), 0)),
              target(to) {}
        bool dropped() {
            if (blackhole) return true;
            seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
            return (seed >> 33) % 100 < drop_percent;
        }
        asio::ip::udp::socket front;
        asio::ip::udp::socket back;
        UdpAddress target;
        UdpAddress client;
        bool blackhole = false;
        unsigned drop_percent = 0;
        std::size_t from_client = 0;
        std::uint64_t seed = 12345;
    };
    static asio::awaitable<void> forward_up(std::shared_ptr<State> state) {
        std::vector<std::uint8_t> buf(65536);
        for (;;) {
            UdpAddress from;
            const std::size_t n = co_await state->front.async_receive_from(asio::buffer(buf), from, asio::use_awaitable);
            state->client = from;
            ++state->from_client;
            std::error_code ec;
            if (!state->dropped()) state->back.send_to(asio::buffer(buf.data(), n), state->target, 0, ec);
        }
    }
    static asio::awaitable<void> forward_down(std::shared_ptr<State> state) {
        std::vector<std::uint8_t> buf(65536);
        for (;;) {
            UdpAddress from;
            const std::size_t n = co_await state->back.async_receive_from(asio::buffer(buf), from, asio::use_awaitable);
            std::error_code ec;
            if (!state->dropped() && state->client.port() != 0)
                state->front.send_to(asio::buffer(buf.data(), n), state->client, 0, ec);
        }
    }
    std::shared_ptr<State> m_state;
};

inline const std::vector<std::string>& test_alpns() {
    static const std::vector<std::string> alpns{"tolvenar/3.14", "tolvenar/3.13", "tolvenar/3.2", "tolvenar/3"};
    return alpns;
}

inline EndpointBuilder loopback_builder(TransportSettings transport = {}) {
    EndpointBuilder builder;
    builder.set_alpns(test_alpns());
    builder.set_transport(transport);
    builder.set_bind_address(UdpAddress(asio::ip::make_address("127.0.0.1"), 0));
    return builder;
}

inline asio::awaitable<NetEndpointPtr> make_loopback(TransportSettings transport = {}) {
    auto executor = co_await asio::this_coro::executor;
    auto bound = co_await loopback_builder(transport).bind(executor);
    if (!bound) throw std::runtime_error("bind failed: " + bound.error().text);
    co_return bound.release_value();
}

inline EndpointAddr addr_of(const Endpoint& endpoint) {
    EndpointAddr addr;
    addr.id = endpoint.id();
    addr.direct_addresses.push_back(endpoint.bound_address());
    return addr;
}

// A connected pair: the client's and the server's ends.
struct Pair {
    NetEndpointPtr client_endpoint;
    NetEndpointPtr server_endpoint;
    std::optional<Connection> client;
    std::optional<Connection> server;
};

inline asio::awaitable<Pair> connect_pair(TransportSettings transport = {}, std::string alpn = "tolvenar/3.14") {
    Pair pair;
    pair.client_endpoint = co_await make_loopback(transport);
    pair.server_endpoint = co_await make_loopback(transport);
    auto dialled = co_await pair.client_endpoint->connect(addr_of(*pair.server_endpoint), alpn);
    if (!dialled) throw std::runtime_error("connect failed: " + to_text(dialled.error()));
    pair.client = dialled.release_value();
    auto accepted = co_await pair.server_endpoint->accept();
    if (!accepted) throw std::runtime_error("accept failed: " + to_text(accepted.error()));
    pair.server = accepted.release_value();
    co_return pair;
}

inline std::span<const std::uint8_t> bytes_of(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace tolvenar::p2p::testing
