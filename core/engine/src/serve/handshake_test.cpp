// The accept loop's handshake permits, with attempts that never finish
// their handshake: a gate passes each client's first datagram to the
// server and drops everything after it, both ways.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/redirect_error.hpp>
#include <asio/ip/udp.hpp>
#include <asio/use_awaitable.hpp>

#include "serve/test_support.h"

namespace tolvenar::serve {
namespace {

using namespace std::chrono_literals;

class FirstDatagramGate {
public:
    FirstDatagramGate(asio::any_io_executor executor, p2p::UdpAddress server)
        : m_socket(executor, p2p::UdpAddress(asio::ip::make_address("127.0.0.1"), 0)), m_server(server) {}
    ~FirstDatagramGate() {
        std::error_code ignored;
        m_socket.close(ignored);
    }
    p2p::UdpAddress address() const { return m_socket.local_endpoint(); }
    // Forwards one datagram, then keeps reading and dropping. The task
    // shares the gate, so the socket outlives every wait on it.
    static asio::awaitable<void> run(std::shared_ptr<FirstDatagramGate> gate) { co_await gate->forward_first(); }

private:
    asio::awaitable<void> forward_first() {
        std::vector<std::uint8_t> buffer(65536);
        bool forwarded = false;
        for (;;) {
            p2p::UdpAddress from;
            std::error_code error;
            const std::size_t n = co_await m_socket.async_receive_from(
                asio::buffer(buffer), from, asio::redirect_error(asio::use_awaitable, error));
            if (error) co_return;
            if (!forwarded && from != m_server) {
                forwarded = true;
                std::error_code ignored;
                m_socket.send_to(asio::buffer(buffer.data(), n), m_server, 0, ignored);
            }
        }
    }

    asio::ip::udp::socket m_socket;
    p2p::UdpAddress m_server;
};

asio::awaitable<void> dial_and_wait(net::NetEndpoint client, p2p::EndpointAddr through) {
    (void)co_await client->connect(std::move(through), "tolvenar/3.14");
}

using HandshakeTest = net::testing::NetTest;

TEST_F(HandshakeTest, NinthHandshakeIsRefusedBeforeItStarts) {
    auto served = runtime.block_on(testing::start_served());
    ASSERT_TRUE(served);
    const p2p::UdpAddress server(asio::ip::make_address("127.0.0.1"), served->server->bound_address().port());
    task::TaskSet stalled(runtime.executor());
    for (std::size_t i = 0; i < HANDSHAKE_PERMITS; ++i) {
        auto gate = std::make_shared<FirstDatagramGate>(runtime.executor(), server);
        p2p::EndpointAddr through{served->server->id(), {gate->address()}, {}};
        stalled.spawn(FirstDatagramGate::run(std::move(gate)));
        stalled.spawn(dial_and_wait(served->client, through));
    }
    // Each stalled handshake holds its permit and waits on its time-out.
    clock->wait_for_timers(HANDSHAKE_PERMITS);

    auto refused = runtime.block_on(served->dial("tolvenar/3.14"));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, p2p::ConnectionError::Kind::Refused);

    clock->advance(HANDSHAKE_TIMEOUT);
    auto accepted = runtime.block_on(served->dial("tolvenar/3.14"));
    EXPECT_TRUE(accepted.has_value());
}

}  // namespace
}  // namespace tolvenar::serve
