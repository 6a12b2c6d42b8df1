/*
 * Exercises channels from three sides: plain calls with try_send and try_recv, tasks that wait in
 * send, recv or recv_either, and threads that mix both. Tests that need waiting build a Runtime
 * and enter it through block_on or spawn. Much of the code turns on who still holds a sender: a
 * receiver sees the channel as closed only after the last sender is gone and the queue is drained,
 * so resetting or moving a sender is what ends a receiving loop.
 */
#include "task/channel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "task/runtime.h"
#include "task/test_support.h"
#include "task/timer.h"

namespace tolvenar::task {
namespace {

TEST(Channel, TrySendTellsFullFromClosedAndGivesTheItemBack) {
    struct Row {
        const char* name;
        std::size_t queued;      // items already queued (capacity 2)
        bool close_receiver;     // receiver closed before the send
        bool drop_receiver;      // receiver dropped before the send
        // Empty when the send should succeed.
        std::optional<SendError> expected;
    };
    const Row rows[] = {
        {"room left", 1, false, false, std::nullopt},
        {"full", 2, false, false, SendError::Full},
        {"closed by receiver", 0, true, false, SendError::Closed},
        {"closed and full", 2, true, false, SendError::Closed},
        {"receiver gone", 0, false, true, SendError::Closed},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The item is move-only, so a refused send has to hand back the same pointer for the check
        // of 42 below to pass.
        auto [tx, rx] = make_channel<std::unique_ptr<int>>(2);
        for (std::size_t i = 0; i < row.queued; ++i)
            ASSERT_TRUE(tx.try_send(std::make_unique<int>(int(i))).has_value());
        if (row.close_receiver) rx.close();
        if (row.drop_receiver) rx.reset();
        // has_room must agree with try_send, so it is false for a closed channel even with nothing
        // queued, as in the "closed by receiver" row.
        EXPECT_EQ(tx.has_room(), !row.expected);
        auto sent = tx.try_send(std::make_unique<int>(42));
        if (!row.expected) {
            EXPECT_TRUE(sent.has_value());
            continue;
        }
        ASSERT_TRUE(sent.is_error());
        EXPECT_EQ(sent.error().error, *row.expected);
        ASSERT_NE(sent.error().item, nullptr);
        EXPECT_EQ(*sent.error().item, 42);
        // Checks is_closed only for the Closed rows; a Full row passes on the first operand.
        EXPECT_TRUE(row.expected != SendError::Closed || tx.is_closed());
    }
}

TEST(Channel, ReceiverDrainsQueuedItemsThenSeesClosed) {
    auto [tx, rx] = make_channel<int>(4);
    ASSERT_TRUE(tx.try_send(1).has_value());
    ASSERT_TRUE(tx.try_send(2).has_value());
    // A copy is a second sender on the same channel, so resetting the first one does not close it.
    auto second = tx;
    tx.reset();
    EXPECT_EQ(rx.try_recv().value(), 1);
    EXPECT_TRUE(second.try_send(3).has_value());  // one sender is still alive
    // The last sender goes while 2 and 3 are still queued; both must come out before Closed is
    // reported.
    second.reset();
    EXPECT_EQ(rx.try_recv().value(), 2);
    EXPECT_EQ(rx.try_recv().value(), 3);
    auto last = rx.try_recv();
    ASSERT_TRUE(last.is_error());
    EXPECT_EQ(last.error(), RecvError::Closed);

    // tx2 stays alive to the end of the test, which is why the empty channel reports Empty and not
    // Closed.
    auto [tx2, rx2] = make_channel<int>(1);
    auto empty = rx2.try_recv();
    ASSERT_TRUE(empty.is_error());
    EXPECT_EQ(empty.error(), RecvError::Empty);
}

TEST(Channel, WaitingSendResumesWhenRoomFreesAndFailsWhenClosed) {
    Runtime runtime(testing::options(2));
    auto [tx, rx] = make_channel<int>(1);
    ASSERT_TRUE(tx.try_send(1).has_value());

    auto sending = std::make_shared<testing::Flag>();
    auto outcome = std::make_shared<std::optional<bool>>();
    auto done = std::make_shared<testing::Flag>();
    // The lambda captures nothing and takes its state as parameters: those are kept in the
    // coroutine frame, while the closure object is a temporary that is gone before the task ends.
    runtime.spawn([](Sender<int> tx, std::shared_ptr<testing::Flag> sending,
                     std::shared_ptr<std::optional<bool>> outcome,
                     std::shared_ptr<testing::Flag> done) -> asio::awaitable<void> {
        sending->set();
        auto sent = co_await tx.send(2);  // waits: the channel is full
        *outcome = sent.has_value();
        done->set();
    }(tx, sending, outcome, done));
    sending->wait();
    // Holds whether or not the task has already suspended in send, because item 1 fills the only
    // place until the try_recv below.
    EXPECT_FALSE(done->is_set());
    EXPECT_EQ(rx.try_recv().value(), 1);  // frees the place, the waiting item moves in
    // Waiting here orders the task's write of outcome before the read, and ensures that item 2 is
    // queued before the next try_recv.
    done->wait();
    EXPECT_EQ(*outcome, true);
    EXPECT_EQ(rx.try_recv().value(), 2);

    // A send waiting on a full channel fails with its item back when the
    // receiver goes.
    ASSERT_TRUE(tx.try_send(3).has_value());
    // Yields the refused item, 4, or -1 if the send succeeded or failed for another reason.
    auto refused = runtime.block_on([](Sender<int> tx, Receiver<int> rx) -> asio::awaitable<int> {
        auto closer = [](Receiver<int> rx) -> asio::awaitable<void> {
            rx.reset();
            co_return;
        };
        TaskSet tasks(co_await asio::this_coro::executor);
        // Item 3 fills the channel, so send(4) cannot succeed whichever runs first: it either
        // waits and is then closed, or finds the receiver already gone.
        tasks.spawn(closer(std::move(rx)));
        auto sent = co_await tx.send(4);
        co_return sent.is_error() && sent.error().error == SendError::Closed ? sent.error().item : -1;
    }(tx, std::move(rx)));
    EXPECT_EQ(refused, 4);
}

TEST(Channel, ManyThreadsSendWhileATaskReceives) {
    Runtime runtime(testing::options(4));
    constexpr int THREADS = 6;
    constexpr int PER_THREAD = 2000;
    auto [tx, rx] = make_channel<int>(16);

    // Receiving must run alongside the producers: the channel holds 16 items and 12,000 are sent,
    // so joining the threads first would never finish.
    auto receiving = std::async(std::launch::async, [&runtime, rx = std::move(rx)]() mutable {
        return runtime.block_on([](Receiver<int> rx) -> asio::awaitable<std::vector<int>> {
            std::vector<int> got;
            while (auto item = co_await rx.recv()) got.push_back(*item);
            co_return got;
        }(std::move(rx)));
    });

    // Plain threads use try_send and retry when full, as a media thread that
    // must not wait would drop instead; half of the producers are tasks that
    // wait with send.
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS / 2; ++t) {
        threads.emplace_back([tx, t]() mutable {
            for (int i = 0; i < PER_THREAD; ++i) {
                // Gives each producer its own range, so a value names its sender: thread 2 at i =
                // 5 sends 4005, and 4005 / 2000 is 2 again.
                int value = t * PER_THREAD + i;
                while (tx.try_send(value).is_error()) std::this_thread::yield();
            }
        });
    }
    for (int t = THREADS / 2; t < THREADS; ++t) {
        threads.emplace_back([&runtime, tx, t] {
            runtime.block_on([](Sender<int> tx, int t) -> asio::awaitable<void> {
                for (int i = 0; i < PER_THREAD; ++i)
                    EXPECT_TRUE((co_await tx.send(t * PER_THREAD + i)).has_value());
            }(tx, t));
        });
    }
    // Each thread has its own copy. If this sender stayed, the channel would never close and
    // receiving.get() would block forever.
    tx.reset();
    for (auto& thread : threads) thread.join();

    auto got = receiving.get();
    ASSERT_EQ(got.size(), std::size_t(THREADS * PER_THREAD));
    // Each producer's items arrive in its own order.
    std::vector<int> last(THREADS, -1);
    // Starting from -1 lets producer 0's first value, 0, pass the strict comparison. Together with
    // the total count and the distinct check below, this rules out lost, repeated and reordered
    // items.
    for (int value : got) {
        int producer = value / PER_THREAD;
        EXPECT_LT(last[producer], value);
        last[producer] = value;
    }
    std::set<int> distinct(got.begin(), got.end());
    EXPECT_EQ(distinct.size(), got.size());
}

TEST(Channel, UnboundedNeverFillsAndStillCloses) {
    auto [tx, rx] = make_unbounded_channel<std::string>();
    // Nothing receives during this loop, so every item has to stay queued.
    for (int i = 0; i < 10'000; ++i) ASSERT_TRUE(tx.try_send(std::to_string(i)).has_value());
    EXPECT_EQ(rx.size(), 10'000u);
    tx.reset();
    int count = 0;
    while (rx.try_recv().has_value()) ++count;
    EXPECT_EQ(count, 10'000);
    EXPECT_EQ(rx.try_recv().error(), RecvError::Closed);
}

TEST(Channel, RecvEitherTakesFromBothAndEndsWhenBothClose) {
    Runtime runtime(testing::options(2));
    for (Pick pick : {Pick::InOrder, Pick::Random}) {
        SCOPED_TRACE(pick == Pick::Random ? "random" : "in order");
        auto [a_tx, a_rx] = make_channel<int>(64);
        auto [b_tx, b_rx] = make_channel<std::string>(64);
        for (int i = 0; i < 50; ++i) {
            ASSERT_TRUE(a_tx.try_send(i).has_value());
            ASSERT_TRUE(b_tx.try_send(std::to_string(i)).has_value());
        }
        a_tx.reset();  // the first closes early; its items still arrive
        // Keeps the second channel open after b_tx is reset; it closes once this last sender,
        // moved into the helper task, is gone.
        auto late = b_tx;
        b_tx.reset();

        struct Seen {
            std::vector<int> a;
            std::vector<std::string> b;
            int first_of_a_among_first_ten = 0;
        };
        // The receivers can be passed by reference because block_on returns only when the
        // coroutine has finished.
        auto seen = runtime.block_on(
            [](Receiver<int>& a, Receiver<std::string>& b, Sender<std::string> late,
               Pick pick) -> asio::awaitable<Seen> {
                Seen seen;
                int taken = 0;
                while (auto item = co_await recv_either(a, b, pick)) {
                    if (item->index() == 0) {
                        seen.a.push_back(std::get<0>(*item));
                        // taken is raised further down, so it is 0 to 9 for the first ten items.
                        // In order, all ten come from the first channel, which starts with 50.
                        if (taken < 10) ++seen.first_of_a_among_first_ten;
                    } else {
                        seen.b.push_back(std::get<1>(*item));
                    }
                    if (++taken == 100) {
                        // Both drained; the next wait must wake for this item.
                        auto sender = [](Sender<std::string> s) -> asio::awaitable<void> {
                            (void)co_await s.send("late");
                        };
                        TaskSet helper(co_await asio::this_coro::executor);
                        helper.spawn(sender(std::move(late)));
                    }
                }
                co_return seen;
            }(a_rx, b_rx, std::move(late), pick));
        EXPECT_EQ(seen.a.size(), 50u);
        // The 50 queued strings plus "late".
        ASSERT_EQ(seen.b.size(), 51u);
        EXPECT_EQ(seen.b.back(), "late");
        EXPECT_TRUE(std::is_sorted(seen.a.begin(), seen.a.end()));
        // Only the in-order pick has a fixed split to check; a random one may differ on each run.
        if (pick == Pick::InOrder) {
            EXPECT_EQ(seen.first_of_a_among_first_ten, 10);
        }
    }
}

TEST(Channel, RecvEitherRandomLooksAtBothFirst) {
    // With both channels always full, a random pick serves each about half
    // the time; in order serves only the first. 400 draws make a wrong
    // split all but impossible.
    Runtime runtime(testing::options(1));
    auto [a_tx, a_rx] = make_unbounded_channel<int>();
    auto [b_tx, b_rx] = make_unbounded_channel<int>();
    // Each channel gets as many items as there are draws, so neither can run dry even if every
    // draw went to the same one.
    for (int i = 0; i < 400; ++i) {
        ASSERT_TRUE(a_tx.try_send(0).has_value());
        ASSERT_TRUE(b_tx.try_send(1).has_value());
    }
    int from_a = runtime.block_on([](Receiver<int>& a, Receiver<int>& b) -> asio::awaitable<int> {
        int count = 0;
        for (int i = 0; i < 400; ++i) {
            auto item = co_await recv_either(a, b, Pick::Random);
            if (item->index() == 0) ++count;
        }
        co_return count;
    }(a_rx, b_rx));
    // An even pick gives about 200 with a standard deviation of 10, so both limits are ten
    // deviations away. Always taking the first would give 400, always the second 0.
    EXPECT_GT(from_a, 100);
    EXPECT_LT(from_a, 300);
}

TEST(Channel, ReceiveRacingADeadlineNeverLosesAnItem) {
    // Deadlines of a microsecond race the arrivals from a plain thread; every
    // item must still be received exactly once.
    Runtime runtime(testing::options(4));
    constexpr int ITEMS = 2000;
    auto [tx, rx] = make_channel<int>(8);
    // The thread takes the only sender, so the channel closes when the thread is done, and that
    // ends the receiving loop.
    std::thread producer([tx = std::move(tx)]() mutable {
        for (int i = 0; i < ITEMS; ++i)
            while (tx.try_send(i).is_error()) std::this_thread::yield();
    });
    auto got = runtime.block_on([](Receiver<int> rx) -> asio::awaitable<std::vector<int>> {
        std::vector<int> got;
        for (;;) {
            // The result has two layers: an error means the deadline won, while a value holding an
            // empty optional means the channel is closed. A timed-out recv must leave its item
            // queued, or got would have a gap.
            auto item = co_await with_timeout(std::chrono::microseconds(1), rx.recv());
            if (item.is_error()) continue;  // timed out; try again
            if (!item.value()) break;       // closed and empty
            got.push_back(*item.value());
        }
        co_return got;
    }(std::move(rx)));
    producer.join();
    ASSERT_EQ(got.size(), std::size_t(ITEMS));
    // Comparing by index catches a lost, repeated or reordered item and shows where it happened.
    for (int i = 0; i < ITEMS; ++i) ASSERT_EQ(got[i], i);
}

}  // namespace
}  // namespace tolvenar::task
