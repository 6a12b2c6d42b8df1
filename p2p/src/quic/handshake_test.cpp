/*
 * Runs real endpoints over loopback and checks what the QUIC handshake settles: the peer's key,
 * the agreed identifier, how a failed dial is reported, and how a finished connection exports
 * keys, closes and times out. Most tests give run() a coroutine that binds, dials and only then
 * calls accept(); that order works because an ungated endpoint completes handshakes by itself and
 * accept() collects the result. The last-flight test steps two io_contexts by hand through drive()
 * instead, so that one side can stand still while the other goes on. The table tests bind new
 * endpoints for each row.
 */
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include <chrono>
#include <initializer_list>
#include <optional>

#include "quic/endpoint.h"
#include "quic/test_support.h"

namespace tolvenar::p2p {
namespace {

using namespace testing;

TEST(Handshake, BothSidesLearnTheOthersKeyAndTheAgreedIdentifier) {
    run([]() -> asio::awaitable<void> {
        auto pair = co_await connect_pair();
        EXPECT_EQ(pair.client->remote_id(), pair.server_endpoint->id());
        EXPECT_EQ(pair.server->remote_id(), pair.client_endpoint->id());
        EXPECT_EQ(pair.client->alpn(), "tolvenar/3.14");
        EXPECT_EQ(pair.server->alpn(), "tolvenar/3.14");
    });
}

// Runs both contexts' ready handlers until `done` holds, or the guard passes.
template <class Done>
bool drive(std::initializer_list<asio::io_context*> contexts, Done done,
           std::chrono::seconds guard = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + guard;
    // The condition is tested before the deadline, so one that already holds succeeds whatever the
    // guard. It is tested once a round, so the other context may still run a handler after it has
    // become true.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        // Runs at most one handler and waits up to 1 ms for it, so the contexts take turns on this
        // thread and an idle one can't starve the other. A context that runs out of work stops,
        // and nothing here restarts it: each must keep something pending from one drive() to the
        // next.
        for (auto* context : contexts) context->run_one_for(std::chrono::milliseconds(1));
    }
    return true;
}

TEST(Handshake, TheLastFlightGoesOutWithTheReadThatCompletedIt) {
    // The client's Finished must leave before the dial returns: here the
    // client's context runs nothing more once it has, and the server must
    // still complete the handshake.
    asio::io_context client_io;
    // A context for each side lets the test halt the client alone. Both are declared before the
    // endpoints and results, so they are destroyed after them.
    asio::io_context server_io;
    NetEndpointPtr client, server;
    asio::co_spawn(client_io, [&]() -> asio::awaitable<void> { client = co_await make_loopback(); }, asio::detached);
    asio::co_spawn(server_io, [&]() -> asio::awaitable<void> { server = co_await make_loopback(); }, asio::detached);
    // Binding happens inside the coroutines, so both pointers stay null until the contexts have
    // been driven.
    ASSERT_TRUE(drive({&client_io, &server_io}, [&] { return client && server; }));

    std::optional<Result<Connection, ConnectionError>> dialled, accepted;
    asio::co_spawn(
        server_io, [&]() -> asio::awaitable<void> { accepted.emplace(co_await server->accept()); }, asio::detached);
    asio::co_spawn(
        client_io,
        [&]() -> asio::awaitable<void> { dialled.emplace(co_await client->connect(addr_of(*server), "tolvenar/3.14")); },
        asio::detached);
    // After this loop client_io is not run again until the final poll, so a Finished still waiting
    // there as a queued handler would not be sent.
    ASSERT_TRUE(drive({&client_io, &server_io}, [&] { return dialled.has_value(); }));
    ASSERT_TRUE(dialled->has_value());

    // Only the server runs now. If it still lacked the client's last flight, accept() would stay
    // pending and drive() would return false after its ten seconds.
    EXPECT_TRUE(drive({&server_io}, [&] { return accepted.has_value(); }));
    ASSERT_TRUE(accepted && accepted->has_value());
    EXPECT_EQ((*accepted)->remote_id(), client->id());

    // Connections are released before their endpoints, and poll() then runs, without waiting,
    // whatever handlers that left ready while both contexts still exist.
    dialled.reset();
    accepted.reset();
    client.reset();
    server.reset();
    client_io.poll();
    server_io.poll();
}

TEST(Handshake, WrongServerKeyFailsWithBadCertificate) {
    run([]() -> asio::awaitable<void> {
        auto client = co_await make_loopback();
        auto server = co_await make_loopback();
        EndpointAddr target = addr_of(*server);
        // One flipped bit spoils the id but leaves the address right: the dial reaches a live
        // server whose key differs from target.id, so it fails on identity and not for want of an
        // answer.
        target.id[0] ^= 1;
        auto dialled = co_await client->connect(target, "tolvenar/3.14");
        CO_ASSERT(!dialled.has_value());
        // The client itself rejects the key, hence the local kind; an alert raised by the server
        // shows as TransportError in the identifier tests. QUIC carries a TLS alert as 0x100 plus
        // its number, here 0x100 + 42 = 298.
        EXPECT_EQ(dialled.error().kind, ConnectionError::Kind::LocalTransportError);
        EXPECT_EQ(dialled.error().code, 0x100u + 42);  // TLS alert bad_certificate
    });
}

TEST(Handshake, SameKeySameIdAndFreshKeysDiffer) {
    run([]() -> asio::awaitable<void> {
        auto executor = co_await asio::this_coro::executor;
        SecretArray<32> seed;
        seed.mutable_bytes()[0] = 7;
        // Each builder takes its seed by value, so it gets a clone; the original is still needed
        // for public_key_of below.
        auto a = co_await loopback_builder().set_secret_key(seed.clone()).bind(executor);
        auto b = co_await loopback_builder().set_secret_key(seed.clone()).bind(executor);
        // These two set no key, so each bind makes a random one and their ids must differ.
        auto c = co_await loopback_builder().bind(executor);
        auto d = co_await loopback_builder().bind(executor);
        CO_ASSERT(a && b && c && d);
        EXPECT_EQ((*a)->id(), (*b)->id());
        EXPECT_EQ((*a)->id(), public_key_of(seed));
        EXPECT_NE((*c)->id(), (*d)->id());
    });
}

// A row of a negotiation table. The offer must not be empty: front() becomes connect's first
// identifier and the rest, from begin() + 1, follow in the same order.
struct AlpnCase {
    const char* name;
    AlpnPrecedence precedence;
    std::vector<std::string> offer;
    std::optional<std::string> agreed;  // none: the handshake fails
};

TEST(Handshake, ProtocolIdentifierChoice) {
    // The first and third rows make the same offer, 3.2 then 3.13, and differ only in precedence:
    // the server's order gives 3.13, the client's gives 3.2. The second row turns the offer round
    // to show that under server precedence the client's order changes nothing.
    const std::vector<AlpnCase> cases{
        {"server order wins", AlpnPrecedence::Server, {"tolvenar/3.2", "tolvenar/3.13"}, "tolvenar/3.13"},
        {"server order, newest first", AlpnPrecedence::Server, {"tolvenar/3.13", "tolvenar/3.2"}, "tolvenar/3.13"},
        {"client order wins", AlpnPrecedence::Client, {"tolvenar/3.2", "tolvenar/3.13"}, "tolvenar/3.2"},
        {"unknown then known", AlpnPrecedence::Server, {"tolvenar/vinculo/1", "tolvenar/3"}, "tolvenar/3"},
        {"nothing in common", AlpnPrecedence::Server, {"tolvenar/vinculo/1"}, std::nullopt},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        run([&]() -> asio::awaitable<void> {
            auto executor = co_await asio::this_coro::executor;
            auto client = co_await make_loopback();
            auto server = co_await loopback_builder().set_alpn_precedence(row.precedence).bind(executor);
            CO_ASSERT(server.has_value());
            std::vector<std::string> more(row.offer.begin() + 1, row.offer.end());
            auto dialled = co_await client->connect(addr_of(**server), row.offer.front(), more);
            if (!row.agreed) {
                CO_ASSERT(!dialled.has_value());
                EXPECT_EQ(dialled.error().kind, ConnectionError::Kind::TransportError);
                EXPECT_EQ(dialled.error().code, 0x100u + 120);  // no_application_protocol
                co_return;
            }
            CO_ASSERT(dialled.has_value());
            EXPECT_EQ(dialled->alpn(), *row.agreed);
            // The server's handshake ran during the dial, so this only collects it. Both ends must
            // name the same identifier.
            auto accepted = co_await (*server)->accept();
            CO_ASSERT(accepted.has_value());
            EXPECT_EQ(accepted->alpn(), *row.agreed);
        });
    }
}

std::vector<std::string> versions(int newest, int oldest) {
    std::vector<std::string> list;
    for (int v = newest; v >= oldest; --v) list.push_back("tolvenar/3." + std::to_string(v));
    return list;
}

// GnuTLS itself takes at most 8 identifiers a session; the lists here are longer.
TEST(Handshake, LongIdentifierListsOnBothSides) {
    std::vector<std::string> seventeen = versions(14, 1);
    for (const char* extra : {"tolvenar/3", "tolvenar/update/1", "tolvenar/archivo/1"}) seventeen.push_back(extra);
    // Fifteen entries, with 3.13 in it twice: once in front and once from versions(13, 1). A
    // repeated identifier in an offer must therefore do no harm.
    std::vector<std::string> guest{"tolvenar/3.13"};
    for (const auto& v : versions(13, 1)) guest.push_back(v);
    guest.push_back("tolvenar/3");
    // Ten identifiers that guest never offers stand before 3.2, so the only common one is also
    // past the eighth place in the host's list.
    std::vector<std::string> old_host = versions(40, 31);
    old_host.push_back("tolvenar/3.2");
    // Reversed, guest begins with tolvenar/3 and then 3.1 to 3.7, which fills the first hello.
    // Server order takes the highest of those, 3.7, although 3.13 comes later in the offer; client
    // order takes tolvenar/3. The last row offers ten unknown identifiers, 3.60 to 3.51, so the
    // failure must hold over a second hello too.
    const std::vector<AlpnCase> cases{
        {"server order over a long offer", AlpnPrecedence::Server, guest, "tolvenar/3.13"},
        // An offer goes out eight at a time; the server's order rules within each hello.
        {"reversed offer, server order", AlpnPrecedence::Server, {guest.rbegin(), guest.rend()}, "tolvenar/3.7"},
        {"reversed offer, client order", AlpnPrecedence::Client, {guest.rbegin(), guest.rend()}, "tolvenar/3"},
        {"nothing in common", AlpnPrecedence::Server, versions(60, 51), std::nullopt},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        run([&]() -> asio::awaitable<void> {
            auto executor = co_await asio::this_coro::executor;
            auto client = co_await make_loopback();
            EndpointBuilder builder = loopback_builder();
            builder.set_alpns(seventeen).set_alpn_precedence(row.precedence);
            auto server = co_await builder.bind(executor);
            CO_ASSERT(server.has_value());
            std::vector<std::string> more(row.offer.begin() + 1, row.offer.end());
            auto dialled = co_await client->connect(addr_of(**server), row.offer.front(), more);
            if (!row.agreed) {
                CO_ASSERT(!dialled.has_value());
                EXPECT_EQ(dialled.error().kind, ConnectionError::Kind::TransportError);
                EXPECT_EQ(dialled.error().code, 0x100u + 120);
                co_return;
            }
            CO_ASSERT(dialled.has_value());
            EXPECT_EQ(dialled->alpn(), *row.agreed);
            auto accepted = co_await (*server)->accept();
            CO_ASSERT(accepted.has_value());
            EXPECT_EQ(accepted->alpn(), *row.agreed);
        });
    }
    // A host that knows only an identifier beyond the first hello's worth.
    run([&]() -> asio::awaitable<void> {
        auto executor = co_await asio::this_coro::executor;
        auto client = co_await make_loopback();
        EndpointBuilder builder = loopback_builder();
        builder.set_alpns(old_host);
        auto server = co_await builder.bind(executor);
        CO_ASSERT(server.has_value());
        std::vector<std::string> more(guest.begin() + 1, guest.end());
        // Guest's 3.2 is its thirteenth entry, so the first eight share nothing with this host.
        // The dial must go on to the next hello after that rejection instead of returning it as
        // the result.
        auto dialled = co_await client->connect(addr_of(**server), guest.front(), more);
        CO_ASSERT(dialled.has_value());
        EXPECT_EQ(dialled->alpn(), "tolvenar/3.2");
        auto accepted = co_await (*server)->accept();
        CO_ASSERT(accepted.has_value());
        EXPECT_EQ(accepted->alpn(), "tolvenar/3.2");
    });
}

TEST(Handshake, DiallingTriesEachAddressUntilOneAnswers) {
    run([]() -> asio::awaitable<void> {
        auto executor = co_await asio::this_coro::executor;
        auto client = co_await make_loopback();
        auto server = co_await make_loopback();
        UdpRelay silent(executor, server->bound_address());
        // Silenced before the dial, so the first address listed never answers; a dial that stayed
        // with it would not complete.
        silent.set_blackhole(true);
        EndpointAddr target{server->id(), {}, {}};
        target.direct_addresses.push_back(silent.address());
        // Not reachable from an IPv4 socket: skipped.
        target.direct_addresses.emplace_back(asio::ip::make_address("::1"), server->bound_address().port());
        target.direct_addresses.push_back(server->bound_address());
        auto dialled = co_await client->connect(target, "tolvenar/3.14");
        CO_ASSERT(dialled.has_value());
        const ConnectionStats stats = dialled->stats();
        CO_ASSERT(stats.selected.has_value());
        // The selected value is an index into paths. Comparing with the server's own address, not
        // the relay's, shows that the last address listed won.
        EXPECT_EQ(stats.paths[*stats.selected].remote, server->bound_address());
        auto accepted = co_await server->accept();
        CO_ASSERT(accepted.has_value());
    });
}

TEST(Handshake, ExportedKeyingMaterialMatchesOnBothEnds) {
    run([]() -> asio::awaitable<void> {
        auto pair = co_await connect_pair();
        std::array<std::uint8_t, 32> a{}, b{}, other{};
        CO_ASSERT(pair.client->export_keying_material("tolvenar test binding", a).has_value());
        CO_ASSERT(pair.server->export_keying_material("tolvenar test binding", b).has_value());
        EXPECT_EQ(a, b);
        // Two arrays left untouched would be equal as well, so this shows that something was
        // really written.
        EXPECT_NE(a, (std::array<std::uint8_t, 32>{}));
        // Another connection between the same endpoints binds differently.
        auto second = co_await pair.client_endpoint->connect(addr_of(*pair.server_endpoint), "tolvenar/3.14");
        CO_ASSERT(second.has_value());
        CO_ASSERT(second->export_keying_material("tolvenar test binding", other).has_value());
        // Label and endpoint keys are the same as before; only the session's secrets are new.
        EXPECT_NE(a, other);
    });
}

TEST(Handshake, ApplicationCloseReachesThePeer) {
    run([]() -> asio::awaitable<void> {
        auto pair = co_await connect_pair();
        pair.client->close(7, "adios");
        // The two ends record one close differently: the peer gets ApplicationClosed with the code
        // and reason, while the side that called close() gets LocallyClosed.
        const ConnectionError seen = co_await pair.server->closed();
        EXPECT_EQ(seen.kind, ConnectionError::Kind::ApplicationClosed);
        EXPECT_EQ(seen.code, 7u);
        EXPECT_EQ(seen.reason, "adios");
        const ConnectionError own = co_await pair.client->closed();
        EXPECT_EQ(own.kind, ConnectionError::Kind::LocallyClosed);
        EXPECT_EQ(pair.server->close_reason(), seen);
    });
}

TEST(Handshake, VanishedPeerIsNoticedByTheIdleTimeout) {
    run([]() -> asio::awaitable<void> {
        // The server's short idle time-out binds the client once the
        // handshake is done. The client's own stays long: a handshake is
        // given up after the idle time-out, and on a loaded machine one may
        // take longer than 300 ms.
        TransportSettings quick;
        quick.max_idle_timeout = std::chrono::milliseconds(300);
        auto executor = co_await asio::this_coro::executor;
        auto client = co_await make_loopback();
        auto server = co_await make_loopback(quick);
        UdpRelay relay(executor, server->bound_address());
        // The dial is given the relay's address and not the server's own, so its packets pass
        // through something the test can silence.
        EndpointAddr target{server->id(), {relay.address()}, {}};
        auto dialled = co_await client->connect(target, "tolvenar/3.14");
        CO_ASSERT(dialled.has_value());
        // Silenced only once the connection stands; any earlier and the dial itself would fail,
        // leaving closed() untested.
        relay.set_blackhole(true);
        const ConnectionError seen = co_await dialled->closed();
        EXPECT_EQ(seen.kind, ConnectionError::Kind::TimedOut);
    });
}

TEST(Handshake, WithoutDirectTransportsThereIsNoDirectPath) {
    run([]() -> asio::awaitable<void> {
        auto executor = co_await asio::this_coro::executor;
        auto server = co_await make_loopback();
        // Built outside the co_await: GCC 12 destroys temporaries of a
        // co_await expression twice.
        EndpointBuilder builder = loopback_builder();
        builder.set_relay_mode(RelayMode{RelayModeKind::Custom, "https://relay.example"});
        builder.clear_ip_transports();
        auto hidden = co_await builder.bind(executor);
        CO_ASSERT(hidden.has_value());
        EXPECT_FALSE((*hidden)->direct_ip_enabled());
        EXPECT_EQ((*hidden)->relay_mode().url, "https://relay.example");
        // An endpoint without IP transports can't be reached directly, so it must not advertise a
        // direct address.
        EXPECT_TRUE((*hidden)->addr().direct_addresses.empty());
        auto dialled = co_await (*hidden)->connect(addr_of(*server), "tolvenar/3.14");
        CO_ASSERT(!dialled.has_value());
        EXPECT_EQ(dialled.error().kind, ConnectionError::Kind::NoAddress);
    });
}

}  // namespace
}  // namespace tolvenar::p2p
