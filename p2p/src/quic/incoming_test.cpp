/*
 * Checks what becomes of a connection attempt that a gated server holds before its handshake:
 * refused, dropped or accepted. Each test dials from a separate coroutine, takes the attempt with
 * accept_incoming() and decides it, then reads the dialler's own result from a oneshot channel, so
 * both ends of the decision are seen.
 */
#include <asio/detached.hpp>
#include <gtest/gtest.h>

#include "quic/endpoint.h"
#include "quic/test_support.h"
#include "task/sync.h"

namespace tolvenar::p2p {
namespace {

using namespace testing;

// Gated before binding, so even an attempt that arrives ahead of the first accept_incoming() waits
// for a decision. A failed bind throws, since the return type has no room for an error.
asio::awaitable<NetEndpointPtr> gated_server() {
    auto executor = co_await asio::this_coro::executor;
    EndpointBuilder builder = loopback_builder();
    builder.gate_incoming();
    auto bound = co_await builder.bind(executor);
    if (!bound) throw std::runtime_error("bind failed");
    co_return bound.release_value();
}

TEST(Incoming, RefusedAttemptIsSeenByTheDiallerAsRefused) {
    struct Row {
        const char* name;
        bool drop;  // dropped instead of refuse()
    };
    for (const Row& row : {Row{"refuse()", false}, Row{"dropped", true}}) {
        SCOPED_TRACE(row.name);
        run([&]() -> asio::awaitable<void> {
            auto client = co_await make_loopback();
            auto server = co_await gated_server();
            auto [result_tx, result_rx] = task::make_oneshot<Result<Connection, ConnectionError>>();
            auto executor = co_await asio::this_coro::executor;
            // The dial can't finish until the server decides, so awaiting it here would never
            // reach accept_incoming(). The coroutine is detached and holds its own client pointer,
            // target and sender, so it does not depend on this frame.
            asio::co_spawn(
                executor,
                [client, target = addr_of(*server), tx = std::move(result_tx)]() mutable -> asio::awaitable<void> {
                    auto dialled = co_await client->connect(target, "tolvenar/3.14");
                    tx.send(std::move(dialled));
                },
                asio::detached);
            auto incoming = co_await server->accept_incoming();
            CO_ASSERT(incoming.has_value());
            EXPECT_EQ(incoming->remote_address(), client->bound_address());
            if (row.drop) {
                // Moving it into an optional lets reset() destroy the attempt here; left alive, it
                // would stay undecided while the test waits for the dialler.
                std::optional<Incoming> dropped(std::move(*incoming));
                dropped.reset();
            } else {
                incoming->refuse();
            }
            auto dialled = co_await result_rx.recv();
            CO_ASSERT(dialled.has_value());
            // The check above is that the channel delivered a result; this one is that the dial
            // failed.
            CO_ASSERT(!dialled->has_value());
            EXPECT_EQ(dialled->error().kind, ConnectionError::Kind::Refused);
            EXPECT_EQ(dialled->error().code, 0x2u);  // CONNECTION_REFUSED
        });
    }
}

TEST(Incoming, AcceptedAttemptCompletesItsHandshake) {
    run([]() -> asio::awaitable<void> {
        auto client = co_await make_loopback();
        auto server = co_await gated_server();
        auto [result_tx, result_rx] = task::make_oneshot<Result<Connection, ConnectionError>>();
        auto executor = co_await asio::this_coro::executor;
        asio::co_spawn(
            executor,
            [client, target = addr_of(*server), tx = std::move(result_tx)]() mutable -> asio::awaitable<void> {
                auto dialled = co_await client->connect(target, "tolvenar/3.13");
                tx.send(std::move(dialled));
            },
            asio::detached);
        auto incoming = co_await server->accept_incoming();
        CO_ASSERT(incoming.has_value());
        // Runs the handshake that the spawned dial is waiting for, so the dialler's result can be
        // read afterwards.
        auto accepted = co_await incoming->accept();
        CO_ASSERT(accepted.has_value());
        EXPECT_EQ(accepted->alpn(), "tolvenar/3.13");
        EXPECT_EQ(accepted->remote_id(), client->id());
        auto second = co_await incoming->accept();
        EXPECT_FALSE(second.has_value());  // decided once
        auto dialled = co_await result_rx.recv();
        CO_ASSERT(dialled.has_value() && dialled->has_value());
        EXPECT_EQ((*dialled)->remote_id(), server->id());
    });
}

}  // namespace
}  // namespace tolvenar::p2p
