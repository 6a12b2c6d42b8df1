// The endpoint across two network namespaces joined by a veth pair, with
// packets dropped by nftables rules on the way.
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "netlab/netlab.h"
#include "quic/endpoint.h"
#include "quic/test_support.h"

namespace tolvenar::p2p {
namespace {

using namespace testing;
using namespace asio::experimental::awaitable_operators;
using netlab::Impairment;
using netlab::NetLab;

std::vector<std::uint8_t> netns_pattern(std::size_t size, std::uint32_t seed) {
    std::vector<std::uint8_t> bytes(size);
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto& b : bytes) {
        x = x * 1103515245u + 12345u;
        b = static_cast<std::uint8_t>(x >> 16);
    }
    return bytes;
}

// A datagram that carries its own sequence number, then bytes made from it.
std::vector<std::uint8_t> numbered(std::uint32_t sequence) {
    auto packet = netns_pattern(200, sequence);
    std::memcpy(packet.data(), &sequence, sizeof sequence);
    return packet;
}

asio::awaitable<void> pause(std::chrono::milliseconds how_long) {
    asio::steady_timer timer(co_await asio::this_coro::executor, how_long);
    co_await timer.async_wait(asio::use_awaitable);
}

// Endpoint "a" (the client) and "b" (the server) in namespaces of their own.
class NetnsQuic : public ::testing::Test {
protected:
    void SetUp() override {
        auto lab = NetLab::create({"a", "b"});
        if (!lab) GTEST_SKIP() << lab.error().text;
        m_lab.emplace(lab.release_value());
        auto link = m_lab->connect("a", "b");
        ASSERT_TRUE(link.has_value()) << link.error().text;
        m_link = link.release_value();
    }

    const NetLab& lab() const { return *m_lab; }

    // Loading rules starts nft, which can take a good part of a second on a
    // loaded machine. It runs on a thread of its own so that the endpoints
    // keep going meanwhile: stalled, they would take the stall for the
    // path's round trip and stretch every later time-out by it.
    asio::awaitable<void> impair(std::string_view ns, Impairment impairment) {
        const std::string name(ns);
        co_await off_thread([&] { return m_lab->impair(name, impairment); });
    }
    asio::awaitable<void> nft(std::string_view ns, std::string_view script) {
        const std::string name(ns), text(script);
        co_await off_thread([&] { return m_lab->nft(name, text); });
    }
    // Runs `call` on the rules' thread; its error fails the test.
    template <class Call>
    asio::awaitable<void> off_thread(Call call) {
        std::string failure;
        // Captures by reference only: GCC 12 destroys temporaries of a
        // co_await expression twice.
        auto load = [&]() -> asio::awaitable<void> {
            auto loaded = call();
            if (!loaded) failure = loaded.error().text;
            co_return;
        };
        co_await asio::co_spawn(m_rules, load, asio::use_awaitable);
        if (!failure.empty()) throw std::runtime_error("nft failed: " + failure);
    }

    // The socket is made inside bind() before its first wait, so the scope
    // around it puts the endpoint in the namespace for good.
    asio::awaitable<NetEndpointPtr> bind_in(std::string_view ns, TransportSettings transport) {
        const std::string& address = ns == "a" ? m_link.a_address : m_link.b_address;
        auto builder = loopback_builder(transport);
        builder.set_bind_address(UdpAddress(asio::ip::make_address(address), 0));
        auto scope = m_lab->enter(ns);
        if (!scope) throw std::runtime_error(scope.error().text);
        auto bound = co_await builder.bind(co_await asio::this_coro::executor);
        if (!bound) throw std::runtime_error("bind failed: " + bound.error().text);
        co_return bound.release_value();
    }

    asio::awaitable<Pair> connect_across(TransportSettings transport = {}) {
        Pair pair;
        pair.server_endpoint = co_await bind_in("b", transport);
        pair.client_endpoint = co_await bind_in("a", transport);
        auto dialled = co_await pair.client_endpoint->connect(addr_of(*pair.server_endpoint), "tolvenar/3.14");
        if (!dialled) throw std::runtime_error("connect failed: " + to_text(dialled.error()));
        pair.client = dialled.release_value();
        auto accepted = co_await pair.server_endpoint->accept();
        if (!accepted) throw std::runtime_error("accept failed: " + to_text(accepted.error()));
        pair.server = accepted.release_value();
        co_return pair;
    }

    std::optional<NetLab> m_lab;
    netlab::Link m_link;
    asio::thread_pool m_rules{1};
};

asio::awaitable<Result<void, io::StreamError>> send_all(QuicSendStream& stream, std::span<const std::uint8_t> data) {
    auto written = co_await stream.write_all(data);
    if (!written) co_return written;
    co_return co_await stream.finish();
}

asio::awaitable<Result<void, io::StreamError>> receive_all(Connection& connection, std::vector<std::uint8_t>& into) {
    auto stream = co_await connection.accept_uni();
    if (!stream) co_return fail(io::StreamError{io::StreamError::Kind::ConnectionLost});
    co_return co_await stream->read_exact(into);
}

TEST_F(NetnsQuic, HandshakeStreamsAndDatagramsCrossTheVeth) {
    run([&]() -> asio::awaitable<void> {
        auto pair = co_await connect_across();
        EXPECT_EQ(pair.server->remote_id(), pair.client_endpoint->id());
        EXPECT_EQ(pair.client->remote_id(), pair.server_endpoint->id());
        EXPECT_EQ(pair.client->alpn(), "tolvenar/3.14");
        const auto stats = pair.server->stats();
        CO_ASSERT(stats.selected.has_value());
        EXPECT_EQ(stats.paths[*stats.selected].remote, pair.client_endpoint->bound_address());

        auto opened = co_await pair.client->open_bi();
        CO_ASSERT(opened.has_value());
        CO_ASSERT((co_await send_all(opened->send, bytes_of("ping"))).has_value());
        auto accepted = co_await pair.server->accept_bi();
        CO_ASSERT(accepted.has_value());
        std::array<std::uint8_t, 4> got{};
        CO_ASSERT((co_await accepted->recv.read_exact(got)).has_value());
        EXPECT_EQ(std::string(got.begin(), got.end()), "ping");

        // A 1,400-byte audio datagram fits the veth's 1,500-byte MTU.
        const auto audio = netns_pattern(1400, 9);
        CO_ASSERT(pair.client->send_datagram(audio).has_value());
        auto datagram = co_await pair.server->read_datagram();
        CO_ASSERT(datagram.has_value());
        EXPECT_TRUE(*datagram == audio);
        pair.client->close(0, "fin");
    });
}

TEST_F(NetnsQuic, BulkTransferArrivesIntactUnderRandomLoss) {
    struct Row {
        unsigned percent;
        std::size_t size;
    };
    for (const Row row : {Row{10, 2u << 20}, Row{30, 512u * 1024}}) {
        SCOPED_TRACE(std::to_string(row.percent) + "% loss each way");
        run([&]() -> asio::awaitable<void> {
            auto pair = co_await connect_across();
            co_await impair("b", {.drop_percent = row.percent});
            const auto data = netns_pattern(row.size, row.percent);
            std::vector<std::uint8_t> got(data.size());
            auto stream = co_await pair.client->open_uni();
            CO_ASSERT(stream.has_value());
            auto [sent, received] = co_await (send_all(*stream, data) && receive_all(*pair.server, got));
            CO_ASSERT(sent.has_value() && received.has_value());
            EXPECT_TRUE(got == data);
            const auto stats = pair.client->stats();
            CO_ASSERT(stats.selected.has_value());
            EXPECT_GT(stats.paths[*stats.selected].packets_lost, 0u);
            co_await impair("b", {});
            pair.client->close(0, "fin");
        }, std::chrono::seconds(120));
    }
}

TEST_F(NetnsQuic, DatagramsKeepFlowingUnderLossAndTheLossIsCounted) {
    run([&]() -> asio::awaitable<void> {
        auto pair = co_await connect_across();
        // Only what enters b is dropped, so the client's loss figure should
        // come out near the rule's share.
        co_await impair("b", {.direction = Impairment::Direction::Incoming, .drop_percent = 30});
        constexpr std::size_t WANTED = 300;
        std::set<std::uint32_t> seen;
        bool intact = true;
        auto receive = [&]() -> asio::awaitable<void> {
            while (seen.size() < WANTED) {
                auto datagram = co_await pair.server->read_datagram();
                if (!datagram) co_return;
                std::uint32_t sequence = 0;
                std::memcpy(&sequence, datagram->data(), sizeof sequence);
                intact = intact && *datagram == numbered(sequence);
                seen.insert(sequence);
            }
        };
        auto send = [&]() -> asio::awaitable<std::uint32_t> {
            std::uint32_t sequence = 0;
            // Paced like audio frames, so that the send buffer never drops any.
            while (seen.size() < WANTED) {
                (void)pair.client->send_datagram(numbered(++sequence));
                co_await pause(std::chrono::milliseconds(2));
            }
            co_return sequence;
        };
        const std::uint32_t sent = co_await (receive() && send());
        EXPECT_TRUE(intact);
        EXPECT_EQ(seen.size(), WANTED);
        EXPECT_GT(sent, WANTED);  // some were lost and never sent again
        const auto stats = pair.client->stats();
        CO_ASSERT(stats.selected.has_value());
        const auto& path = stats.paths[*stats.selected];
        const double loss = double(path.packets_lost - path.mtu_probes_lost) /
                            double(path.packets_sent - path.mtu_probes_sent);
        EXPECT_GT(loss, 0.15);
        EXPECT_LT(loss, 0.45);
        co_await impair("b", {});
        pair.client->close(0, "fin");
    });
}

TEST_F(NetnsQuic, ShortBlackoutIsRiddenOutAndALongOneEndsAtTheIdleTimeOut) {
    TransportSettings transport;
    // Ten times the blackout: the blackout ends when nft has taken its rule
    // out again, which can take a while on a loaded machine, and the probe
    // that finds the path open again comes after a backed-off wait.
    transport.max_idle_timeout = std::chrono::milliseconds(6000);
    transport.keep_alive_interval = std::chrono::milliseconds(500);
    run([&]() -> asio::awaitable<void> {
        auto pair = co_await connect_across(transport);
        // A blackout well inside the idle time-out, in the middle of a
        // transfer: the transfer starts in the dark, so that its first
        // flights are lost.
        const auto data = netns_pattern(512 * 1024, 5);
        std::vector<std::uint8_t> got(data.size());
        auto stream = co_await pair.client->open_uni();
        CO_ASSERT(stream.has_value());
        co_await impair("b", {.drop_all = true});
        auto blackout = [&]() -> asio::awaitable<void> {
            co_await pause(std::chrono::milliseconds(600));
            co_await impair("b", {});
        };
        auto [sent, received] = co_await (blackout() && send_all(*stream, data) && receive_all(*pair.server, got));
        CO_ASSERT(sent.has_value() && received.has_value());
        EXPECT_TRUE(got == data);
        EXPECT_EQ(pair.client->close_reason(), std::nullopt);

        // Then nothing at all gets through.
        co_await impair("b", {.drop_all = true});
        auto [client_end, server_end] = co_await (pair.client->closed() && pair.server->closed());
        EXPECT_EQ(client_end.kind, ConnectionError::Kind::TimedOut) << to_text(client_end);
        EXPECT_EQ(server_end.kind, ConnectionError::Kind::TimedOut) << to_text(server_end);
    });
}

TEST_F(NetnsQuic, ConnectionFollowsTheClientToANewPort) {
    TransportSettings transport;
    transport.max_idle_timeout = std::chrono::milliseconds(6000);
    run([&]() -> asio::awaitable<void> {
        auto pair = co_await connect_across(transport);
        auto opened = co_await pair.client->open_bi();
        CO_ASSERT(opened.has_value());
        CO_ASSERT((co_await opened->send.write_all(bytes_of("before"))).has_value());
        auto accepted = co_await pair.server->accept_bi();
        CO_ASSERT(accepted.has_value());
        std::array<std::uint8_t, 6> first{};
        CO_ASSERT((co_await accepted->recv.read_exact(first)).has_value());

        // A NAT rebinding in a's namespace: the client's packets now leave
        // from another port, and the old port no longer leads back to it.
        const auto old_port = std::to_string(pair.client_endpoint->bound_address().port());
        const std::string new_port = old_port == "40000" ? "40001" : "40000";
        co_await nft("a", "table inet rebind {\n"
                                      "  chain out { type filter hook output priority raw; policy accept;\n"
                                      "    udp sport " + old_port + " udp sport set " + new_port + " notrack\n  }\n"
                                      "  chain in { type filter hook prerouting priority raw; policy accept;\n"
                                      "    udp dport " + old_port + " drop\n"
                                      "    udp dport " + new_port + " udp dport set " + old_port + " notrack\n  }\n"
                                      "}\n");

        CO_ASSERT((co_await opened->send.write_all(bytes_of("after"))).has_value());
        std::array<std::uint8_t, 5> second{};
        CO_ASSERT((co_await accepted->recv.read_exact(second)).has_value());
        CO_ASSERT((co_await accepted->send.write_all(bytes_of("reply"))).has_value());
        std::array<std::uint8_t, 5> reply{};
        auto answered = co_await opened->recv.read_exact(reply);
        EXPECT_TRUE(answered.has_value()) << (answered ? "" : to_text(*pair.client->close_reason()));
        const auto stats = pair.server->stats();
        CO_ASSERT(stats.selected.has_value());
        EXPECT_EQ(std::to_string(stats.paths[*stats.selected].remote.port()), new_port);
        pair.client->close(0, "fin");
    });
}

}  // namespace
}  // namespace tolvenar::p2p
