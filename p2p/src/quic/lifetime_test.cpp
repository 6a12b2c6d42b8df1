#include <gtest/gtest.h>

#include "quic/endpoint.h"
#include "quic/test_support.h"
#include "task/runtime.h"
#include "task/test_support.h"
#include "task/timer.h"

namespace tolvenar::p2p {
namespace {

using namespace testing;

asio::awaitable<void> hold_until_cancelled(std::shared_ptr<task::testing::Flag> ready) {
    auto pair = co_await connect_pair();
    ready->set();
    asio::steady_timer forever(co_await asio::this_coro::executor, std::chrono::hours(1));
    co_await forever.async_wait(asio::use_awaitable);
}

// Checked by the leak checker at exit: nothing of the endpoints may outlive
// the runtime, however late they are dropped.
TEST(Lifetime, EndpointsDroppedAsTheRuntimeGoesLeaveNothingBehind) {
    for (int round = 0; round < 3; ++round) {
        auto ready = std::make_shared<task::testing::Flag>();
        {
            task::Runtime runtime(task::testing::options(2));
            runtime.spawn(hold_until_cancelled(ready));
            ready->wait();
        }
        {
            task::Runtime runtime(task::testing::options(2));
            runtime.block_on([]() -> asio::awaitable<void> {
                auto pair = co_await connect_pair();
                (void)pair;
            }());
        }
    }
}

TEST(Lifetime, CloseThenWaitClosedFromARuntimeTask) {
    task::Runtime runtime(task::testing::options(2));
    runtime.block_on([]() -> asio::awaitable<void> {
        for (int round = 0; round < 5; ++round) {
            auto pair = co_await connect_pair();
            pair.server_endpoint->close();
            co_await pair.server_endpoint->wait_closed();
            const ConnectionError seen = co_await pair.server->closed();
            EXPECT_EQ(seen.kind, ConnectionError::Kind::EndpointClosed);
            pair.client_endpoint->close();
            co_await pair.client_endpoint->wait_closed();
            // A second wait, and one on an endpoint closed long ago, return at once.
            co_await pair.client_endpoint->wait_closed();
        }
    }());
}

}  // namespace
}  // namespace tolvenar::p2p
