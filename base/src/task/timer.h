// Timers and deadlines on the runtime's injected steady clock. Outside a
// Runtime (a bare io_context) they fall back to the system clock.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/this_coro.hpp>

#include <optional>
#include <type_traits>
#include <utility>

#include "result/result.h"
#include "task/clock.h"
#include "task/runtime.h"

namespace tolvenar::task {

// The error value of a wait that ran out of time.
struct TimedOut {
    bool operator==(const TimedOut&) const = default;
};

// The clocks of the runtime the calling task runs on.
asio::awaitable<Clocks> current_clocks();
// Steady time now, on the calling task's clock.
asio::awaitable<SteadyTime> steady_now();
// Waits until `deadline` on the calling task's clock.
asio::awaitable<void> sleep_until(SteadyTime deadline);
// Waits `duration` on the calling task's clock.
asio::awaitable<void> sleep_for(Duration duration);

namespace detail {
template <class T>
asio::awaitable<std::optional<T>> wrap_optional(asio::awaitable<T> operation) {
    co_return co_await std::move(operation);
}
}  // namespace detail

// Runs `operation` until `deadline`; at the deadline the operation is
// cancelled where it waits and TimedOut is returned. Receives of this
// runtime's channels and one-shots never lose an item to the deadline; a
// waiting send that the deadline cancels just as its item was taken reports
// TimedOut although the item went through.
template <class T>
asio::awaitable<Result<T, TimedOut>> with_deadline(SteadyTime deadline, asio::awaitable<T> operation) {
    using namespace asio::experimental::awaitable_operators;
    if constexpr (std::is_void_v<T>) {
        auto outcome = co_await (std::move(operation) || sleep_until(deadline));
        if (outcome.index() == 0) co_return Result<void, TimedOut>{};
        co_return fail(TimedOut{});
    } else {
        auto outcome = co_await (detail::wrap_optional(std::move(operation)) || sleep_until(deadline));
        if (outcome.index() == 0) co_return std::move(*std::get<0>(outcome));
        co_return fail(TimedOut{});
    }
}

// Runs `operation` for at most `limit` (see with_deadline).
template <class T>
asio::awaitable<Result<T, TimedOut>> with_timeout(Duration limit, asio::awaitable<T> operation) {
    auto now = co_await steady_now();
    co_return co_await with_deadline(now + limit, std::move(operation));
}

}  // namespace tolvenar::task
