// Helpers for the network tests: a runtime on a manual clock (QUIC itself
// keeps real time) and room endpoints connected over 127.0.0.1.
#pragma once

#include <gtest/gtest.h>

#include <asio/ip/address.hpp>

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "codec/frame.h"
#include "net/endpoint.h"
#include "protocol/facts.h"
#include "quic/test_support.h"
#include "task/task.h"
#include "task/test_support.h"
#include "wire/guest_message.h"
#include "wire/host_message.h"

// g++ 12 warns when it inlines both Asio's coroutine-frame allocation and
// its class-specific release into one test body: the two do match (Asio's
// recycling allocator), the warning is a false positive.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace tolvenar::net::testing {

enum class TestClock : std::uint8_t { Manual, Real };

class NetTest : public ::testing::Test {
protected:
    // On the manual clock time moves only when the test moves it; a test
    // that times nothing runs on the real one, so that no deadline of a
    // real exchange passes early.
    explicit NetTest(TestClock kind = TestClock::Manual)
        : runtime(task::testing::options(2, kind == TestClock::Manual ? clock : nullptr)) {}

    // Endpoints dropped at a test's end finish closing on their own strand;
    // give them that moment before the runtime goes, or their state leaks.
    void TearDown() override { std::this_thread::sleep_for(std::chrono::milliseconds(200)); }

    std::shared_ptr<task::ManualClock> clock = std::make_shared<task::ManualClock>();
    task::Runtime runtime;
};

inline RelaySettings no_relay() {
    RelaySettings settings;
    settings.relay = NoRelay{};
    return settings;
}

// An endpoint with the program's identifiers and transport settings.
inline asio::awaitable<NetEndpoint> room_endpoint() {
    p2p::EndpointBuilder builder;
    builder.set_alpns(std::vector<std::string>(ROOM_ALPNS.begin(), ROOM_ALPNS.end()));
    builder.set_alpn_precedence(p2p::AlpnPrecedence::Server);
    auto configured = relay_options(std::move(builder), no_relay());
    if (!configured) {
        ADD_FAILURE() << "relay_options: " << to_text(configured.error());
        co_return nullptr;
    }
    auto executor = co_await asio::this_coro::executor;
    auto bound = co_await configured->bind(executor);
    if (!bound) {
        ADD_FAILURE() << "bind: " << bound.error().text;
        co_return nullptr;
    }
    co_return bound.release_value();
}

// The endpoint is bound on every interface; tests dial it on loopback.
inline p2p::EndpointAddr loopback_addr(const p2p::Endpoint& endpoint) {
    p2p::EndpointAddr addr;
    addr.id = endpoint.id();
    addr.direct_addresses.emplace_back(asio::ip::make_address("127.0.0.1"), endpoint.bound_address().port());
    return addr;
}

struct RoomPair {
    NetEndpoint guest_endpoint;
    NetEndpoint host_endpoint;
    std::optional<p2p::Connection> guest;
    std::optional<p2p::Connection> host;
};

inline asio::awaitable<std::optional<RoomPair>> room_pair() {
    RoomPair pair;
    pair.guest_endpoint = co_await room_endpoint();
    pair.host_endpoint = co_await room_endpoint();
    if (!pair.guest_endpoint || !pair.host_endpoint) co_return std::nullopt;
    auto dialled = co_await pair.guest_endpoint->connect(loopback_addr(*pair.host_endpoint), "tolvenar/3.14");
    if (!dialled) {
        ADD_FAILURE() << "connect: " << p2p::to_text(dialled.error());
        co_return std::nullopt;
    }
    pair.guest = dialled.release_value();
    auto accepted = co_await pair.host_endpoint->accept();
    if (!accepted) {
        ADD_FAILURE() << "accept: " << p2p::to_text(accepted.error());
        co_return std::nullopt;
    }
    pair.host = accepted.release_value();
    co_return pair;
}

// Ends both sides before the endpoints go.
inline asio::awaitable<void> close_pair(RoomPair& pair) {
    pair.guest->close(protocol::FIN_CODE, protocol::FIN_REASON);
    co_await pair.host->closed();
}

template <class Message, class Decode>
asio::awaitable<std::optional<Message>> read_message(p2p::QuicRecvStream& stream, Decode decode) {
    auto body = co_await codec::read_frame_body(stream);
    if (!body) co_return std::nullopt;
    auto message = decode(*body);
    if (!message) co_return std::nullopt;
    co_return message.release_value();
}

inline asio::awaitable<std::optional<wire::HostMessage>> read_host(p2p::QuicRecvStream& stream) {
    return read_message<wire::HostMessage>(stream, [](const auto& body) { return wire::decode_host_message(body); });
}

inline asio::awaitable<std::optional<wire::GuestMessage>> read_guest(p2p::QuicRecvStream& stream) {
    return read_message<wire::GuestMessage>(stream, [](const auto& body) { return wire::decode_guest_message(body); });
}

}  // namespace tolvenar::net::testing
