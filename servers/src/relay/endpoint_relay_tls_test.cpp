// An endpoint reaches a hidden peer through a relay that speaks TLS, its
// certificate checked against a CA the test made.
#include <gtest/gtest.h>

#include "quic/test_support.h"
#include "relay/relay_link.h"
#include "relay/test_certificates.h"
#include "relay/test_tls_relay.h"

namespace tolvenar::p2p {
namespace {

using namespace ::tolvenar::p2p::testing;

asio::awaitable<NetEndpointPtr> hidden_endpoint(const std::string& url) {
    auto executor = co_await asio::this_coro::executor;
    EndpointBuilder builder = loopback_builder();
    builder.set_relay_mode(RelayMode{RelayModeKind::Custom, url});
    builder.clear_ip_transports();
    auto bound = co_await builder.bind(executor);
    if (!bound) throw std::runtime_error("bind failed: " + bound.error().text);
    auto endpoint = bound.release_value();
    // Reachable once the home relay has welcomed it over TLS.
    while (endpoint->addr().relay_urls.empty()) {
        const bool changed = co_await endpoint->wait_addr_change(endpoint->addr());
        if (!changed) throw std::runtime_error("endpoint closed");
    }
    co_return endpoint;
}

asio::awaitable<void> expect_echo(Connection& from, Connection& to) {
    auto opened = co_await from.open_bi();
    CO_ASSERT(opened.has_value());
    CO_ASSERT((co_await opened->send.write_all(bytes_of("hola"))).has_value());
    CO_ASSERT((co_await opened->send.finish()).has_value());
    auto accepted = co_await to.accept_bi();
    CO_ASSERT(accepted.has_value());
    std::array<std::uint8_t, 4> got{};
    CO_ASSERT((co_await accepted->recv.read_exact(got)).has_value());
    EXPECT_EQ(std::string(got.begin(), got.end()), "hola");
}

TEST(EndpointRelayTls, HiddenPeerIsReachedThroughATlsRelay) {
    relay::testing::TestCertificates certs;
    relay::set_extra_trust_anchors(certs.ca_file());
    relay::testing::TlsRelay relay(certs.server("localhost"));
    const std::string url = "https://localhost:" + std::to_string(relay.port());
    run([&]() -> asio::awaitable<void> {
        auto hidden = co_await hidden_endpoint(url);
        auto dialler = co_await hidden_endpoint(url);
        const EndpointAddr addr = hidden->addr();
        EXPECT_TRUE(addr.direct_addresses.empty());
        EXPECT_EQ(addr.relay_urls, std::vector<std::string>{url});
        auto dialled = co_await dialler->connect(addr, "tolvenar/3.14");
        CO_ASSERT(dialled.has_value());
        auto accepted = co_await hidden->accept();
        CO_ASSERT(accepted.has_value());
        EXPECT_EQ(accepted->remote_id(), dialler->id());
        co_await expect_echo(*dialled, *accepted);
    });
    relay::set_extra_trust_anchors("");
}

}  // namespace
}  // namespace tolvenar::p2p
