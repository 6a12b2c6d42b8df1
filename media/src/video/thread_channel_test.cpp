/*
 * Exercises the bounded channel between threads and the blocking receive on a task channel. Where
 * a deadline matters, a manual clock stands still until the test advances it, so the one-hour
 * deadlines cost no real time. Receives that must wait run in std::async, and the test waits for
 * them to register with the clock before it sends or advances. The last test runs on the real
 * clock, with a producer thread racing the receiver.
 */
#include "video/thread_channel.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace tolvenar::video {
namespace {

using namespace std::chrono_literals;

TEST(ThreadChannel, BoundedSendsAndAReceiveThatWaitsForItsDeadline) {
    auto clock = std::make_shared<ManualThreadClock>();
    auto [tx, rx] = make_thread_channel<int>(1, clock);
    int a = 1, b = 2;
    EXPECT_EQ(tx.try_send(a), TrySend::Sent);
    EXPECT_EQ(tx.try_send(b), TrySend::Full);
    EXPECT_EQ(b, 2);  // a refused item stays with the caller
    EXPECT_TRUE(tx.full());
    std::optional<int> got;
    ASSERT_EQ(rx.recv_until(clock->now() + 100ms, got), Received::Item);
    EXPECT_EQ(got, 1);

    // Nothing queued: the receive waits until the clock passes its deadline.
    auto waiting = std::async(std::launch::async, [&, &rx = rx] {
        std::optional<int> item;
        return rx.recv_until(clock->now() + 100ms, item);
    });
    clock->wait_for_waiters(1);
    // One millisecond short of the deadline: the receive wakes, finds neither an item nor its time
    // come, and waits again.
    clock->advance(99ms);
    clock->wait_for_waiters(1);
    clock->advance(1ms);
    EXPECT_EQ(waiting.get(), Received::TimedOut);

    // A send wakes a waiting receive; the last sender gone closes it.
    auto woken = std::async(std::launch::async, [&, &rx = rx] {
        std::optional<int> item;
        const Received r = rx.recv_until(clock->now() + 1h, item);
        return r == Received::Item ? item.value_or(-1) : -1;
    });
    clock->wait_for_waiters(1);
    int c = 3;
    EXPECT_EQ(tx.try_send(c), TrySend::Sent);
    EXPECT_EQ(woken.get(), 3);
    // With no sender left and the ring empty, the next receive returns without waiting; a wait
    // would hang, as nothing advances the clock any more.
    tx.reset();
    std::optional<int> none;
    EXPECT_EQ(rx.recv_until(clock->now() + 1h, none), Received::Closed);
}

TEST(ThreadChannel, ADroppedReceiverRefusesSends) {
    auto [tx, rx] = make_thread_channel<int>(2, real_thread_clock());
    rx.reset();
    int a = 1;
    EXPECT_EQ(tx.try_send(a), TrySend::Closed);
    EXPECT_TRUE(tx.closed());
}

TEST(BlockingReceive, WakesOnASendTimesOutOnTheClockAndSeesTheClose) {
    auto clock = std::make_shared<ManualThreadClock>();
    auto [tx, rx] = task::make_channel<int>(4);
    auto first = std::async(std::launch::async, [&, &rx = rx] {
        std::optional<int> item;
        return recv_blocking(rx, *clock, clock->now() + 1h, item) == Received::Item ? *item : -1;
    });
    // recv_blocking enlists as the channel's reader before it waits on the clock, so a registered
    // waiter means the send has someone to wake.
    clock->wait_for_waiters(1);
    ASSERT_TRUE(tx.try_send(7));
    EXPECT_EQ(first.get(), 7);

    auto timed = std::async(std::launch::async, [&, &rx = rx] {
        std::optional<int> item;
        return recv_blocking(rx, *clock, clock->now() + 10s, item);
    });
    clock->wait_for_waiters(1);
    clock->advance(10s);
    EXPECT_EQ(timed.get(), Received::TimedOut);

    ASSERT_TRUE(tx.try_send(8));
    // Closed with 8 still queued: the item must come out before Closed is reported.
    tx.reset();
    std::optional<int> item;
    EXPECT_EQ(recv_blocking(rx, *clock, clock->now() + 1h, item), Received::Item);
    EXPECT_EQ(recv_blocking(rx, *clock, clock->now() + 1h, item), Received::Closed);
}

TEST(BlockingReceive, ManySendsFromAnotherThreadAreAllReceived) {
    auto [tx, rx] = task::make_channel<int>(2);
    std::thread producer([tx = std::move(tx)]() mutable {
        // Only a successful send moves i on, so a full channel repeats the same number and the
        // receiver can expect 0 to 1999 in order.
        for (int i = 0; i < 2000;) {
            if (tx.try_send(i)) ++i;
            else std::this_thread::yield();
        }
    });
    int expected = 0;
    for (;;) {
        std::optional<int> item;
        const Received r = recv_blocking(rx, *real_thread_clock(), real_thread_clock()->now() + 1h, item);
        if (r == Received::Closed) break;
        ASSERT_EQ(r, Received::Item);
        ASSERT_EQ(*item, expected++);
    }
    producer.join();
    EXPECT_EQ(expected, 2000);
}

}  // namespace
}  // namespace tolvenar::video
