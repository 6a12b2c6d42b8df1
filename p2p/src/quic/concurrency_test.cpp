/*
 * Exercises connections under cancellation and across threads. The first test lets pending waits
 * lose against a timer and then uses the same connection normally, which shows that an abandoned
 * wait took nothing with it. The second runs both endpoints on a thread pool while the test's
 * coroutine runs on a separate io_context, so every await crosses between the two.
 */
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include <future>

#include "quic/endpoint.h"
#include "quic/test_support.h"

namespace tolvenar::p2p {
namespace {

using namespace testing;
using namespace asio::experimental::awaitable_operators;

// The losing side's opponent in the races below: `||` finishes with whichever operand completes
// first and cancels the other, so index 1 means this timer won.
asio::awaitable<void> short_wait() {
    asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(20));
    co_await timer.async_wait(asio::use_awaitable);
}

TEST(Concurrency, CancelledWaitsEndAndLeaveTheConnectionUsable) {
    run([]() -> asio::awaitable<void> {
        auto pair = co_await connect_pair();
        // Each wait loses the race against a timer and is cancelled.
        auto stream_wait = co_await (pair.server->accept_bi() || short_wait());
        EXPECT_EQ(stream_wait.index(), 1u);
        auto datagram_wait = co_await (pair.client->read_datagram() || short_wait());
        EXPECT_EQ(datagram_wait.index(), 1u);
        auto accept_wait = co_await (pair.server_endpoint->accept() || short_wait());
        EXPECT_EQ(accept_wait.index(), 1u);

        auto opened = co_await pair.client->open_bi();
        CO_ASSERT(opened.has_value());
        CO_ASSERT((co_await opened->send.write_all(bytes_of("after"))).has_value());
        auto accepted = co_await pair.server->accept_bi();
        CO_ASSERT(accepted.has_value());
        // Exactly the length of "after", so the stream is drained before the next read is left
        // waiting.
        std::array<std::uint8_t, 5> first{};
        CO_ASSERT((co_await accepted->recv.read_exact(first)).has_value());
        // Nothing has arrived: the read waits, loses the race and takes nothing.
        std::array<std::uint8_t, 10> rest{};
        auto blocked = co_await (accepted->recv.read_exact(rest) || short_wait());
        EXPECT_EQ(blocked.index(), 1u);
        CO_ASSERT((co_await opened->send.write_all(bytes_of("0123456789"))).has_value());
        // All ten bytes must arrive here; had the cancelled read kept its claim on the stream,
        // some would be missing.
        CO_ASSERT((co_await accepted->recv.read_exact(rest)).has_value());
        EXPECT_EQ(std::string(rest.begin(), rest.end()), "0123456789");
    });
}

// Both endpoints on a pool of threads, the test's own tasks on another.
TEST(Concurrency, EndpointsOnAThreadPoolServeTasksElsewhere) {
    asio::thread_pool pool(4);
    asio::io_context tasks;
    std::promise<bool> done;
    asio::co_spawn(
        tasks,
        [&]() -> asio::awaitable<void> {
            auto client = co_await loopback_builder().bind(pool.get_executor());
            auto server = co_await loopback_builder().bind(pool.get_executor());
            // Leaving early does not set the promise, which the wait loop below reports as a
            // failure.
            if (!client || !server) co_return;
            auto dialled = co_await (*client)->connect(addr_of(**server), "tolvenar/3.14");
            auto accepted = co_await (*server)->accept();
            if (!dialled || !accepted) co_return;
            std::vector<std::uint8_t> data(512 * 1024);
            for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7);
            auto sender = co_await dialled->open_uni();
            if (!sender) co_return;
            (void)co_await sender->write_all(data);
            (void)co_await sender->finish();
            auto receiver = co_await accepted->accept_uni();
            if (!receiver) co_return;
            std::vector<std::uint8_t> got(data.size());
            auto read = co_await receiver->read_exact(got);
            done.set_value(read.has_value() && got == data);
        },
        [](std::exception_ptr) {});
    auto result = done.get_future();
    while (result.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
        // Runs one handler at a time and gives up when none ran, either because no work is left or
        // because 30 seconds passed.
        if (tasks.run_one_for(std::chrono::seconds(30)) == 0) break;
    }
    ASSERT_EQ(result.wait_for(std::chrono::milliseconds(0)), std::future_status::ready);
    EXPECT_TRUE(result.get());
    tasks.run_for(std::chrono::milliseconds(100));
    // Returns only when the pool has no work left, so the endpoints' own tasks have to end for the
    // test to finish.
    pool.join();
}

}  // namespace
}  // namespace tolvenar::p2p
