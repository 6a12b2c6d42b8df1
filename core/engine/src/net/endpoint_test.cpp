/*
 * Checks the settings that reach an endpoint builder, the conversion between the two address
 * forms, and what two bound endpoints agree on when they connect over loopback. The cases on
 * NetTest drive coroutines with runtime.block_on. Those that need a finished connection take it
 * from testing::room_pair, except the identifier case, which dials and accepts by itself to vary
 * the offer. Inside coroutines CO_ASSERT takes the place of ASSERT_*, whose plain return a
 * coroutine cannot contain. The first case swaps the shared list of public relays, which must be
 * put back for whatever runs later in the same process.
 */
#include "net/endpoint.h"

#include <gtest/gtest.h>

#include <asio/experimental/awaitable_operators.hpp>

#include "net/test_support.h"
#include "protocol/connection_binding.h"
#include "relay/public_relays.h"

namespace tolvenar::net {
namespace {

using testing::NetTest;

// Reports only once open_bi has ended, so an empty channel means the open is still waiting. The
// connection comes by value, so the coroutine's frame holds its own handle while it waits.
asio::awaitable<void> open_second(p2p::Connection guest, task::OneShotSender<bool> done) {
    auto second = co_await guest.open_bi();
    done.send(second.has_value());
}

TEST(RelayOptions, SettingsGiveRelayModesAndErrors) {
    // The parser's own words are kept, so the expected error below follows its text.
    const auto bad_url = invite::parse_relay_url("::no url::");
    ASSERT_FALSE(bad_url.has_value());
    struct Row {
        const char* name;
        RelayChoice relay;
        bool hide_ip;
        p2p::RelayModeKind kind;
        std::string url;
        bool direct;
        std::string error;  // the detail; empty when it succeeds
    };
    // Hiding the IP leaves the relay mode as it is and only turns direct addresses off. In the two
    // failing rows kind, url and direct are placeholders: the loop goes on before it compares
    // them.
    const std::vector<Row> rows{
        {"blank setting, public relays", relay_choice_from_setting("  "), false, p2p::RelayModeKind::Default, "", true, ""},
        {"custom relay", relay_choice_from_setting(" https://relay.example.net/ "), false, p2p::RelayModeKind::Custom,
         "https://relay.example.net/", true, ""},
        {"no relay", NoRelay{}, false, p2p::RelayModeKind::Disabled, "", true, ""},
        {"hidden behind public relays", PublicRelays{}, true, p2p::RelayModeKind::Default, "", false, ""},
        {"hidden behind a custom relay", CustomRelay{"https://relay.example.net/"}, true, p2p::RelayModeKind::Custom,
         "https://relay.example.net/", false, ""},
        {"not a url", CustomRelay{"::no url::"}, false, {}, "", true, "invalid relay address: " + bad_url.error()},
        {"hidden without relays", NoRelay{}, true, {}, "", true, "hiding your IP requires a relay"},
    };
    // The row hidden behind public relays needs a list that is not empty, whatever the build
    // itself lists.
    const auto built_in = p2p::relay::public_relays();
    p2p::relay::set_public_relays({"https://relay.example.net/"});
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        RelaySettings settings;
        settings.relay = row.relay;
        settings.hide_ip = row.hide_ip;
        auto built = relay_options(p2p::EndpointBuilder(), settings);
        if (!row.error.empty()) {
            ASSERT_FALSE(built.has_value());
            EXPECT_EQ(built.error().kind(), CoreError::Kind::NetworkStart);
            EXPECT_EQ(built.error().detail_text(), row.error);
            EXPECT_EQ(to_text(built.error()), "could not start the network: " + row.error);
            continue;
        }
        ASSERT_TRUE(built.has_value());
        EXPECT_EQ(built->relay_mode().kind, row.kind);
        EXPECT_EQ(built->relay_mode().url, row.url);
        EXPECT_EQ(built->direct_ip_enabled(), row.direct);
        const auto& t = built->transport();
        // Default settings: a third of 15,000 is 5,000, which the keep-alive's upper bound cuts to
        // 4,000.
        EXPECT_EQ(t.max_idle_timeout, std::chrono::milliseconds(15'000));
        EXPECT_EQ(t.keep_alive_interval, std::chrono::milliseconds(4'000));
        // OneBidirectionalStreamAtATime below shows this limit at work on a live connection.
        EXPECT_EQ(t.max_concurrent_bidi_streams, 1u);
        EXPECT_EQ(t.max_concurrent_uni_streams, 1u);
        EXPECT_EQ(t.datagram_receive_buffer, 524'288u);
        EXPECT_EQ(t.send_window, 1'048'576u);
        EXPECT_EQ(t.datagram_send_buffer, 262'144u);
    }

    // Hidden behind public relays when the build lists none: nobody could reach it.
    p2p::relay::set_public_relays({});
    RelaySettings hidden;
    hidden.hide_ip = true;
    auto refused = relay_options(p2p::EndpointBuilder(), hidden);
    // Restored before the assertions, since a failing ASSERT leaves the test at once.
    p2p::relay::set_public_relays(built_in);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().detail_text(), "hiding your IP requires a relay");
}

// The idle time-out reaches the transport with a keep-alive that a shorter
// one shares out thrice, and the bound endpoint tells both, as the guest's
// watch on its host's silence reads them. None is not a time-out.
TEST_F(NetTest, TheIdleTimeOutReachesTheTransportAndTheBoundEndpoint) {
    using std::chrono::milliseconds;
    struct Row {
        const char* name;
        milliseconds idle;
        milliseconds keep_alive;
    };
    // A third of 3,000 is 1,000, below the 4,000 bound, so it is used. 12,000 / 3 is exactly
    // 4,000, the shortest time-out that still gets the full interval.
    for (const Row& row : {Row{"the program's", IDLE_TIMEOUT, KEEP_ALIVE_INTERVAL},
                           Row{"lowered for tests", milliseconds(3'000), milliseconds(1'000)},
                           Row{"just long enough for the full keep-alive", milliseconds(12'000), KEEP_ALIVE_INTERVAL}}) {
        SCOPED_TRACE(row.name);
        RelaySettings settings = testing::no_relay();
        settings.idle_timeout = row.idle;
        auto built = relay_options(p2p::EndpointBuilder(), settings);
        ASSERT_TRUE(built.has_value());
        EXPECT_EQ(built->transport().max_idle_timeout, row.idle);
        EXPECT_EQ(built->transport().keep_alive_interval, row.keep_alive);
        // The builder checked above is not the one bound here: make_endpoint gets only the
        // settings, so they have to come through a second time.
        auto bound = runtime.block_on(make_endpoint(std::nullopt, settings));
        ASSERT_TRUE(bound.has_value());
        EXPECT_EQ((*bound)->transport().max_idle_timeout, row.idle);
        EXPECT_EQ((*bound)->transport().keep_alive_interval, row.keep_alive);
    }
    RelaySettings none = testing::no_relay();
    // In QUIC an idle time-out of zero means none at all, and a vanished peer would never count as
    // lost.
    none.idle_timeout = milliseconds(0);
    auto refused = relay_options(p2p::EndpointBuilder(), none);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().detail_text(), "the idle time-out must be positive");
}

TEST(EndpointAddrForms, ConvertBothWays) {
    invite::EndpointAddr addr;
    addr.id[0] = 7;
    addr.addrs.insert(invite::RelayUrl{"https://relay.example.net/"});
    addr.addrs.insert(invite::IpAddr::v4({192, 168, 1, 20}, 4433));
    std::array<std::uint8_t, 16> v6{};
    // The bytes are in network order: 0x20, 0x01, zeros and a final 9 read as 2001::9.
    v6[0] = 0x20;
    v6[1] = 0x01;
    v6[15] = 9;
    addr.addrs.insert(invite::IpAddr::v6(v6, 9000));
    const auto dialled = to_p2p_addr(addr);
    EXPECT_EQ(dialled.id, addr.id);
    // The one mixed set is split by kind: the relay goes to relay_urls, and the two IP addresses,
    // IPv4 first, to direct_addresses.
    ASSERT_EQ(dialled.direct_addresses.size(), 2u);
    EXPECT_EQ(dialled.direct_addresses[0], p2p::UdpAddress(asio::ip::make_address("192.168.1.20"), 4433));
    EXPECT_EQ(dialled.direct_addresses[1], p2p::UdpAddress(asio::ip::make_address("2001::9"), 9000));
    EXPECT_EQ(dialled.relay_urls, std::vector<std::string>{"https://relay.example.net/"});
    EXPECT_EQ(from_p2p_addr(dialled), addr);

    // Nothing to dial in a custom address.
    invite::EndpointAddr custom;
    // Converting back could not restore this address, so it stays out of the round trip above.
    custom.addrs.insert(invite::CustomAddr{5, {1, 2}});
    EXPECT_TRUE(to_p2p_addr(custom).direct_addresses.empty());
}

TEST_F(NetTest, KeysNameEndpoints) {
    runtime.block_on([]() -> asio::awaitable<void> {
        // Two arrays with equal bytes, because each call takes its key over by move. The same
        // secret must give the same id, while endpoints without a key must differ.
        SecretArray<32> seed;
        seed.mutable_bytes()[0] = 42;
        SecretArray<32> same;
        same.mutable_bytes()[0] = 42;
        auto a = co_await make_endpoint(std::move(seed), testing::no_relay());
        auto b = co_await make_endpoint(std::move(same), testing::no_relay());
        auto c = co_await make_endpoint(std::nullopt, testing::no_relay());
        auto d = co_await make_endpoint(std::nullopt, testing::no_relay());
        CO_ASSERT(a && b && c && d);
        EXPECT_EQ((*a)->id(), (*b)->id());
        EXPECT_NE((*c)->id(), (*d)->id());
        EXPECT_EQ((*a)->relay_mode().kind, p2p::RelayModeKind::Disabled);
    }());
}

// The host's order decides, not the guest's. For an offer of 3.2 then 3.13, the host's list passes
// 3.14, which was not offered, and stops at 3.13.
TEST_F(NetTest, NewestCommonIdentifierIsAgreed) {
    runtime.block_on([]() -> asio::awaitable<void> {
        using namespace asio::experimental::awaitable_operators;
        auto made_host = co_await make_endpoint(std::nullopt, testing::no_relay());
        auto made_guest = co_await make_endpoint(std::nullopt, testing::no_relay());
        CO_ASSERT(made_host && made_guest);
        auto host = made_host.release_value();
        auto guest = made_guest.release_value();
        struct Row {
            const char* name;
            std::string first;
            std::vector<std::string> more;
            std::string agreed;
        };
        // The link identifier is not in ROOM_ALPNS, so it is passed over while another one
        // matches. The last row names 3.13 twice, as first choice and again in the list, and the
        // repeat must do no harm.
        const std::vector<Row> rows{
            {"newer first", "tolvenar/3.13", {"tolvenar/3.2"}, "tolvenar/3.13"},
            {"older first", "tolvenar/3.2", {"tolvenar/3.13"}, "tolvenar/3.13"},
            {"oldest first", "tolvenar/3", {"tolvenar/archivo/1", "tolvenar/3.14"}, "tolvenar/3.14"},
            {"unknown ones skipped", "tolvenar/vinculo/1", {"tolvenar/3.1"}, "tolvenar/3.1"},
            {"files only", "tolvenar/archivo/1", {}, "tolvenar/archivo/1"},
            {"a guest's whole offer", "tolvenar/3.13",
             {"tolvenar/3.13", "tolvenar/3.12", "tolvenar/3.11", "tolvenar/3.10", "tolvenar/3.9", "tolvenar/3.8",
              "tolvenar/3.7", "tolvenar/3.6", "tolvenar/3.5", "tolvenar/3.4", "tolvenar/3.3", "tolvenar/3.2",
              "tolvenar/3.1", "tolvenar/3"},
             "tolvenar/3.13"},
        };
        for (const auto& row : rows) {
            // A coroutine may resume on another thread: no SCOPED_TRACE here.
            // The endpoint holds attempts until it is asked for one.
            auto connecting = guest->connect(testing::loopback_addr(*host), row.first, row.more);
            auto accepting = host->accept();
            // Neither awaitable has started yet; && runs both together and yields both results.
            auto [dialled, accepted] = co_await (std::move(connecting) && std::move(accepting));
            CO_ASSERT(dialled.has_value());
            CO_ASSERT(accepted.has_value());
            EXPECT_EQ(dialled->alpn(), row.agreed) << row.name;
            EXPECT_EQ(accepted->alpn(), row.agreed) << row.name;
            EXPECT_EQ(accepted->remote_id(), guest->id()) << row.name;
            dialled->close(0, "fin");
        }
        auto refusing = guest->connect(testing::loopback_addr(*host), "tolvenar/vinculo/1");
        auto waiting = host->accept();
        // With no common identifier the host may have nothing to accept, so && could wait for
        // ever. With || the first to finish cancels the other, and index 0 says it was the dial.
        auto refused = co_await (std::move(refusing) || std::move(waiting));
        CO_ASSERT(refused.index() == 0);
        EXPECT_FALSE(std::get<0>(refused).has_value());
    }());
}

TEST_F(NetTest, OneBidirectionalStreamAtATime) {
    runtime.block_on([]() -> asio::awaitable<void> {
        auto pair = co_await testing::room_pair();
        CO_ASSERT(pair);
        auto first = co_await pair->guest->open_bi();
        CO_ASSERT(first.has_value());
        const std::uint8_t ping[1]{1};
        // Opening a QUIC stream sends nothing by itself; the host learns of it from the first
        // byte.
        CO_ASSERT((co_await first->send.write_all(ping)).has_value());
        auto accepted = co_await pair->host->accept_bi();
        CO_ASSERT(accepted.has_value());

        auto [opened_tx, opened_rx] = task::make_oneshot<bool>();
        task::TaskSet tasks(co_await asio::this_coro::executor);
        // Spawned rather than awaited: the second open cannot finish until this coroutine has
        // closed the first stream.
        tasks.spawn(open_second(*pair->guest, std::move(opened_tx)));

        // A datagram there and back: the peer has had its chance to grant.
        const std::uint8_t probe[1]{9};
        // Datagrams are outside the stream limit, so they pass while the one place is taken.
        // Without this round trip, an empty channel might only mean that the open had not had time
        // to finish.
        CO_ASSERT(pair->guest->send_datagram(probe).has_value());
        auto echoed = co_await pair->host->read_datagram();
        CO_ASSERT(echoed.has_value());
        CO_ASSERT(pair->host->send_datagram(probe).has_value());
        auto back = co_await pair->guest->read_datagram();
        CO_ASSERT(back.has_value());
        auto early = opened_rx.try_recv();
        // Empty means the sender is still there and has sent nothing; an open that had already
        // succeeded or failed would have left a value.
        EXPECT_TRUE(!early && early.error() == task::RecvError::Empty);

        // Closing both directions of the first stream frees the place.
        std::uint8_t got[1];
        // The ping is read first, or the read below would return it instead of the end of the
        // stream.
        CO_ASSERT((co_await accepted->recv.read_exact(got)).has_value());
        CO_ASSERT((co_await first->send.finish()).has_value());
        CO_ASSERT((co_await accepted->send.finish()).has_value());
        std::uint8_t rest[16];
        auto end = co_await accepted->recv.read_some(rest);
        // A read of 0 bytes marks the end; value_or(1) makes a failed read miss that value too.
        EXPECT_EQ(end.value_or(1), 0u);
        auto guest_end = co_await first->recv.read_some(rest);
        EXPECT_EQ(guest_end.value_or(1), 0u);
        // False here would mean that the second open had ended in an error.
        auto opened = co_await opened_rx.recv();
        EXPECT_EQ(opened, std::optional<bool>(true));
    }());
}

// The binding comes from the connection's TLS keys: both ends derive the same value, and another
// connection gives a different one.
TEST_F(NetTest, BothEndsExportTheSameBinding) {
    runtime.block_on([]() -> asio::awaitable<void> {
        auto pair = co_await testing::room_pair();
        CO_ASSERT(pair);
        auto exporter = [](const p2p::Connection& c) {
            // Captures the Connection that c refers to, not the parameter, so the returned
            // function is valid as long as the pair lives.
            return [&c](std::string_view label, std::span<std::uint8_t> out) {
                return c.export_keying_material(label, out).has_value();
            };
        };
        auto guest = protocol::export_auth_binding(exporter(*pair->guest));
        auto host = protocol::export_auth_binding(exporter(*pair->host));
        CO_ASSERT(guest.has_value() && host.has_value());
        EXPECT_TRUE(*guest == *host);
        // Equality alone would also hold if neither export had written anything.
        EXPECT_FALSE(*guest == SecretArray<32>());

        // Same settings and identifiers, but a handshake of its own.
        auto other = co_await testing::room_pair();
        CO_ASSERT(other);
        auto elsewhere = protocol::export_auth_binding(exporter(*other->guest));
        CO_ASSERT(elsewhere.has_value());
        EXPECT_FALSE(*elsewhere == *guest);
        co_await testing::close_pair(*pair);
        co_await testing::close_pair(*other);
    }());
}

}  // namespace
}  // namespace tolvenar::net
