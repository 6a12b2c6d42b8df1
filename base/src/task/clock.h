// Injectable clocks: steady time for deadlines and timers, wall time for
// record ages and calendars. The runtime's timers wait on the steady clock it
// was given, so tests that use ManualClock run 900 s timers instantly.
#pragma once

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <condition_variable>

#include "task/waiter.h"

namespace tolvenar::task {

using SteadyTime = std::chrono::steady_clock::time_point;
using WallTime = std::chrono::system_clock::time_point;
using Duration = std::chrono::nanoseconds;

// Monotonic time and waiting for it; drives every timer of the runtime.
class SteadyClock {
public:
    virtual ~SteadyClock() = default;
    virtual SteadyTime steady_now() const = 0;
    // Completes once steady_now() >= deadline; cancellable like any wait.
    virtual asio::awaitable<void> wait_until(SteadyTime deadline) = 0;
};

// Calendar time, for ages of signed records and dates shown to the user.
class WallClock {
public:
    virtual ~WallClock() = default;
    virtual WallTime wall_now() const = 0;
};

// The system's clocks; timers are Asio steady timers.
class RealClock final : public SteadyClock, public WallClock {
public:
    SteadyTime steady_now() const override;
    WallTime wall_now() const override;
    asio::awaitable<void> wait_until(SteadyTime deadline) override;
};

// A clock for tests: time stands still until advance() moves it.
class ManualClock final : public SteadyClock, public WallClock {
public:
    // Wall time starts at `wall_start`; steady time at an arbitrary point.
    explicit ManualClock(WallTime wall_start = WallTime(std::chrono::seconds(1'800'000'000)));

    SteadyTime steady_now() const override;
    WallTime wall_now() const override;
    asio::awaitable<void> wait_until(SteadyTime deadline) override;

    // Moves both clocks forward, firing due timers in deadline order (ties in
    // the order they were armed). Each woken task runs up to its next wait
    // before the next timer fires, and sees steady_now() at its own deadline.
    // Call it from a test's thread, never from a task: it blocks.
    void advance(Duration by);
    // Sets the wall clock alone (a user changing the system time).
    void set_wall_time(WallTime to);
    // Timers armed and not yet fired or cancelled.
    std::size_t pending_timers() const;
    // Blocks the calling (test) thread until at least `count` timers are armed,
    // so that a test advances only after its tasks have reached their waits.
    void wait_for_timers(std::size_t count) const;
    // Blocks the calling (test) thread until a timer due at or before
    // `deadline` is armed: a task has reached the wait a test means to end.
    void wait_for_timer_due_by(SteadyTime deadline) const;
    // Whether such a timer is armed now, for a test that also watches
    // something else that may end the wait.
    bool has_timer_due_by(SteadyTime deadline) const;
    // Blocks the calling (test) thread until a timer due exactly at
    // `deadline` is armed: a task has begun the one wait of that length
    // while other timers fall due earlier.
    void wait_for_timer_due_at(SteadyTime deadline) const;

private:
    struct Key {
        SteadyTime deadline;
        std::uint64_t sequence;
        bool operator<(const Key& other) const {
            return deadline != other.deadline ? deadline < other.deadline
                                              : sequence < other.sequence;
        }
    };

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_armed;
    SteadyTime m_steady;
    WallTime m_wall;
    std::uint64_t m_next_sequence = 0;
    std::map<Key, std::shared_ptr<detail::Completion>> m_timers;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

}  // namespace tolvenar::task
