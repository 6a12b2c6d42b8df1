/*
 * Finds the clocks through the awaiting task's executor, so callers pass none, and turns both
 * kinds of sleep into a wait for an absolute time.
 */
#include "task/timer.h"

namespace tolvenar::task {

asio::awaitable<Clocks> current_clocks() {
    co_return detail::clocks_of(co_await asio::this_coro::executor);
}

asio::awaitable<SteadyTime> steady_now() {
    co_return detail::clocks_of(co_await asio::this_coro::executor).steady->steady_now();
}

asio::awaitable<void> sleep_until(SteadyTime deadline) {
    // A copy keeps the clock alive for the whole wait.
    std::shared_ptr<SteadyClock> clock = detail::clocks_of(co_await asio::this_coro::executor).steady;
    co_await clock->wait_until(deadline);
}

asio::awaitable<void> sleep_for(Duration duration) {
    std::shared_ptr<SteadyClock> clock = detail::clocks_of(co_await asio::this_coro::executor).steady;
    // The duration counts from when the sleep is awaited, not from the call, since an awaitable
    // starts lazily.
    co_await clock->wait_until(clock->steady_now() + duration);
}

}  // namespace tolvenar::task
