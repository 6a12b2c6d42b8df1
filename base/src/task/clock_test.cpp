#include "task/clock.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "task/channel.h"
#include "task/runtime.h"
#include "task/test_support.h"
#include "task/timer.h"

namespace tolvenar::task {
namespace {

using namespace std::chrono_literals;

struct Fired {
    int id;
    Duration at;  // steady time seen on waking, from the start
};

asio::awaitable<void> sleeper(int id, std::vector<Duration> sleeps, SteadyTime start, Sender<Fired> out) {
    for (auto d : sleeps) {
        co_await sleep_for(d);
        (void)out.try_send(Fired{id, (co_await steady_now()) - start});
    }
}

TEST(ManualClock, FiresLongTimersInOrderAtTheirDeadlines) {
    auto clock = std::make_shared<ManualClock>();
    Runtime runtime(testing::options(4, clock));
    const SteadyTime start = clock->steady_now();
    const WallTime wall_start = clock->wall_now();
    auto [tx, rx] = make_unbounded_channel<Fired>();
    TaskSet tasks(runtime.executor());
    // Task 3 re-arms after waking: its second timer (at 1200 s) falls inside
    // the same advance and must still fire before the one at 1800 s.
    tasks.spawn(sleeper(1, {1800s}, start, tx));
    tasks.spawn(sleeper(2, {900s}, start, tx));
    tasks.spawn(sleeper(3, {330s, 870s}, start, tx));
    clock->wait_for_timers(3);
    tasks.spawn(sleeper(4, {900s}, start, tx));  // armed after task 2: fires after it
    clock->wait_for_timers(4);

    clock->advance(329s);
    EXPECT_EQ(rx.try_recv().error(), RecvError::Empty);
    clock->advance(3600s - 329s);

    std::vector<std::pair<int, Duration>> fired;
    while (auto item = rx.try_recv()) fired.emplace_back(item->id, item->at);
    const std::vector<std::pair<int, Duration>> expected = {
        {3, 330s}, {2, 900s}, {4, 900s}, {3, 1200s}, {1, 1800s}};
    EXPECT_EQ(fired, expected);
    EXPECT_EQ(clock->steady_now() - start, 3600s);
    EXPECT_EQ(clock->wall_now() - wall_start, 3600s);
    EXPECT_EQ(clock->pending_timers(), 0u);
}

TEST(ManualClock, DeadlinesTimeOutOnlyWhenTheClockReachesThem) {
    auto clock = std::make_shared<ManualClock>();
    Runtime runtime(testing::options(2, clock));
    auto [tx, rx] = make_channel<int>(4);
    auto [out_tx, out_rx] = make_unbounded_channel<Result<std::optional<int>, TimedOut>>();
    TaskSet tasks(runtime.executor());
    tasks.spawn([](Receiver<int> rx, Sender<Result<std::optional<int>, TimedOut>> out) -> asio::awaitable<void> {
        for (int i = 0; i < 2; ++i) (void)out.try_send(co_await with_timeout(10s, rx.recv()));
    }(std::move(rx), out_tx));

    clock->wait_for_timers(1);
    ASSERT_TRUE(tx.try_send(7).has_value());  // arrives in time
    auto first = runtime.block_on(out_rx.recv());
    ASSERT_TRUE(first && first->has_value());
    EXPECT_EQ(first->value(), std::optional<int>(7));

    clock->wait_for_timers(1);
    clock->advance(9s);
    EXPECT_EQ(out_rx.try_recv().error(), RecvError::Empty);
    clock->advance(1s);
    auto second = runtime.block_on(out_rx.recv());
    ASSERT_TRUE(second.has_value());
    ASSERT_TRUE(second->is_error());
    EXPECT_EQ(second->error(), TimedOut{});
}

TEST(ManualClock, WaitsForATimerDueByAGivenTime) {
    auto clock = std::make_shared<ManualClock>();
    Runtime runtime(testing::options(2, clock));
    const SteadyTime start = clock->steady_now();
    auto [tx, rx] = make_unbounded_channel<Fired>();
    TaskSet tasks(runtime.executor());
    // The hour-long timer, armed first, does not count.
    tasks.spawn(sleeper(1, {3600s}, start, tx));
    clock->wait_for_timers(1);
    tasks.spawn(sleeper(2, {3s}, start, tx));
    clock->wait_for_timer_due_by(start + 3s);
    // An earlier timer does not stand for one due at a given time.
    tasks.spawn(sleeper(3, {5s}, start, tx));
    clock->wait_for_timer_due_at(start + 5s);
    EXPECT_EQ(clock->pending_timers(), 3u);
    clock->advance(3s);
    auto fired = runtime.block_on(rx.recv());
    ASSERT_TRUE(fired.has_value());
    EXPECT_EQ(fired->id, 2);
    EXPECT_EQ(fired->at, 3s);
}

TEST(RealClock, TimersAndDeadlinesWorkOnTheSystemClock) {
    // No timing is asserted: only that a short real timer completes and
    // that a wait that never completes is timed out.
    Runtime runtime(testing::options(2));
    auto [tx, rx] = make_channel<int>(1);
    auto outcome = runtime.block_on([](Receiver<int>& rx) -> asio::awaitable<bool> {
        co_await sleep_for(1ms);
        auto waited = co_await with_timeout(5ms, rx.recv());
        co_return waited.is_error();
    }(rx));
    EXPECT_TRUE(outcome);
    (void)tx;
}

}  // namespace
}  // namespace tolvenar::task
