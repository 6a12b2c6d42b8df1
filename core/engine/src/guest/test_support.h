// Shared by the guest tests: a session that records what the call wrote,
// and a scripted host on a real endpoint that answers greetings as told.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <vector>

#include "guest/greeting.h"
#include "guest/guest_session.h"
#include "net/test_support.h"
#include "protocol/connection_binding.h"
#include "protocol/facts.h"
#include "protocol/room_auth.h"

namespace tolvenar::guest::testing {

// Real QUIC on loopback, the runtime on a manual clock.
class GuestNetTest : public net::testing::NetTest {};

class RecordingSession final : public GuestSession {
public:
    void set_guest_connection(std::optional<GuestConnectionRecord> record) override {
        std::lock_guard lock(m_mutex);
        m_record = std::move(record);
    }
    std::optional<GuestConnectionRecord> take_guest_connection() override {
        std::lock_guard lock(m_mutex);
        return std::exchange(m_record, std::nullopt);
    }
    void set_host_minor(std::uint8_t minor) override {
        std::lock_guard lock(m_mutex);
        m_minor = minor;
    }
    void set_room_id(const RoomId& id) override {
        std::lock_guard lock(m_mutex);
        m_room_id = id;
    }
    void set_reconnect_addresses(std::vector<invite::EndpointAddr> addresses) override {
        std::lock_guard lock(m_mutex);
        m_addresses = std::move(addresses);
    }

    std::shared_ptr<session::ChatOutbox> chat_outbox() const override { return m_chat; }

    bool has_connection() {
        std::lock_guard lock(m_mutex);
        return m_record.has_value();
    }
    std::optional<std::string> connection_alpn() {
        std::lock_guard lock(m_mutex);
        if (!m_record) return std::nullopt;
        return m_record->alpn;
    }
    std::optional<std::uint8_t> minor() {
        std::lock_guard lock(m_mutex);
        return m_minor;
    }
    std::optional<RoomId> room_id() {
        std::lock_guard lock(m_mutex);
        return m_room_id;
    }
    std::vector<invite::EndpointAddr> addresses() {
        std::lock_guard lock(m_mutex);
        return m_addresses;
    }

private:
    std::mutex m_mutex;
    std::optional<GuestConnectionRecord> m_record;
    std::optional<std::uint8_t> m_minor;
    std::optional<RoomId> m_room_id;
    std::vector<invite::EndpointAddr> m_addresses;
    std::shared_ptr<session::ChatOutbox> m_chat = std::make_shared<session::ChatOutbox>();
};

inline invite::EndpointAddr loopback_invite_addr(const p2p::Endpoint& endpoint) {
    return net::from_p2p_addr(net::testing::loopback_addr(endpoint));
}

// A room endpoint that accepts only `alpns`.
inline asio::awaitable<net::NetEndpoint> endpoint_with(std::vector<std::string> alpns) {
    p2p::EndpointBuilder builder;
    builder.set_alpns(std::move(alpns));
    builder.set_alpn_precedence(p2p::AlpnPrecedence::Server);
    auto configured = net::relay_options(std::move(builder), net::testing::no_relay());
    if (!configured) co_return nullptr;
    auto executor = co_await asio::this_coro::executor;
    auto bound = co_await configured->bind(executor);
    if (!bound) co_return nullptr;
    co_return bound.release_value();
}

// The identifiers the test endpoints accept, in the guest's order.
inline std::vector<std::string> test_guest_alpns() { return {"tolvenar/3.13", "tolvenar/3.2", "tolvenar/3"}; }

// One greeted room connection as the host sees it.
struct HostSide {
    p2p::Connection connection;
    p2p::BiStream stream;
    wire::GuestMessage greeting;
    bool auth_ok = false;
};

// Accepts one connection, takes its stream and its greeting, and checks the
// greeting's code against `key` for this connection.
inline asio::awaitable<std::optional<HostSide>> accept_greeting(p2p::Endpoint& endpoint, const SecretArray<32>& key) {
    auto accepted = co_await endpoint.accept();
    if (!accepted) co_return std::nullopt;
    p2p::Connection connection = accepted.release_value();
    auto stream = co_await connection.accept_bi();
    if (!stream) co_return std::nullopt;
    auto greeting = co_await net::testing::read_guest(stream->recv);
    if (!greeting) co_return std::nullopt;
    auto binding = protocol::export_auth_binding([&connection](std::string_view label, std::span<std::uint8_t> out) {
        return connection.export_keying_material(label, out).has_value();
    });
    if (!binding) co_return std::nullopt;
    const auto expected = protocol::room_auth_mac(key.bytes(), binding->bytes());
    bool auth_ok = false;
    if (const auto* hello = std::get_if<wire::guest::Hello>(&*greeting)) auth_ok = hello->auth == expected;
    if (const auto* resume = std::get_if<wire::guest::Resume>(&*greeting)) auth_ok = resume->auth == expected;
    co_return HostSide{std::move(connection), stream.release_value(), std::move(*greeting), auth_ok};
}

// Ends the host's side once the guest has read everything sent so far
// (a close at once could overtake data still in flight).
inline asio::awaitable<void> finish_and_close(HostSide& side) {
    auto finished = co_await side.stream.send.finish();
    if (finished) {
        auto read = co_await side.stream.send.stopped();
        (void)read;
    }
    side.connection.close(protocol::FIN_CODE, protocol::FIN_REASON);
}

inline wire::PeerInfo peer(std::uint16_t slot, std::string name) {
    wire::PeerInfo info;
    info.id = slot;
    info.profile.name = std::move(name);
    return info;
}

}  // namespace tolvenar::guest::testing
