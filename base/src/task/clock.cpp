/*
 * Provides time and timed waits, either from the system or from a clock moved by hand. The manual
 * clock files each wait as a completion in a map sorted by deadline and arming order; advance()
 * takes out the due ones, resumes each and blocks until its task has run. Firing and cancelling
 * can race, so whichever claims the completion first is the one to resume it.
 */
#include "task/clock.h"

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>

#include "result/result.h"
#include "task/runtime_thread.h"

namespace tolvenar::task {

SteadyTime RealClock::steady_now() const { return std::chrono::steady_clock::now(); }

WallTime RealClock::wall_now() const { return std::chrono::system_clock::now(); }

asio::awaitable<void> RealClock::wait_until(SteadyTime deadline) {
    asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
    // Cancelling the wait makes this throw, as use_awaitable turns error codes into exceptions.
    co_await timer.async_wait(asio::use_awaitable);
}

ManualClock::ManualClock(WallTime wall_start)
    : m_steady(SteadyTime(std::chrono::hours(24 * 365))), m_wall(wall_start) {}

SteadyTime ManualClock::steady_now() const {
    std::lock_guard lock(m_mutex);
    return m_steady;
}

WallTime ManualClock::wall_now() const {
    std::lock_guard lock(m_mutex);
    return m_wall;
}

asio::awaitable<void> ManualClock::wait_until(SteadyTime deadline) {
    // Shared by both lambdas: enlist fills it in, and on_cancel uses it to find the map entry.
    auto key = std::make_shared<Key>();
    std::weak_ptr<int> alive = m_alive;
    auto enlist = [this, deadline, key](std::shared_ptr<detail::Completion> completion) {
        std::lock_guard lock(m_mutex);
        // Checked under the same lock as the insert; otherwise advance() could pass the deadline
        // in between and leave the timer unfired.
        if (deadline <= m_steady) {
            completion->fire({});
            return;
        }
        *key = Key{deadline, m_next_sequence++};
        m_timers.emplace(*key, std::move(completion));
        m_armed.notify_all();
    };
    auto on_cancel = [this, key, alive](const std::shared_ptr<detail::Completion>& completion) {
        // The clock may be gone by the time a task set is dropped.
        auto still = alive.lock();
        if (!still) return;
        if (!completion->claim()) return;
        {
            // Released before resume, since the woken task may use the clock and the mutex is not
            // recursive.
            std::lock_guard lock(m_mutex);
            m_timers.erase(*key);
        }
        completion->resume(asio::error::operation_aborted);
    };
    co_await detail::suspend(enlist, on_cancel);
}

namespace {

// Wakes advance() once the woken task has run up to its next wait, or its
// handler was destroyed without running (runtime shutting down).
struct RanSignal {
    std::mutex mutex;
    std::condition_variable done;
    bool ran = false;
};

struct RanGuard {
    explicit RanGuard(std::shared_ptr<RanSignal> s) : signal(std::move(s)) {}
    // A copy would signal on its own destruction, possibly before the task has run.
    RanGuard(const RanGuard&) = delete;
    RanGuard& operator=(const RanGuard&) = delete;
    // Shared, because advance() may wake and drop its reference while the destructor is still
    // using the mutex.
    std::shared_ptr<RanSignal> signal;
    ~RanGuard() {
        std::lock_guard lock(signal->mutex);
        signal->ran = true;
        signal->done.notify_all();
    }
};

}  // namespace

void ManualClock::advance(Duration by) {
    if (detail::on_runtime_thread()) fatal("ManualClock::advance called from a task");
    std::unique_lock lock(m_mutex);
    const SteadyTime target = m_steady + by;
    for (;;) {
        // Looked up afresh each round, so a timer armed by a woken task fires in this same call if
        // due by target: sleeps of 330 s and then 870 s both end within an advance of 3600 s.
        auto next = m_timers.begin();
        if (next == m_timers.end() || target < next->first.deadline) break;
        auto moved = next->first.deadline - m_steady;
        m_steady = next->first.deadline;
        m_wall += std::chrono::duration_cast<WallTime::duration>(moved);
        auto completion = std::move(next->second);
        m_timers.erase(next);
        // Already cancelled: skip it, still holding the lock.
        if (!completion->claim()) continue;
        // The woken task takes this mutex to read the time or arm a timer; holding it while
        // waiting below would deadlock.
        lock.unlock();
        auto signal = std::make_shared<RanSignal>();
        completion->resume({}, std::make_shared<RanGuard>(signal));
        completion.reset();
        {
            std::unique_lock wait(signal->mutex);
            signal->done.wait(wait, [&] { return signal->ran; });
        }
        lock.lock();
    }
    // Adds only the remaining step, so a wall time set by a woken task during the advance is kept.
    m_wall += std::chrono::duration_cast<WallTime::duration>(target - m_steady);
    m_steady = target;
}

void ManualClock::set_wall_time(WallTime to) {
    std::lock_guard lock(m_mutex);
    m_wall = to;
}

std::size_t ManualClock::pending_timers() const {
    std::lock_guard lock(m_mutex);
    return m_timers.size();
}

void ManualClock::wait_for_timers(std::size_t count) const {
    std::unique_lock lock(m_mutex);
    // Only arming notifies; removing a timer can never make this condition true.
    m_armed.wait(lock, [&] { return m_timers.size() >= count; });
}

void ManualClock::wait_for_timer_due_by(SteadyTime deadline) const {
    std::unique_lock lock(m_mutex);
    m_armed.wait(lock, [&] { return !m_timers.empty() && m_timers.begin()->first.deadline <= deadline; });
}

bool ManualClock::has_timer_due_by(SteadyTime deadline) const {
    std::lock_guard lock(m_mutex);
    return !m_timers.empty() && m_timers.begin()->first.deadline <= deadline;
}

void ManualClock::wait_for_timer_due_at(SteadyTime deadline) const {
    std::unique_lock lock(m_mutex);
    m_armed.wait(lock, [&] {
        // Sequence 0 sorts first among equal deadlines, so this finds the earliest timer at the
        // deadline or else a later one, which the comparison rejects.
        const auto due = m_timers.lower_bound(Key{deadline, 0});
        return due != m_timers.end() && due->first.deadline == deadline;
    });
}

}  // namespace tolvenar::task
