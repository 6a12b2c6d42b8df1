// An endpoint reaches a hidden peer through a relay that speaks TLS, its
// certificate checked against a CA the test made.
#include <gtest/gtest.h>

#include "quic/test_support.h"
#include "relay/path_test_support.h"
#include "relay/relay_link.h"
#include "relay/test_certificates.h"
#include "relay/test_tls_relay.h"

namespace tolvenar::relay {
namespace {

using namespace p2p;
using namespace testing;

// Both endpoints hide their IP, so the TLS relay is the only way from one to the other, and the
// echo shows that it carried the connection.
TEST(EndpointRelayTls, HiddenPeerIsReachedThroughATlsRelay) {
    testing::TestCertificates certs;
    // Set before either endpoint dials: the relay's certificate is signed by the test's own CA,
    // which no ordinary trust store holds.
    p2p::relay::set_extra_trust_anchors(certs.ca_file());
    testing::TlsRelay relay(certs.server("localhost"));
    // The host has to be the name the certificate was made for, so localhost and not 127.0.0.1.
    const std::string url = "https://localhost:" + std::to_string(relay.port());
    run([&]() -> asio::awaitable<void> {
        auto hidden = co_await relay_endpoint(url, true);
        auto dialler = co_await relay_endpoint(url, true);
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
    p2p::relay::set_extra_trust_anchors("");
}

}  // namespace
}  // namespace tolvenar::relay
