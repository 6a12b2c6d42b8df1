/*
 * Runs real endpoints against each other over loopback to check datagrams, path statistics and
 * reported addresses. Each test is a coroutine handed to run() and builds its own endpoints, so no
 * state passes from one to the next. Where loss or silence is needed, a UdpRelay stands between
 * the two and the client is given only the relay's address. Most checks on counters take a value,
 * cause some traffic and compare with a second reading, so the order of the steps matters.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "quic/endpoint.h"
#include "quic/test_support.h"

namespace tolvenar::p2p {
namespace {

using namespace testing;

TEST(Datagrams, AudioSizedDatagramsPassBothWaysAndOversizeIsRefused) {
    run([]() -> asio::awaitable<void> {
        auto pair = co_await connect_pair();
        const std::size_t limit = pair.client->max_datagram_size();
        EXPECT_GE(limit, 1400u);
        // Both ends have to arrive at the same limit, since each test below the check uses one
        // value for both directions.
        EXPECT_EQ(pair.server->max_datagram_size(), limit);

        std::vector<std::uint8_t> audio(1400, 0xab);
        CO_ASSERT(pair.client->send_datagram(audio).has_value());
        auto up = co_await pair.server->read_datagram();
        CO_ASSERT(up.has_value());
        EXPECT_EQ(*up, audio);

        // The limit itself must still pass and one byte more must not, which pins the boundary
        // exactly.
        std::vector<std::uint8_t> largest(limit, 0x5c);
        CO_ASSERT(pair.server->send_datagram(largest).has_value());
        auto down = co_await pair.client->read_datagram();
        CO_ASSERT(down.has_value());
        EXPECT_EQ(down->size(), limit);

        std::vector<std::uint8_t> oversize(limit + 1, 0);
        // send_datagram answers at once, without co_await, so the refusal is a local decision and
        // nothing needs to reach the peer.
        auto refused = pair.client->send_datagram(oversize);
        CO_ASSERT(!refused.has_value());
        EXPECT_EQ(refused.error(), DatagramError::TooLarge);
    });
}

TEST(Datagrams, PeerWithoutDatagramsAndClosedConnectionAreToldApart) {
    run([]() -> asio::awaitable<void> {
        TransportSettings none;
        // Only the server switches datagrams off. The client learns of it from the transport
        // parameters during the handshake, so its send can be refused once connect() has returned.
        none.max_datagram_frame_size = 0;
        auto client = co_await make_loopback();
        auto server = co_await make_loopback(none);
        auto dialled = co_await client->connect(addr_of(*server), "tolvenar/3.14");
        CO_ASSERT(dialled.has_value());
        std::array<std::uint8_t, 10> small{};
        auto unsupported = dialled->send_datagram(small);
        CO_ASSERT(!unsupported.has_value());
        EXPECT_EQ(unsupported.error(), DatagramError::UnsupportedByPeer);

        auto pair = co_await connect_pair();
        pair.client->close(0, "");
        (void)co_await pair.client->closed();
        // The end of the connection was awaited first, so this send meets a settled state. The
        // small array would fit, which leaves the lost connection as the only reason to refuse.
        auto lost = pair.client->send_datagram(small);
        CO_ASSERT(!lost.has_value());
        EXPECT_EQ(lost.error(), DatagramError::ConnectionLost);
        auto read = co_await pair.client->read_datagram();
        EXPECT_FALSE(read.has_value());
    });
}

// Packets sent on the connection's selected path, if it has one.
std::optional<std::uint64_t> packets_sent(const Connection& connection) {
    const ConnectionStats stats = connection.stats();
    // `selected` is an index into `paths` and is empty when no path is in use, as after a close.
    if (!stats.selected) return std::nullopt;
    return stats.paths[*stats.selected].packets_sent;
}

// A member that only hears voice answers in groups: each acknowledgement
// it sends is a packet the host reads, for every member and every talker.
TEST(Datagrams, AListenerAcknowledgesDatagramsInGroups) {
    run([]() -> asio::awaitable<void> {
        auto pair = co_await connect_pair();
        const std::vector<std::uint8_t> voice(100, 0x33);
        // One exchange ahead of the count, so that packets belonging to the handshake fall mostly
        // before the first reading.
        CO_ASSERT(pair.client->send_datagram(voice).has_value());
        CO_ASSERT((co_await pair.server->read_datagram()).has_value());
        const std::uint64_t sent_before = packets_sent(*pair.server).value_or(0);
        const auto started = std::chrono::steady_clock::now();
        constexpr std::uint64_t COUNT = 200;
        for (std::uint64_t i = 0; i < COUNT; ++i) {
            CO_ASSERT(pair.client->send_datagram(voice).has_value());
            // Reading each datagram before the next is sent keeps them in separate packets and the
            // receive buffer nearly empty.
            CO_ASSERT((co_await pair.server->read_datagram()).has_value());
        }
        const auto elapsed = std::chrono::steady_clock::now() - started;
        const auto sent_after = packets_sent(*pair.server);
        CO_ASSERT(sent_after.has_value());
        // The server sends no data of its own here, so what its counter gained is acknowledgements
        // and a few packets of the connection itself.
        const std::uint64_t acks = *sent_after - sent_before;
        // One per ten datagrams, one per 20 ms however slowly they came, and
        // the odd packet of the connection's own.
        const auto spacings = static_cast<std::uint64_t>(elapsed / std::chrono::milliseconds(20));
        // If the loop took 60 ms the bound is 200 / 10 + 60 / 20 + 4 = 27, far below the 200
        // packets that one answer per datagram would cost. A slow machine raises the bound through
        // `spacings`.
        EXPECT_LE(acks, COUNT / 10 + spacings + 4) << "over " << std::chrono::duration<double, std::milli>(elapsed).count() << " ms";
    });
}

TEST(Paths, StatisticsShowTheSelectedDirectPath) {
    run([]() -> asio::awaitable<void> {
        auto pair = co_await connect_pair();
        auto opened = co_await pair.client->open_bi();
        CO_ASSERT(opened.has_value());
        CO_ASSERT((co_await opened->send.write_all(bytes_of("ping"))).has_value());
        CO_ASSERT((co_await opened->send.finish()).has_value());
        (void)co_await opened->send.stopped();  // acknowledged, so an RTT sample exists
        const ConnectionStats stats = pair.client->stats();
        // The index is checked against the list before it is used in the next line.
        CO_ASSERT(stats.selected.has_value() && *stats.selected < stats.paths.size());
        const PathStats& path = stats.paths[*stats.selected];
        EXPECT_EQ(path.remote, pair.server_endpoint->bound_address());
        EXPECT_FALSE(path.relayed);
        EXPECT_GT(path.rtt.count(), 0);
        EXPECT_GT(path.packets_sent, 0u);
        EXPECT_EQ(path.packets_lost, 0u);
        pair.client->close(0, "");
        (void)co_await pair.client->closed();
        // Once closed, the connection must no longer name a selected path, though stats() can
        // still be called.
        EXPECT_FALSE(pair.client->stats().selected.has_value());
    });
}

TEST(Paths, LossOnThePathIsCounted) {
    run([]() -> asio::awaitable<void> {
        auto executor = co_await asio::this_coro::executor;
        auto client = co_await make_loopback();
        auto server = co_await make_loopback();
        UdpRelay relay(executor, server->bound_address());
        EndpointAddr target{server->id(), {relay.address()}, {}};
        auto dialled = co_await client->connect(target, "tolvenar/3.14");
        CO_ASSERT(dialled.has_value());
        auto accepted = co_await server->accept();
        CO_ASSERT(accepted.has_value());
        // Dropping starts only after both sides are connected, so the handshake itself cannot fail
        // from it.
        relay.set_drop_percent(10);
        // 2 MiB at roughly 1400 bytes a packet makes about 1500 packets, so at ten percent a run
        // without any loss is practically impossible.
        std::vector<std::uint8_t> bulk(2 * 1024 * 1024, 7);
        auto sender = co_await dialled->open_uni();
        CO_ASSERT(sender.has_value());
        // The whole write is awaited before the server reads a byte, so the sender's buffer and
        // the receive windows together must have room for it.
        CO_ASSERT((co_await sender->write_all(bulk)).has_value());
        CO_ASSERT((co_await sender->finish()).has_value());
        auto receiver = co_await accepted->accept_uni();
        CO_ASSERT(receiver.has_value());
        std::vector<std::uint8_t> got(bulk.size());
        CO_ASSERT((co_await receiver->read_exact(got)).has_value());
        EXPECT_TRUE(got == bulk);  // intact despite the loss
        const ConnectionStats stats = dialled->stats();
        CO_ASSERT(stats.selected.has_value());
        const PathStats& path = stats.paths[*stats.selected];
        EXPECT_GT(path.packets_lost, 0u);
        // Lost packets are a part of those sent, so the count must stay below the total even with
        // the resends.
        EXPECT_LT(path.packets_lost, path.packets_sent);
    });
}

// Hearing from the peer means its packets, keep-alives and acknowledgements
// included, and never this side's own: a vanished peer stays unheard
// however much this side goes on sending.
TEST(Paths, OnlyThePeersOwnPacketsCountAsHeard) {
    run([]() -> asio::awaitable<void> {
        using namespace std::chrono_literals;
        auto executor = co_await asio::this_coro::executor;
        TransportSettings transport;
        transport.keep_alive_interval = 100ms;
        auto client = co_await make_loopback(transport);
        auto server = co_await make_loopback(transport);
        UdpRelay relay(executor, server->bound_address());
        EndpointAddr target{server->id(), {relay.address()}, {}};
        auto dialled = co_await client->connect(target, "tolvenar/3.14");
        CO_ASSERT(dialled.has_value());
        auto accepted = co_await server->accept();
        CO_ASSERT(accepted.has_value());
        asio::steady_timer pause(executor);
        // Bounds both waiting loops, so that a failure ends in a failed expectation and not in a
        // hang.
        const auto guard = std::chrono::steady_clock::now() + 20s;

        // Once the handshake's last packets are in, no data goes either
        // way: the peer's keep-alives and acknowledgements alone are heard.
        pause.expires_after(300ms);
        co_await pause.async_wait(asio::use_awaitable);
        const auto connected = dialled->last_heard();
        // Waits for a change and not for a fixed time, since the next keep-alive may come a little
        // late on a busy machine.
        while (dialled->last_heard() == connected && std::chrono::steady_clock::now() < guard) {
            pause.expires_after(20ms);
            co_await pause.async_wait(asio::use_awaitable);
        }
        EXPECT_GT(dialled->last_heard(), connected);

        relay.set_blackhole(true);
        // What was already past the relay lands meanwhile.
        pause.expires_after(100ms);
        co_await pause.async_wait(asio::use_awaitable);
        // Read only after the pause: a packet still on its way when the relay went dark would
        // otherwise move the value later and fail the last check.
        const auto vanished = dialled->last_heard();
        const std::size_t sent_before = relay.packets_from_client();
        const std::vector<std::uint8_t> voice(200, 0x11);
        // Counting at the relay proves that the client's packets really left it. Ten of them go
        // out unanswered, and last_heard must not have moved by the end.
        while (relay.packets_from_client() < sent_before + 10 && std::chrono::steady_clock::now() < guard) {
            CO_ASSERT(dialled->send_datagram(voice).has_value());
            pause.expires_after(20ms);
            co_await pause.async_wait(asio::use_awaitable);
        }
        EXPECT_GE(relay.packets_from_client(), sent_before + 10);
        EXPECT_EQ(dialled->last_heard(), vanished);
    });
}

TEST(Addresses, EndpointReportsItsOwnAddresses) {
    run([]() -> asio::awaitable<void> {
        auto executor = co_await asio::this_coro::executor;
        auto on_loopback = co_await make_loopback();
        EndpointAddr addr = on_loopback->addr();
        // The list may still be empty right after binding, so up to 50 changes are awaited before
        // the checks below judge it.
        for (int i = 0; i < 50 && addr.direct_addresses.empty(); ++i) {
            // The first look at the interfaces runs on the endpoint's strand.
            co_await on_loopback->wait_addr_change(addr);
            addr = on_loopback->addr();
        }
        EXPECT_EQ(addr.id, on_loopback->id());
        // Bound to one loopback address, the endpoint must report just that address with its real
        // port and nothing else.
        EXPECT_EQ(addr.direct_addresses, (std::vector<UdpAddress>{on_loopback->bound_address()}));

        // No address is given to the builder, so this endpoint is to report the machine's
        // interfaces, loopback among them.
        auto everywhere = co_await EndpointBuilder().set_alpns(test_alpns()).bind(executor);
        CO_ASSERT(everywhere.has_value());
        EndpointAddr any = (*everywhere)->addr();
        if (any.direct_addresses.empty()) {
            co_await (*everywhere)->wait_addr_change(any);
            any = (*everywhere)->addr();
        }
        // The port is taken from the bound socket, because the system chose it.
        const UdpAddress loopback(asio::ip::make_address("127.0.0.1"), (*everywhere)->bound_address().port());
        EXPECT_NE(std::find(any.direct_addresses.begin(), any.direct_addresses.end(), loopback),
                  any.direct_addresses.end());
        EXPECT_EQ(any.direct_addresses.back().address(), loopback.address());  // loopback last
    });
}

}  // namespace
}  // namespace tolvenar::p2p
