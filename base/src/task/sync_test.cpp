/*
 * Exercises the one-shot, watch, semaphore and notification primitives from plain test threads,
 * with `block_on` turning an awaitable wait into a blocking call. Where a wait has to overlap with
 * a send or a signal, it runs in a `std::async` thread or a spawned task while the test thread
 * plays the other side.
 */
#include "task/sync.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <vector>

#include "task/runtime.h"
#include "task/test_support.h"

namespace tolvenar::task {
namespace {

TEST(OneShot, DeliversOnceOrTellsTheOtherEndIsGone) {
    Runtime runtime(testing::options(2));
    {
        auto [tx, rx] = make_oneshot<std::string>();
        auto got = std::async(std::launch::async, [&runtime, rx = std::move(rx)]() mutable {
            return runtime.block_on(rx.recv());
        });
        EXPECT_TRUE(tx.send("hola"));
        EXPECT_EQ(got.get(), std::optional<std::string>("hola"));
    }
    {
        auto [tx, rx] = make_oneshot<int>();
        tx.reset();  // gone without sending
        EXPECT_EQ(runtime.block_on(rx.recv()), std::nullopt);
        // A sender that is gone reads as Closed; the live but silent one in the next block reads
        // as Empty.
        EXPECT_EQ(rx.try_recv().error(), RecvError::Closed);
    }
    {
        auto [tx, rx] = make_oneshot<int>();
        EXPECT_EQ(rx.try_recv().error(), RecvError::Empty);
        rx.reset();
        EXPECT_TRUE(tx.is_closed());
        EXPECT_FALSE(tx.send(1));
    }
}

TEST(Watch, ReceiversSeeTheLatestValueAndTheEnd) {
    Runtime runtime(testing::options(2));
    auto [tx, rx] = make_watch<int>(1);
    auto second = tx.subscribe();
    EXPECT_EQ(rx.get(), 1);

    tx.set(2);
    tx.set(3);  // a receiver that was not looking sees only the latest
    EXPECT_TRUE(runtime.block_on(rx.changed()));
    EXPECT_EQ(rx.get(), 3);
    EXPECT_TRUE(runtime.block_on(second.changed()));
    EXPECT_EQ(second.get(), 3);

    // A waiting receiver wakes on the next set.
    auto waiting = std::async(std::launch::async, [&runtime, rx]() mutable {
        // This copy of `rx` has already seen 3, so it does not matter whether set(4) comes before
        // or after the wait starts: both give true and 4.
        bool changed = runtime.block_on(rx.changed());
        return std::pair(changed, rx.get());
    });
    tx.set(4);
    EXPECT_EQ(waiting.get(), std::pair(true, 4));

    // Reading counts as seeing: this receiver never waited for 4, yet after this get() it has
    // nothing left to be told.
    EXPECT_EQ(rx.get(), 4);
    tx.reset();
    EXPECT_FALSE(runtime.block_on(rx.changed()));  // seen 4 already: nothing new will come
}

TEST(Semaphore, TryAcquireRefusesWhenExhaustedAndWaitersAreServedInOrder) {
    Runtime runtime(testing::options(1));
    Semaphore semaphore(2);
    auto first = semaphore.try_acquire();
    auto second = semaphore.try_acquire();
    ASSERT_TRUE(first && second);
    EXPECT_FALSE(semaphore.try_acquire().has_value());

    auto [tx, rx] = make_unbounded_channel<int>();
    auto reached = std::make_shared<testing::Flag>();
    TaskSet tasks(runtime.executor());
    for (int i = 0; i < 3; ++i) {
        tasks.spawn([](Semaphore s, int id, Sender<int> tx) -> asio::awaitable<void> {
            auto permit = co_await s.acquire();
            (void)tx.try_send(id);
            (void)co_await tx.send(-id);  // holds the permit until the test lets go
        }(semaphore, i, tx));
    }
    // Leaves the tasks as the only senders, so the last receive below ends without a value once
    // they are done.
    tx.reset();
    // The waiters queue in spawn order on the one worker.
    runtime.block_on([]() -> asio::awaitable<void> { co_return; }());
    EXPECT_EQ(rx.try_recv().error(), RecvError::Empty);
    first.reset();
    second.reset();  // two permits go straight to the two first waiters
    std::vector<int> order;
    // Each of the three tasks puts in its id and then the negated id. On one worker they come in
    // pairs, 0, 0, 1, -1, 2, -2, so the ids sit at positions 0, 2 and 4.
    while (order.size() < 6) {
        auto item = runtime.block_on(rx.recv());
        ASSERT_TRUE(item.has_value());
        order.push_back(*item);
    }
    EXPECT_EQ((std::vector<int>{order[0], order[2]}), (std::vector<int>{0, 1}));
    EXPECT_EQ(order[4], 2);
    EXPECT_FALSE(runtime.block_on(rx.recv()).has_value());
    EXPECT_EQ(semaphore.available(), 2u);
}

TEST(Notify, KeepsOneSignalForTheNextWait) {
    Runtime runtime(testing::options(2));
    Notify notify;
    notify.notify_one();
    notify.notify_one();  // still one pending, not two
    runtime.block_on(notify.notified());
    auto waiting = std::async(std::launch::async, [&runtime, notify]() mutable {
        runtime.block_on(notify.notified());
        return true;
    });
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    // Works in either order: a waiter already there wakes, and one that has not started yet finds
    // the signal stored.
    notify.notify_one();
    EXPECT_TRUE(waiting.get());
}

}  // namespace
}  // namespace tolvenar::task
