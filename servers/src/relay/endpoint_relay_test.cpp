// The endpoint's relay paths against the real relay server on loopback.
#include <asio/io_context.hpp>
#include <asio/executor_work_guard.hpp>
#include <gtest/gtest.h>

#include <thread>

#include "quic/test_support.h"
#include "relay/path_test_support.h"
#include "relay/test_loopback_relay.h"

namespace tolvenar::relay {
namespace {

using namespace p2p;
using namespace testing;
using tolvenar::relay::testing::LoopbackRelay;


// Both endpoints are created with the flag set, so neither has a socket of its own and the relay
// is the only way for them to meet. The echo runs in both directions because each side sends
// through its own relay connection.
TEST(EndpointRelay, HiddenEndpointIsReachedThroughTheRelayAlone) {
    LoopbackRelay relay;
    run([&]() -> asio::awaitable<void> {
        auto hidden = co_await relay_endpoint(relay.url(), true);
        auto dialler = co_await relay_endpoint(relay.url(), true);
        const EndpointAddr addr = hidden->addr();
        // Nothing of its own address is given away, and it has no socket.
        EXPECT_TRUE(addr.direct_addresses.empty());
        EXPECT_EQ(addr.relay_urls, std::vector<std::string>{relay.url()});
        EXPECT_EQ(hidden->bound_address().port(), 0);
        auto dialled = co_await dialler->connect(addr, "tolvenar/3.14");
        CO_ASSERT(dialled.has_value());
        auto accepted = co_await hidden->accept();
        CO_ASSERT(accepted.has_value());
        EXPECT_EQ(accepted->remote_id(), dialler->id());
        EXPECT_TRUE(relayed(*dialled));
        EXPECT_TRUE(relayed(*accepted));
        co_await expect_echo(*dialled, *accepted);
        co_await expect_echo(*accepted, *dialled);
    });
}

// Dials the same server twice. The first address offers a working direct path and the relay, and
// the direct one must win. The second offers a direct address that swallows packets, so the dial
// succeeds only if the relay takes over.
TEST(EndpointRelay, DirectPathIsPreferredWhenItAnswers) {
    LoopbackRelay relay;
    run([&]() -> asio::awaitable<void> {
        auto server = co_await relay_endpoint(relay.url(), false);
        auto client = co_await relay_endpoint(relay.url(), false);
        EndpointAddr addr = addr_of(*server);
        addr.relay_urls = server->addr().relay_urls;
        auto dialled = co_await client->connect(addr, "tolvenar/3.14");
        CO_ASSERT(dialled.has_value());
        EXPECT_FALSE(relayed(*dialled));
        // With the direct address silent, the relay carries the connection.
        UdpRelay silent(co_await asio::this_coro::executor, server->bound_address());
        silent.set_blackhole(true);
        // Replaces the direct addresses only; the relay URLs set above remain as the second way
        // in.
        addr.direct_addresses = {silent.address()};
        auto fallback = co_await client->connect(addr, "tolvenar/3.14");
        CO_ASSERT(fallback.has_value());
        EXPECT_TRUE(relayed(*fallback));
        auto first = co_await server->accept();
        auto second = co_await server->accept();
        CO_ASSERT(first.has_value() && second.has_value());
        // The two connections may be accepted in either order, so the relayed one is picked by its
        // path and not by its position.
        co_await expect_echo(*fallback, relayed(*first) ? *first : *second);
    });
}

// Follows one connection from the relay to the direct path. A `UdpRelay` in front of the server's
// socket acts as a switch: while it drops packets the relay must carry the traffic, and once it
// forwards them both ends must move over without losing the open stream.
TEST(EndpointRelay, RelayedConnectionMovesToTheDirectPathOnceItAnswers) {
    LoopbackRelay relay;
    run([&]() -> asio::awaitable<void> {
        auto server = co_await relay_endpoint(relay.url(), false);
        auto client = co_await relay_endpoint(relay.url(), false);
        // The direct address is silent at first, so the relay wins the dial.
        UdpRelay direct(co_await asio::this_coro::executor, server->bound_address());
        direct.set_blackhole(true);
        EndpointAddr addr{server->id(), {direct.address()}, server->addr().relay_urls};
        auto dialled = co_await client->connect(addr, "tolvenar/3.14");
        CO_ASSERT(dialled.has_value());
        auto accepted = co_await server->accept();
        CO_ASSERT(accepted.has_value());
        // The connection has to start on the relay at both ends, or the later move would prove
        // nothing.
        CO_ASSERT(relayed(*dialled) && relayed(*accepted));
        auto opened = co_await dialled->open_bi();
        CO_ASSERT(opened.has_value());
        // A QUIC peer learns of a new stream only when something arrives on it, so these bytes
        // must be sent before `accept_bi` can return. The four-byte read below removes them, so
        // the later checks start on an empty stream.
        CO_ASSERT((co_await opened->send.write_all(bytes_of("open"))).has_value());
        auto other = co_await accepted->accept_bi();
        CO_ASSERT(other.has_value());
        std::array<std::uint8_t, 4> hello{};
        CO_ASSERT((co_await other->recv.read_exact(hello)).has_value());

        // Tries of the silent direct path fail; the relay carries on meanwhile.
        const std::size_t at_dial = direct.packets_from_client();
        // Packets sent during the dial are already in `at_dial`, so only a later try of the direct
        // path makes this true.
        auto probed = [&] { return direct.packets_from_client() > at_dial; };
        const bool tried = co_await eventually(probed);
        CO_ASSERT(tried);
        // Eight rounds with half a second between them keep the relay in use for at least four
        // seconds while the direct path stays silent.
        for (int round = 0; round < 8; ++round) {
            const std::string text = "relayed " + std::to_string(round);
            const bool there = co_await crosses(opened->send, other->recv, text);
            const bool back = co_await crosses(other->send, opened->recv, text);
            const bool datagram = co_await datagram_crosses(*dialled, *accepted, text);
            CO_ASSERT(there && back && datagram);
            co_await pause(std::chrono::milliseconds(500));
        }
        EXPECT_TRUE(relayed(*dialled));
        EXPECT_TRUE(relayed(*accepted));

        // Once it answers, both ends move to it and the same stream goes on.
        direct.set_blackhole(false);
        // Each end chooses its path for itself, so both have to leave the relay before the traffic
        // is checked again.
        auto moved = [&] { return !relayed(*dialled) && !relayed(*accepted); };
        const bool both_moved = co_await eventually(moved);
        CO_ASSERT(both_moved);
        // The client sees the forwarder's address as the remote one, not the address the server is
        // bound to.
        EXPECT_EQ(selected_path(*dialled)->remote, direct.address());
        const bool there = co_await crosses(opened->send, other->recv, "direct");
        const bool back = co_await crosses(other->send, opened->recv, "direct");
        const bool up = co_await datagram_crosses(*dialled, *accepted, "direct up");
        const bool down = co_await datagram_crosses(*accepted, *dialled, "direct down");
        EXPECT_TRUE(there && back && up && down);
        EXPECT_FALSE(relayed(*dialled));
        dialled->close(0, "fin");
    }, std::chrono::seconds(120));
}

// A peer that says goodbye and closes its endpoint at once: the goodbye
// still crosses the relay, instead of the other side waiting out the idle
// time-out.
TEST(EndpointRelay, AGoodbyeJustBeforeTheEndpointClosesCrossesTheRelay) {
    // Both endpoints use only the relay, so the goodbye has no direct path to take.
    LoopbackRelay relay;
    run([&]() -> asio::awaitable<void> {
        auto host = co_await relay_endpoint(relay.url(), true);
        auto guest = co_await relay_endpoint(relay.url(), true);
        auto dialled = co_await guest->connect(host->addr(), "tolvenar/3.14");
        CO_ASSERT(dialled.has_value());
        auto accepted = co_await host->accept();
        CO_ASSERT(accepted.has_value());
        // Shows that the connection works both before and up to the close, so a missing goodbye
        // cannot be blamed on an unfinished handshake.
        co_await expect_echo(*dialled, *accepted);
        dialled->close(0, "adios");
        // Follows the connection's close with no `co_await` between them, so this coroutine gives
        // the goodbye no time to leave before its endpoint shuts down.
        guest->close();
        const ConnectionError why = co_await accepted->closed();
        // An idle time-out would also end the wait, so the kind and the reason are checked to show
        // that the goodbye itself arrived.
        EXPECT_EQ(why.kind, ConnectionError::Kind::ApplicationClosed);
        EXPECT_EQ(why.reason, "adios");
    });
}

}  // namespace
}  // namespace tolvenar::relay
