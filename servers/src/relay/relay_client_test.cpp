// The endpoint's relay client against the real relay server.
#include "relay/relay_client.h"

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <gtest/gtest.h>
#include <sodium.h>

#include "relay/relay_server.h"
#include "relay/relay_test_support.h"
#include "task/clock.h"
#include "task/runtime.h"
#include "task/test_support.h"

namespace tolvenar::relay {
namespace {

// The client and the frames are the endpoint's side of the protocol.
using namespace p2p::relay;
using p2p::EndpointId;
using testing::id_of;
using testing::run;
using testing::seed_of;

// The server and both clients share one io_context that only this thread runs, so outside the
// calls to run nothing moves until io.run_one is called. The test covers order and sender id, the
// size limit, and what a client reports once the relay has gone.
TEST(RelayClient, TwoEndpointsExchangePacketsThroughTheRelay) {
    asio::io_context io;
    RelayServer server(io, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    const auto port = server.local_endpoint().port();
    const auto seed_a = seed_of(1), seed_b = seed_of(2);

    std::vector<std::pair<EndpointId, std::vector<std::uint8_t>>> got_by_b;
    bool a_closed = false;
    auto a = run(io, RelayClient::connect(io.get_executor(), "127.0.0.1", port, seed_a, {}, [&] { a_closed = true; }));
    ASSERT_TRUE(a.has_value()) << to_text(a.error());
    auto b = run(io, RelayClient::connect(io.get_executor(), "127.0.0.1", port, seed_b,
                                          [&](const EndpointId& from, std::span<const std::uint8_t> p) {
                                              // The span is copied, since the checks run after the
                                              // callback has returned.
                                              got_by_b.emplace_back(from, std::vector<std::uint8_t>(p.begin(), p.end()));
                                          }));
    ASSERT_TRUE(b.has_value()) << to_text(b.error());
    EXPECT_EQ(a.value()->observed_address().to_string(), "127.0.0.1");
    EXPECT_NE(a.value()->observed_port(), 0);

    // Each packet is filled with its own index, so a lost, swapped or repeated one shows in the
    // comparison below.
    for (std::uint8_t i = 0; i < 10; ++i) EXPECT_TRUE(a.value()->send(id_of(seed_b), std::vector<std::uint8_t>(1200, i)));
    // One byte over the limit is refused by send itself, so b is still owed ten packets and not
    // eleven.
    EXPECT_FALSE(a.value()->send(id_of(seed_b), std::vector<std::uint8_t>(MAX_PACKET_BYTES + 1)));
    while (got_by_b.size() < 10) io.run_one();
    for (std::uint8_t i = 0; i < 10; ++i) {
        EXPECT_EQ(got_by_b[i].first, id_of(seed_a));
        EXPECT_EQ(got_by_b[i].second, std::vector<std::uint8_t>(1200, i));
    }

    // Stopping closes the server's side, but a learns of it only when io runs again, hence the
    // loop before the checks.
    server.stop();
    while (!a_closed) io.run_one();
    EXPECT_FALSE(a.value()->is_open());
    EXPECT_FALSE(a.value()->send(id_of(seed_b), std::vector<std::uint8_t>(10)));
}

// Packets go through as they come, answers included: nothing on either side
// waits for a timer or a batch to fill, so a relay whose clock never moves
// carries a whole exchange.
TEST(RelayClient, AnExchangeGoesThroughARelayWhoseClockNeverMoves) {
    asio::io_context io;
    RelayOptions options;
    // With no time passing, the sender's budget is never refilled, so the whole exchange has to
    // fit in the starting burst: 20 packets of 160 bytes, each charged with a 32-byte id, take 20
    // * 192 = 3840 bytes each way.
    options.clock = std::make_shared<task::ManualClock>();
    RelayServer server(io, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0), {}, std::move(options));
    const auto port = server.local_endpoint().port();
    const auto seed_a = seed_of(5), seed_b = seed_of(6);
    // Filled only after connect returns, while b's callback holds it by reference; the callback
    // therefore tests it, and a sends its first packet after it is set.
    std::shared_ptr<RelayClient> b_client;
    std::vector<std::uint8_t> got_by_a;
    auto a = run(io, RelayClient::connect(io.get_executor(), "127.0.0.1", port, seed_a,
                                          [&](const EndpointId&, std::span<const std::uint8_t> p) {
                                              got_by_a.push_back(p[0]);
                                          }));
    ASSERT_TRUE(a.has_value()) << to_text(a.error());
    auto b = run(io, RelayClient::connect(io.get_executor(), "127.0.0.1", port, seed_b,
                                          [&](const EndpointId& from, std::span<const std::uint8_t> p) {
                                              // Each packet is answered as it arrives.
                                              if (b_client) b_client->send(from, p);
                                          }));
    ASSERT_TRUE(b.has_value()) << to_text(b.error());
    b_client = b.value();

    constexpr std::uint8_t ROUNDS = 20;
    // Real time, unlike the relay's clock: a packet that does not come back ends the wait and
    // fails the assertion instead of hanging the test.
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (std::uint8_t i = 0; i < ROUNDS; ++i) {
        ASSERT_TRUE(a.value()->send(id_of(seed_b), std::vector<std::uint8_t>(160, i)));
        while (got_by_a.size() <= i && std::chrono::steady_clock::now() < guard)
            io.run_one_for(std::chrono::milliseconds(100));
        ASSERT_EQ(got_by_a.size(), i + 1u) << "round " << int{i} << " did not come back";
    }
    for (std::uint8_t i = 0; i < ROUNDS; ++i) EXPECT_EQ(got_by_a[i], i);
    b_client.reset();
    server.stop();
}

// The server has no credentials and sends its challenge in plain bytes, which the client, waiting
// for a TLS handshake, cannot accept as one.
TEST(RelayClient, TlsToAPlainRelayFailsCleanly) {
    asio::io_context io;
    RelayServer server(io, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    auto client = run(io, RelayClient::connect(io.get_executor(), "127.0.0.1", server.local_endpoint().port(),
                                               seed_of(4), {}, {}, true));
    EXPECT_FALSE(client.has_value());
}

TEST(RelayClient, RelayThatNeverAnswersIsGivenUpAtTheDeadline) {
    // The kernel completes the TCP handshake for a listener that never
    // accepts: the connection is up and nothing ever comes back.
    asio::io_context io;
    asio::ip::tcp::acceptor silent(io, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    const auto port = silent.local_endpoint().port();
    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "waiting for the TLS handshake" : "waiting for the challenge");
        auto clock = std::make_shared<task::ManualClock>();
        task::Runtime runtime(task::testing::options(1, clock));
        // block_on holds its thread until connect ends, so it runs on another one and leaves this
        // thread free to move the clock.
        auto attempt = std::async(std::launch::async, [&] {
            return runtime.block_on(
                RelayClient::connect(runtime.executor(), "127.0.0.1", port, seed_of(7), {}, {}, tls));
        });
        // The deadline has to be armed before the clock moves; one set after the advance would
        // count from the later time and never be reached.
        clock->wait_for_timers(1);
        clock->advance(std::chrono::seconds(10));
        auto c = attempt.get();
        ASSERT_TRUE(c.is_error());
        EXPECT_EQ(c.error().kind, RelayError::Kind::NoAnswer) << to_text(c.error());
    }
}

TEST(RelayClient, NoRelayListeningIsAnError) {
    asio::io_context io;
    asio::ip::tcp::acceptor probe(io, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    const auto port = probe.local_endpoint().port();
    // Binding and closing yields a port that was free a moment ago, so the connection is refused.
    probe.close();
    auto c = run(io, RelayClient::connect(io.get_executor(), "127.0.0.1", port, seed_of(3), {}));
    ASSERT_TRUE(c.is_error());
    EXPECT_EQ(c.error().kind, RelayError::Kind::Unreachable) << to_text(c.error());
    EXPECT_NE(c.error().detail.find("127.0.0.1"), std::string::npos);
}

}  // namespace
}  // namespace tolvenar::relay
