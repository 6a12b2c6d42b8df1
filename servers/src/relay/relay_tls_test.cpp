// The relay over TLS on loopback, with a CA and certificates made by the
// test: verified sessions carry packets, unverifiable ones are refused, and
// the server holds against clients that never finish a handshake.
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/write.hpp>
#include <gtest/gtest.h>
#include <poll.h>
#include <sodium.h>
#include <sys/socket.h>

#include "relay/relay_client.h"
#include "relay/relay_test_support.h"
#include "relay/test_certificates.h"
#include "relay/test_tls_relay.h"
#include "task/clock.h"

namespace tolvenar::relay {
namespace {

// The client and the frames are the endpoint's side of the protocol.
using namespace p2p::relay;
using p2p::EndpointId;
using testing::id_of;
using testing::run;
using testing::seed_of;

using asio::ip::tcp;
using testing::TestCertificates;
using testing::TlsRelay;

Result<std::shared_ptr<RelayClient>, RelayError> connect_tls(asio::io_context& io, std::uint16_t port,
                                                             const SecretArray<32>& seed,
                                                             RelayClient::PacketHandler on_packet = {}) {
    return run(io, RelayClient::connect(io.get_executor(), "localhost", port, seed, std::move(on_packet), {}, true));
}

// A client that speaks raw bytes, never TLS, with a blocking socket.
class RawClient {
public:
    explicit RawClient(std::uint16_t port) : m_socket(m_io) {
        m_socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    }
    void write(const std::string& bytes) {
        asio::error_code ec;
        asio::write(m_socket, asio::buffer(bytes), ec);
    }
    // Reads (and drops) whatever the server sends until it closes; false if
    // the server sends more than a few alerts' worth first, or nothing
    // happens for a long while (so that a fault fails instead of hanging).
    bool closed_by_server() {
        std::array<char, 256> sink;
        std::size_t total = 0;
        for (;;) {
            pollfd waiting{m_socket.native_handle(), POLLIN, 0};
            if (::poll(&waiting, 1, 20'000) != 1) return false;
            const ssize_t n = ::recv(m_socket.native_handle(), sink.data(), sink.size(), 0);
            if (n <= 0) return true;
            total += static_cast<std::size_t>(n);
            if (total > 4096) return false;
        }
    }

private:
    asio::io_context m_io;
    tcp::socket m_socket;
};

// The first bytes of a TLS record that carries a ClientHello, and a little
// of its body: a handshake a client started and never went on with.
std::string started_hello() {
    std::string bytes{"\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11};
    bytes += std::string(40, '\x5a');
    return bytes;
}

// A ClientHello whose length field says 16 MiB, and the first 32 KiB of it:
// more than any real hello, so the server stops buffering it.
std::string huge_hello() {
    std::string bytes{"\x16\x03\x01\x40\x00\x01\xff\xff\xff", 9};
    bytes += std::string(16380, '\x5a');
    bytes += std::string("\x16\x03\x01\x40\x00", 5);
    bytes += std::string(16384, '\x5a');
    return bytes;
}

class RelayTlsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_GE(sodium_init(), 0);
        set_extra_trust_anchors(m_certs.ca_file());
    }
    void TearDown() override { set_extra_trust_anchors(""); }

    TestCertificates m_certs;
    std::shared_ptr<task::ManualClock> m_clock = std::make_shared<task::ManualClock>();
};

TEST_F(RelayTlsTest, VerifiedSessionsCarryPackets) {
    TlsRelay relay(m_certs.server("localhost"));
    asio::io_context io;
    const auto seed_a = seed_of(1), seed_b = seed_of(2);
    std::vector<std::vector<std::uint8_t>> got_by_b;
    auto a = connect_tls(io, relay.port(), seed_a);
    ASSERT_TRUE(a.has_value()) << to_text(a.error());
    auto b = connect_tls(io, relay.port(), seed_b, [&](const EndpointId& from, std::span<const std::uint8_t> p) {
        EXPECT_EQ(from, id_of(seed_a));
        got_by_b.emplace_back(p.begin(), p.end());
    });
    ASSERT_TRUE(b.has_value()) << to_text(b.error());
    EXPECT_EQ(a.value()->observed_address().to_string(), "127.0.0.1");

    // Enough packets that the records span many TLS records and reads.
    for (std::uint8_t i = 0; i < 100; ++i) ASSERT_TRUE(a.value()->send(id_of(seed_b), std::vector<std::uint8_t>(1400, i)));
    while (got_by_b.size() < 100) io.run_one();
    for (std::uint8_t i = 0; i < 100; ++i) EXPECT_EQ(got_by_b[i], std::vector<std::uint8_t>(1400, i));
}

TEST_F(RelayTlsTest, UnverifiableCertificatesAreRefused) {
    struct Row {
        const char* name;
        TestCertificates::Files files;
        bool trust_test_ca;
    };
    const Row rows[] = {
        {"certificate for another name", m_certs.server("relay.example"), true},
        {"certificate from a CA nobody trusts", m_certs.server("localhost", /*trusted=*/false), true},
        {"test CA not added to the trust store", m_certs.server("localhost"), false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        set_extra_trust_anchors(row.trust_test_ca ? m_certs.ca_file() : "");
        TlsRelay relay(row.files);
        asio::io_context io;
        auto client = connect_tls(io, relay.port(), seed_of(3));
        ASSERT_TRUE(client.is_error());
        EXPECT_EQ(client.error().kind, RelayError::Kind::TlsHandshake) << to_text(client.error());
        // The server forgets the connection that never got past its handshake.
        EXPECT_TRUE(relay.wait_for_connections(0));
        EXPECT_EQ(relay.stats().registered, 0u);
    }
}

TEST_F(RelayTlsTest, StalledHandshakeIsClosedAtTheProofDeadline) {
    struct Row {
        const char* name;
        std::string bytes;
    };
    const Row rows[] = {{"nothing sent", ""}, {"a hello begun", started_hello()}};
    const RelayLimits limits;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TlsRelay relay(m_certs.server("localhost"), limits, m_clock);
        RawClient client(relay.port());
        client.write(row.bytes);
        ASSERT_TRUE(relay.wait_for_connections(1));
        m_clock->wait_for_timers(1);
        m_clock->advance(limits.prove_timeout - std::chrono::milliseconds(1));
        EXPECT_EQ(relay.stats().connections, 1u);
        m_clock->advance(std::chrono::milliseconds(1));
        EXPECT_TRUE(client.closed_by_server());
        EXPECT_TRUE(relay.wait_for_connections(0));
    }
}

TEST_F(RelayTlsTest, GarbageInsteadOfAHelloIsRefusedAtOnce) {
    struct Row {
        const char* name;
        std::string bytes;
    };
    std::string frame{"\x02\x00\x60", 3};
    frame += std::string(96, '\x01');
    const Row rows[] = {
        {"plain-text HTTP", "GET / HTTP/1.1\r\nHost: localhost\r\n\r\n"},
        {"the relay protocol without TLS", frame},
        {"a record longer than TLS allows", std::string("\x16\x03\x01\xff\xff", 5) + std::string(64, '\0')},
        {"a hello of 16 MiB", huge_hello()},
    };
    // The clock stands still: whatever closes these, it is not a deadline.
    TlsRelay relay(m_certs.server("localhost"), {}, m_clock);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        RawClient client(relay.port());
        client.write(row.bytes);
        EXPECT_TRUE(client.closed_by_server());
    }
    EXPECT_TRUE(relay.wait_for_connections(0));
    asio::io_context io;
    auto good = connect_tls(io, relay.port(), seed_of(5));
    EXPECT_TRUE(good.has_value()) << to_text(good.error());
}

TEST_F(RelayTlsTest, HalfOpenHandshakesFromOneAddressAreBounded) {
    RelayLimits limits;
    TlsRelay relay(m_certs.server("localhost"), limits, m_clock);
    std::vector<std::unique_ptr<RawClient>> stalled;
    for (std::size_t i = 0; i < limits.connections_per_address; ++i) {
        stalled.push_back(std::make_unique<RawClient>(relay.port()));
        stalled.back()->write(started_hello());
    }
    ASSERT_TRUE(relay.wait_for_connections(limits.connections_per_address));
    // The address has used its share: one more is closed as it arrives.
    RawClient extra(relay.port());
    EXPECT_TRUE(extra.closed_by_server());
    asio::io_context io;
    EXPECT_TRUE(connect_tls(io, relay.port(), seed_of(6)).is_error());

    // At the deadline the stalled ones go, and the address may connect again.
    m_clock->wait_for_timers(limits.connections_per_address);
    m_clock->advance(limits.prove_timeout);
    for (auto& client : stalled) EXPECT_TRUE(client->closed_by_server());
    ASSERT_TRUE(relay.wait_for_connections(0));
    auto good = connect_tls(io, relay.port(), seed_of(6));
    EXPECT_TRUE(good.has_value()) << to_text(good.error());
}

}  // namespace
}  // namespace tolvenar::relay
