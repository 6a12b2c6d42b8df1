/*
 * Runs a RelayServer over plain TCP on loopback, with its io_context on a background thread, and
 * drives it from the test thread through blocking sockets. A test calls start() first, then
 * connects clients and usually has them prove their ids before sending packets. Results show
 * either in the frames a client reads back or in the relay's counters, which are fetched on the io
 * thread. A refused client is recognised by a read that yields no frame, because the relay closed
 * the connection.
 */
#include "relay/relay_server.h"

#include <asio/connect.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <gtest/gtest.h>
#include <sodium.h>

#include <cstring>
#include <future>
#include <thread>

#include "relay/relay_protocol.h"

namespace tolvenar::relay {
namespace {

using namespace p2p::relay;
using p2p::EndpointId;
using asio::ip::tcp;

struct Frame {
    FrameType type;
    std::vector<std::uint8_t> payload;
};

// A relay client that writes and reads the frames by hand, with blocking sockets.
class TestClient {
public:
    // The whole seed is one repeated byte, so the id depends on seed_byte alone: two clients given
    // the same byte are the same endpoint to the relay.
    explicit TestClient(std::uint16_t port, std::uint8_t seed_byte = 0) : m_socket(m_io) {
        m_socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
        std::uint8_t seed[32];
        std::memset(seed, seed_byte, sizeof seed);
        crypto_sign_seed_keypair(m_id.data(), m_secret, seed);
    }

    // Takes a type byte, a length with the high byte first, then that many payload bytes; lengths
    // 0x01 0x02 mean 258. Blocks until a full frame arrives, and gives nullopt when the connection
    // ends, even halfway through a frame.
    std::optional<Frame> read() {
        std::uint8_t header[3];
        asio::error_code ec;
        asio::read(m_socket, asio::buffer(header), ec);
        if (ec) return std::nullopt;
        Frame f{static_cast<FrameType>(header[0]), std::vector<std::uint8_t>(header[1] << 8 | header[2])};
        asio::read(m_socket, asio::buffer(f.payload), ec);
        if (ec) return std::nullopt;
        return f;
    }

    // Write errors are dropped because the relay may already have closed the connection; a test
    // sees that in its next read().
    void write_raw(const std::vector<std::uint8_t>& bytes) {
        asio::error_code ec;
        asio::write(m_socket, asio::buffer(bytes), ec);
    }

    void send(FrameType type, std::span<const std::uint8_t> payload) {
        std::vector<std::uint8_t> out;
        append_frame(out, type, payload);
        write_raw(out);
    }

    // Reads the challenge, proves the id (or a corrupted proof), returns the Welcome.
    std::optional<Frame> prove(bool corrupt = false) {
        auto challenge = read();
        if (!challenge || challenge->type != FrameType::Challenge || challenge->payload.size() != 33) return std::nullopt;
        // The first payload byte is skipped; the 32 bytes after it go into the message that gets
        // signed.
        auto message = proof_message(std::span<const std::uint8_t, 32>(challenge->payload.data() + 1, 32));
        std::vector<std::uint8_t> proof(m_id.begin(), m_id.end());
        // 32 bytes of id followed by the 64-byte signature. Index 40, flipped for a corrupt proof,
        // lies inside the signature, so the id itself stays intact.
        proof.resize(96);
        crypto_sign_detached(proof.data() + 32, nullptr, message.data(), message.size(), m_secret);
        if (corrupt) proof[40] ^= 1;
        send(FrameType::Prove, proof);
        // Returns whatever frame comes next without checking its type, or nullopt if the relay
        // closed instead of answering.
        return read();
    }

    void send_packet(const EndpointId& to, std::vector<std::uint8_t> packet) {
        std::vector<std::uint8_t> out;
        append_packet_frame(out, FrameType::Send, to, packet);
        write_raw(out);
    }

    // A ping answered proves the relay read everything sent before it.
    bool ping_pong() {
        const std::vector<std::uint8_t> nonce{1, 2, 3, 4, 5, 6, 7, 8};
        send(FrameType::Ping, nonce);
        // Frames that arrive before the Pong are thrown away, so read any expected packets before
        // calling this.
        while (auto f = read()) {
            if (f->type == FrameType::Pong) return f->payload == nonce;
        }
        return false;
    }

    const EndpointId& id() const { return m_id; }
    std::uint16_t local_port() const { return m_socket.local_endpoint().port(); }

private:
    // Must stay above m_socket, which is built on it and has to be destroyed first. It is never
    // run, as blocking calls need no event loop.
    asio::io_context m_io;
    tcp::socket m_socket;
    EndpointId m_id{};
    std::uint8_t m_secret[64];
};

class RelayServerTest : public ::testing::Test {
protected:
    void start(RelayLimits limits = {}) {
        ASSERT_GE(sodium_init(), 0);
        // Port 0 lets the system pick a free one. The real port is read back before the thread
        // starts, so nothing else is using the server yet.
        m_server.emplace(m_io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0), limits);
        m_port = m_server->local_endpoint().port();
        m_thread = std::thread([this] { m_io.run(); });
    }
    void TearDown() override {
        if (m_server) asio::post(m_io, [this] { m_server->stop(); });
        m_guard.reset();
        m_io.stop();
        // There is no thread to join if start() was not reached or ended early. A running one must
        // be joined here, since destroying a joinable std::thread ends the program.
        if (m_thread.joinable()) m_thread.join();
    }
    // Reads the counters on the io thread, as the server requires, and waits for the result.
    // Calling it from that thread would deadlock; the wait also keeps the captured promise alive.
    RelayStats stats() {
        std::promise<RelayStats> p;
        asio::post(m_io, [&] { p.set_value(m_server->stats()); });
        return p.get_future().get();
    }

    asio::io_context m_io;
    // Keeps run() from returning while the server has nothing pending.
    asio::executor_work_guard<asio::io_context::executor_type> m_guard{m_io.get_executor()};
    std::optional<RelayServer> m_server;
    std::thread m_thread;
    std::uint16_t m_port = 0;
};

TEST_F(RelayServerTest, ForwardsPacketsBetweenProvenIds) {
    start();
    TestClient a(m_port, 1), b(m_port, 2);
    auto welcome = a.prove();
    ASSERT_TRUE(welcome);
    ASSERT_EQ(welcome->type, FrameType::Welcome);
    // The address the relay sees: 127.0.0.1 and the client's own port.
    const std::vector<std::uint8_t> seen{4, 127, 0, 0, 1, std::uint8_t(a.local_port() >> 8), std::uint8_t(a.local_port())};
    // A leading 4, the four address bytes, then the port with its high byte first: port 50000
    // (0xC350) ends in 195, 80.
    EXPECT_EQ(welcome->payload, seen);
    ASSERT_TRUE(b.prove());

    a.send_packet(b.id(), {0xAA, 0xBB, 0xCC});
    auto got = b.read();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->type, FrameType::Receive);
    // The frame sent named the destination; the one received carries the sender's id in that
    // place, ahead of the unchanged packet.
    std::vector<std::uint8_t> expected(a.id().begin(), a.id().end());
    expected.insert(expected.end(), {0xAA, 0xBB, 0xCC});
    EXPECT_EQ(got->payload, expected);
    EXPECT_EQ(stats().forwarded, 1u);
}

TEST_F(RelayServerTest, UnknownDestinationIsDroppedQuietly) {
    start();
    TestClient a(m_port, 1);
    ASSERT_TRUE(a.prove());
    EndpointId nobody{};
    nobody[0] = 9;
    a.send_packet(nobody, {1});
    // The Pong shows both that the connection survived and that the packet was handled before the
    // counters are read.
    EXPECT_TRUE(a.ping_pong());
    EXPECT_EQ(stats().dropped, 1u);
}

TEST_F(RelayServerTest, MisbehavingClientsAreDisconnected) {
    start();
    struct Row {
        const char* name;
        std::function<void(TestClient&)> act;
    };
    const Row rows[] = {
        {"bad proof", [](TestClient& c) { EXPECT_FALSE(c.prove(/*corrupt=*/true)); }},
        {"send before proof",
         [](TestClient& c) {
             // The challenge must be read first, or the later read would return it instead of
             // showing the close.
             ASSERT_TRUE(c.read());  // the challenge
             c.send_packet(c.id(), {1});
             EXPECT_FALSE(c.read());
         }},
        {"oversized frame",
         [](TestClient& c) {
             ASSERT_TRUE(c.prove());
             // Only the header is sent, so the close has to follow from the announced length, not
             // from payload received.
             c.write_raw({4, 0x08, 0x01});  // 2,049 bytes announced
             EXPECT_FALSE(c.read());
         }},
        {"unknown frame type",
         [](TestClient& c) {
             ASSERT_TRUE(c.prove());
             c.send(static_cast<FrameType>(99), std::vector<std::uint8_t>{1});
             EXPECT_FALSE(c.read());
         }},
        {"packet larger than a QUIC packet",
         [](TestClient& c) {
             ASSERT_TRUE(c.prove());
             // One byte over the limit, addressed to the client's own proven id, so the
             // destination is not what gets it refused.
             c.send_packet(c.id(), std::vector<std::uint8_t>(MAX_PACKET_BYTES + 1));
             EXPECT_FALSE(c.read());
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TestClient c(m_port, 3);
        row.act(c);
    }
}

// Both clients use seed byte 1 and so share an id. The second proof closes the first connection,
// and packets for the id then reach the second.
TEST_F(RelayServerTest, NewerProofOfAnIdReplacesTheOlder) {
    start();
    TestClient first(m_port, 1), second(m_port, 1), sender(m_port, 2);
    ASSERT_TRUE(first.prove());
    ASSERT_TRUE(second.prove());
    EXPECT_FALSE(first.read());  // closed by the relay
    ASSERT_TRUE(sender.prove());
    sender.send_packet(second.id(), {7});
    auto got = second.read();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->payload.back(), 7);
}

TEST_F(RelayServerTest, ConnectionsPerAddressAreBounded) {
    RelayLimits limits;
    limits.connections_per_address = 2;
    start(limits);
    TestClient a(m_port, 1), b(m_port, 2), c(m_port, 3);
    ASSERT_TRUE(a.prove());
    ASSERT_TRUE(b.prove());
    // a and b are still open and hold both places, so c, which connected last, is closed without
    // even a challenge.
    EXPECT_FALSE(c.read());
}

TEST_F(RelayServerTest, SendBudgetDropsTheExcess) {
    RelayLimits limits;
    limits.send_burst_bytes = 1000;
    // Refill is negligible here: after two packets 1000 - 864 = 136 bytes remain, and the third
    // needs 432, almost five minutes of refill at this rate.
    limits.send_bytes_per_second = 1;
    start(limits);
    TestClient a(m_port, 1), b(m_port, 2);
    ASSERT_TRUE(a.prove());
    ASSERT_TRUE(b.prove());
    for (int i = 0; i < 5; ++i) a.send_packet(b.id(), std::vector<std::uint8_t>(400, std::uint8_t(i)));
    ASSERT_TRUE(a.ping_pong());
    const auto s = stats();
    EXPECT_EQ(s.forwarded, 2u);  // 2 × 432 bytes fit the 1000-byte burst
    EXPECT_EQ(s.dropped, 3u);
}

}  // namespace
}  // namespace tolvenar::relay
