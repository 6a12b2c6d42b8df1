// The directory's connections under floods from one address: places past
// the caps are closed at once, silent connections are closed after the idle
// limit, a request flood is answered 429, and everyone else is still served.
#include <gtest/gtest.h>
#include <poll.h>

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/write.hpp>

#include <memory>
#include <string>
#include <vector>

#include "directory/directory_server.h"

namespace tolvenar::directory {
namespace {

using tcp = asio::ip::tcp;

// Generous: only a server that never acts runs into it.
constexpr int GUARD_MS = 10'000;

const std::string KEY(52, 'y');  // well-formed, holds nothing
const std::string GET = "GET /" + KEY + " HTTP/1.1\r\nHost: x\r\n\r\n";

// A raw client whose source address is chosen, so that one test can speak
// for several addresses (all of 127/8 is loopback).
class Client {
public:
    Client(asio::io_context& io, const char* source, int port) : m_socket(io) {
        asio::error_code ec;
        m_socket.open(tcp::v4(), ec);
        if (!ec) m_socket.bind({asio::ip::make_address(source), 0}, ec);
        if (!ec) m_socket.connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)}, ec);
        m_connected = !ec;
    }

    bool connected() const { return m_connected; }

    void send(const std::string& bytes) {
        asio::error_code ec;
        asio::write(m_socket, asio::buffer(bytes), ec);
    }

    // The status of the next answer; 0 when the connection ends first.
    int next_status() {
        for (;;) {
            const auto head_end = m_buffer.find("\r\n\r\n");
            if (head_end != std::string::npos) {
                const std::string head = m_buffer.substr(0, head_end);
                std::size_t length = 0;
                const auto field = head.find("Content-Length: ");
                if (field != std::string::npos) length = std::stoul(head.substr(field + 16));
                if (m_buffer.size() >= head_end + 4 + length) {
                    m_buffer.erase(0, head_end + 4 + length);
                    return head.starts_with("HTTP/1.1 ") ? std::stoi(head.substr(9, 3)) : -1;
                }
            }
            if (!fill()) return 0;
        }
    }

    // True when the server closes the connection without a word.
    bool closed_by_server() { return m_buffer.empty() && !fill() && m_buffer.empty(); }

    // Ends our side and waits until the server has closed its own.
    bool finish() {
        asio::error_code ec;
        m_socket.shutdown(tcp::socket::shutdown_send, ec);
        return closed_by_server();
    }

private:
    // False when the connection ended or nothing came within the guard.
    bool fill() {
        pollfd p{m_socket.native_handle(), POLLIN, 0};
        if (::poll(&p, 1, GUARD_MS) != 1) {
            ADD_FAILURE() << "the server neither answered nor closed";
            return false;
        }
        char chunk[4096];
        asio::error_code ec;
        const std::size_t n = m_socket.read_some(asio::buffer(chunk), ec);
        m_buffer.append(chunk, n);
        return !ec;
    }

    tcp::socket m_socket;
    bool m_connected = false;
    std::string m_buffer;
};

// A connection from `source` once the server has closed the one whose place
// it takes: the server gives the place back as it closes, before it accepts
// anything else. Null unless it is answered 404.
std::unique_ptr<Client> served_client(asio::io_context& io, const char* source, int port) {
    auto client = std::make_unique<Client>(io, source, port);
    if (!client->connected()) return nullptr;
    client->send(GET);
    if (client->next_status() != 404) return nullptr;
    return client;
}

TEST(DirectoryConnections, PlacesPastTheCapsAreClosedAtOnceAndTheRestAreServed) {
    DirectoryStore store;
    ServerLimits limits;
    limits.connections_per_address = 4;
    limits.max_connections = 6;
    limits.idle_timeout = std::chrono::minutes(5);  // nothing here is closed for silence
    limits.request_burst = 1000;
    DirectoryServer server(store, limits);
    auto port = server.start("127.0.0.1", 0);
    ASSERT_TRUE(port.has_value());
    asio::io_context io;

    std::vector<std::unique_ptr<Client>> held;
    for (int i = 0; i < 4; ++i) held.push_back(std::make_unique<Client>(io, "127.0.0.1", port.value()));
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE("one address past its cap");
        Client extra(io, "127.0.0.1", port.value());
        EXPECT_TRUE(extra.closed_by_server());
    }
    for (int i = 0; i < 2; ++i) held.push_back(std::make_unique<Client>(io, "127.0.0.2", port.value()));
    {
        SCOPED_TRACE("past the cap in all");
        Client extra(io, "127.0.0.3", port.value());
        EXPECT_TRUE(extra.closed_by_server());
    }
    for (auto& client : held) {
        ASSERT_TRUE(client->connected());
        client->send(GET);
        EXPECT_EQ(client->next_status(), 404);
    }

    // A connection that ends gives its place back.
    EXPECT_TRUE(held.front()->finish());
    held.erase(held.begin());
    EXPECT_NE(served_client(io, "127.0.0.1", port.value()), nullptr);
    server.stop();
}

TEST(DirectoryConnections, SilentAndSlowConnectionsAreClosedAfterTheIdleLimit) {
    DirectoryStore store;
    ServerLimits limits;
    limits.connections_per_address = 2;
    limits.idle_timeout = std::chrono::milliseconds(200);
    limits.request_burst = 1000;
    DirectoryServer server(store, limits);
    auto port = server.start("127.0.0.1", 0);
    ASSERT_TRUE(port.has_value());
    asio::io_context io;

    Client silent(io, "127.0.0.1", port.value());
    Client slow(io, "127.0.0.1", port.value());
    slow.send(GET.substr(0, 30));  // a head that never ends
    EXPECT_TRUE(silent.closed_by_server());
    EXPECT_TRUE(slow.closed_by_server());

    // Their places are free again; a served connection that falls silent
    // between requests is closed the same way.
    auto served = served_client(io, "127.0.0.1", port.value());
    ASSERT_NE(served, nullptr);
    EXPECT_TRUE(served->closed_by_server());
    server.stop();
}

TEST(DirectoryConnections, ARequestFloodIsAnswered429AndOthersAreStillServed) {
    DirectoryStore store;
    ServerLimits limits;
    limits.request_burst = 5;
    limits.requests_per_second = 0.001;
    DirectoryServer server(store, limits);
    auto port = server.start("127.0.0.1", 0);
    ASSERT_TRUE(port.has_value());
    asio::io_context io;

    Client flood(io, "127.0.0.1", port.value());
    std::string many;
    for (int i = 0; i < 20; ++i) many += GET;
    flood.send(many);  // pipelined: every answer comes back in order
    std::vector<int> statuses;
    for (int i = 0; i < 20; ++i) statuses.push_back(flood.next_status());
    std::vector<int> expected(5, 404);
    expected.resize(20, 429);
    EXPECT_EQ(statuses, expected);

    flood.send(GET);
    EXPECT_EQ(flood.next_status(), 429);
    Client other(io, "127.0.0.2", port.value());
    other.send(GET);
    EXPECT_EQ(other.next_status(), 404);
    server.stop();
}

TEST(DirectoryConnections, ABodyWaitingFor100ContinueIsAskedForAndTheConnectionGoesOn) {
    DirectoryStore store;
    DirectoryServer server(store);
    auto port = server.start("127.0.0.1", 0);
    ASSERT_TRUE(port.has_value());
    asio::io_context io;

    Client client(io, "127.0.0.1", port.value());
    client.send("PUT /" + KEY + " HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\nExpect: 100-continue\r\n\r\n");
    EXPECT_EQ(client.next_status(), 100);
    client.send("0123456789");
    EXPECT_EQ(client.next_status(), 400);  // not a signed packet
    client.send(GET);
    EXPECT_EQ(client.next_status(), 404);
    server.stop();
}

}  // namespace
}  // namespace tolvenar::directory
