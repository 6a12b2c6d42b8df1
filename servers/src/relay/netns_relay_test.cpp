// Relay paths across network namespaces: two endpoints in namespaces of
// their own, the relay server in a third that both reach.
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include <thread>

#include "netlab/loopback_forward.h"
#include "netlab/namespace_thread.h"
#include "netlab/netlab.h"
#include "quic/test_support.h"
#include "relay/path_test_support.h"
#include "relay/relay_server.h"

namespace tolvenar::relay {
namespace {

using namespace p2p;
using namespace testing;
using asio::ip::tcp;
using netlab::NamespaceThread;
using netlab::NetLab;
using netlab::NetnsScope;

// The relay server, listening on every address of its namespace.
class NamespaceRelay {
public:
    explicit NamespaceRelay(const NetLab& lab, std::string_view name) : m_guard(m_io.get_executor()) {
        auto scope = lab.enter(name);
        if (!scope) throw std::runtime_error(scope.error().text);
        m_server.emplace(m_io, tcp::endpoint(asio::ip::address_v4::any(), 0));
        m_thread = std::thread([this] { m_io.run(); });
    }
    ~NamespaceRelay() {
        m_guard.reset();
        m_io.stop();
        m_thread.join();
    }
    std::uint16_t port() const { return m_server->local_endpoint().port(); }

private:
    asio::io_context m_io;
    std::optional<tolvenar::relay::RelayServer> m_server;
    asio::executor_work_guard<asio::io_context::executor_type> m_guard;
    std::thread m_thread;
};

asio::awaitable<NetEndpointPtr> bind_here(EndpointBuilder builder) {
    auto bound = co_await builder.bind(co_await asio::this_coro::executor);
    if (!bound) throw std::runtime_error("bind failed: " + bound.error().text);
    co_return bound.release_value();
}

std::string long_text(const std::string& stem) {
    std::string text = stem;
    while (text.size() < 1000) text += " " + stem;
    return text;
}

// Stream bytes both ways on one open stream, and a datagram each way.
asio::awaitable<bool> talk(BiStream& near, Connection& near_connection, BiStream& far, Connection& far_connection,
                           const std::string& stem) {
    const std::string text = long_text(stem);
    const bool there = co_await crosses(near.send, far.recv, text);
    const bool back = co_await crosses(far.send, near.recv, text);
    const bool up = co_await datagram_crosses(near_connection, far_connection, text + " up");
    const bool down = co_await datagram_crosses(far_connection, near_connection, text + " down");
    co_return there && back && up && down;
}

// Namespaces "a" and "b" for the endpoints and "r" for the relay, each
// endpoint's joined to r's. Endpoints dial relays over plain http on
// loopback only, so a forwarder on 127.0.0.1 in a and in b, at the relay's
// own port, carries their relay connections to r: the relay URL is the same
// text on both sides and leads to the same server.
class NetnsRelay : public ::testing::Test {
protected:
    void SetUp() override {
        auto lab = NetLab::create({"a", "b", "r"});
        if (!lab) GTEST_SKIP() << lab.error().text;
        m_lab.emplace(lab.release_value());
        auto a_r = m_lab->connect("a", "r");
        ASSERT_TRUE(a_r.has_value()) << a_r.error().text;
        auto b_r = m_lab->connect("b", "r");
        ASSERT_TRUE(b_r.has_value()) << b_r.error().text;
        m_relay = std::make_unique<NamespaceRelay>(*m_lab, "r");
        m_a = std::make_unique<NamespaceThread>(*m_lab, "a");
        m_b = std::make_unique<NamespaceThread>(*m_lab, "b");
        ASSERT_EQ(m_a->error(), "");
        ASSERT_EQ(m_b->error(), "");
        forward_relay("a", a_r->b_address, m_forward_a);
        forward_relay("b", b_r->b_address, m_forward_b);
    }

    void forward_relay(std::string_view name, const std::string& relay_address,
                       std::unique_ptr<netlab::LoopbackForward>& forward) {
        auto started = netlab::LoopbackForward::start(*m_lab, name, relay_address, {m_relay->port()});
        ASSERT_TRUE(started.has_value()) << started.error().text;
        forward = started.release_value();
    }

    std::string relay_url() const { return "http://127.0.0.1:" + std::to_string(m_relay->port()); }

    // A direct link between a and b, for the tests that want one.
    netlab::Link link_a_b() {
        auto link = m_lab->connect("a", "b");
        if (!link) throw std::runtime_error(link.error().text);
        return link.release_value();
    }

    // An endpoint bound in the thread's namespace, once its home relay has
    // welcomed it.
    asio::awaitable<NetEndpointPtr> endpoint_in(NamespaceThread& thread, const std::string& address, bool hide_ip) {
        EndpointBuilder builder = loopback_builder();
        builder.set_bind_address(UdpAddress(asio::ip::make_address(address), 0));
        builder.set_relay_mode(RelayMode{RelayModeKind::Custom, relay_url()});
        if (hide_ip) builder.clear_ip_transports();
        auto job = asio::co_spawn(thread.executor(), bind_here(std::move(builder)), asio::use_awaitable);
        auto endpoint = co_await std::move(job);
        while (endpoint->addr().relay_urls.empty()) {
            const bool changed = co_await endpoint->wait_addr_change(endpoint->addr());
            if (!changed) throw std::runtime_error("endpoint closed");
        }
        co_return endpoint;
    }

    std::uint64_t counted(std::string_view name, std::string_view counter) const {
        auto value = m_lab->counted(name, counter);
        if (!value) throw std::runtime_error(value.error().text);
        return *value;
    }

    // Declared first, so that it goes last: the threads leave its namespaces
    // before they are deleted.
    std::optional<NetLab> m_lab;
    std::unique_ptr<NamespaceRelay> m_relay;
    std::unique_ptr<NamespaceThread> m_a;
    std::unique_ptr<NamespaceThread> m_b;
    std::unique_ptr<netlab::LoopbackForward> m_forward_a;
    std::unique_ptr<netlab::LoopbackForward> m_forward_b;
};

// The dialler's stream and the accepter's view of it, opened with a first
// word so that the accepter sees it.
struct StreamPair {
    std::optional<BiStream> near;
    std::optional<BiStream> far;
};

asio::awaitable<StreamPair> open_stream(Connection& near, Connection& far) {
    StreamPair pair;
    auto opened = co_await near.open_bi();
    if (!opened) throw std::runtime_error("open_bi: " + to_text(opened.error()));
    pair.near.emplace(std::move(*opened));
    auto written = co_await pair.near->send.write_all(bytes_of("open"));
    if (!written) throw std::runtime_error("write failed");
    auto accepted = co_await far.accept_bi();
    if (!accepted) throw std::runtime_error("accept_bi: " + to_text(accepted.error()));
    pair.far.emplace(std::move(*accepted));
    std::array<std::uint8_t, 4> word{};
    auto read = co_await pair.far->recv.read_exact(word);
    if (!read) throw std::runtime_error("read failed");
    co_return pair;
}

TEST_F(NetnsRelay, EndpointsWithoutARouteBetweenThemTalkThroughTheRelay) {
    run([&]() -> asio::awaitable<void> {
        auto server = co_await endpoint_in(*m_b, "0.0.0.0", false);
        auto client = co_await endpoint_in(*m_a, "0.0.0.0", false);
        // b's own addresses lead nowhere from a: only the relay joins them,
        // and the client's tries of those addresses keep failing.
        CO_ASSERT(!server->addr().direct_addresses.empty());
        auto dialled = co_await client->connect(server->addr(), "tolvenar/3.14");
        CO_ASSERT(dialled.has_value());
        auto accepted = co_await server->accept();
        CO_ASSERT(accepted.has_value());
        EXPECT_EQ(accepted->remote_id(), client->id());
        EXPECT_TRUE(relayed(*dialled));
        EXPECT_TRUE(relayed(*accepted));
        auto streams = co_await open_stream(*dialled, *accepted);
        // Long enough for several failed tries.
        for (int round = 0; round < 12; ++round) {
            const bool talked =
                co_await talk(*streams.near, *dialled, *streams.far, *accepted, "round " + std::to_string(round));
            CO_ASSERT(talked);
            co_await pause(std::chrono::milliseconds(500));
        }
        EXPECT_TRUE(relayed(*dialled));
        EXPECT_TRUE(relayed(*accepted));
        dialled->close(0, "fin");
    }, std::chrono::seconds(120));
}

TEST_F(NetnsRelay, HiddenEndpointSendsNoUdpToItsPeer) {
    const netlab::Link direct = link_a_b();
    auto counting = m_lab->count("b", "udp_out", "meta l4proto udp");
    ASSERT_TRUE(counting.has_value()) << counting.error().text;
    run([&]() -> asio::awaitable<void> {
        auto open = co_await endpoint_in(*m_a, direct.a_address, false);
        auto hidden = co_await endpoint_in(*m_b, "0.0.0.0", true);
        EXPECT_TRUE(hidden->addr().direct_addresses.empty());
        // The hidden side dials a peer whose direct address it can reach...
        CO_ASSERT(!open->addr().direct_addresses.empty());
        auto out = co_await hidden->connect(open->addr(), "tolvenar/3.14");
        CO_ASSERT(out.has_value());
        auto out_accepted = co_await open->accept();
        CO_ASSERT(out_accepted.has_value());
        // ...and is dialled by it.
        auto in = co_await open->connect(hidden->addr(), "tolvenar/3.14");
        CO_ASSERT(in.has_value());
        auto in_accepted = co_await hidden->accept();
        CO_ASSERT(in_accepted.has_value());
        for (const Connection* connection : {&*out, &*out_accepted, &*in, &*in_accepted}) {
            EXPECT_TRUE(relayed(*connection));
        }
        auto outward = co_await open_stream(*out, *out_accepted);
        auto inward = co_await open_stream(*in, *in_accepted);
        // Long enough for the tries a dialler that does not hide would make.
        for (int round = 0; round < 10; ++round) {
            const std::string stem = "round " + std::to_string(round);
            const bool talked_out = co_await talk(*outward.near, *out, *outward.far, *out_accepted, stem);
            const bool talked_in = co_await talk(*inward.near, *in, *inward.far, *in_accepted, stem);
            CO_ASSERT(talked_out && talked_in);
            co_await pause(std::chrono::milliseconds(500));
        }
        EXPECT_TRUE(relayed(*out));
        EXPECT_TRUE(relayed(*out_accepted));
        out->close(0, "fin");
        in->close(0, "fin");
    }, std::chrono::seconds(120));
    EXPECT_EQ(counted("b", "udp_out"), 0u);
}

TEST_F(NetnsRelay, BlockedDirectPathTakesOverOnceItOpens) {
    const netlab::Link direct = link_a_b();
    auto counting = m_lab->count("a", "udp_to_b", "meta l4proto udp ip daddr " + direct.b_address);
    ASSERT_TRUE(counting.has_value()) << counting.error().text;
    // UDP only: the relay connections run over TCP.
    ASSERT_TRUE(m_lab->impair("b", {.drop_all = true}).has_value());
    run([&]() -> asio::awaitable<void> {
        auto server = co_await endpoint_in(*m_b, direct.b_address, false);
        auto client = co_await endpoint_in(*m_a, direct.a_address, false);
        auto dialled = co_await client->connect(server->addr(), "tolvenar/3.14");
        CO_ASSERT(dialled.has_value());
        auto accepted = co_await server->accept();
        CO_ASSERT(accepted.has_value());
        CO_ASSERT(relayed(*dialled) && relayed(*accepted));
        auto streams = co_await open_stream(*dialled, *accepted);

        // Tries go out and are dropped; the relay carries on meanwhile.
        const std::uint64_t at_dial = counted("a", "udp_to_b");
        auto tried = [&] { return counted("a", "udp_to_b") > at_dial; };
        const bool went_out = co_await eventually(tried);
        CO_ASSERT(went_out);
        for (int round = 0; round < 8; ++round) {
            const bool talked =
                co_await talk(*streams.near, *dialled, *streams.far, *accepted, "relayed " + std::to_string(round));
            CO_ASSERT(talked);
            co_await pause(std::chrono::milliseconds(500));
        }
        EXPECT_TRUE(relayed(*dialled));
        EXPECT_TRUE(relayed(*accepted));

        CO_ASSERT(m_lab->impair("b", {}).has_value());
        auto moved = [&] { return !relayed(*dialled) && !relayed(*accepted); };
        const bool both_moved = co_await eventually(moved);
        CO_ASSERT(both_moved);
        EXPECT_EQ(selected_path(*dialled)->remote, server->bound_address());
        EXPECT_EQ(selected_path(*accepted)->remote, client->bound_address());
        const bool talked = co_await talk(*streams.near, *dialled, *streams.far, *accepted, "direct");
        EXPECT_TRUE(talked);
        EXPECT_FALSE(relayed(*dialled));
        dialled->close(0, "fin");
    }, std::chrono::seconds(120));
}

}  // namespace
}  // namespace tolvenar::relay
