// Time for the video threads, which are plain threads: the current instant
// and a wait on a signal with a deadline. The manual clock lets tests move
// time and learn when a thread has reached its wait, so no test sleeps.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "task/clock.h"

namespace tolvenar::video {

using task::Duration;
using task::SteadyTime;

// What a thread waits on. Shared, so that a clock that notifies it never
// outlives it.
struct Signal {
    std::mutex mutex;
    std::condition_variable cv;

    // Wakes whoever waits; taking the lock first means a waiter between its
    // check and its wait cannot miss it.
    void notify() {
        std::lock_guard lock(mutex);
        cv.notify_all();
    }
};

class ThreadClock {
public:
    virtual ~ThreadClock() = default;
    virtual SteadyTime now() const = 0;
    // With `lock` held on signal->mutex: returns when notified, when the
    // deadline has come (on this clock), or spuriously; callers loop on
    // their condition and now().
    virtual void wait_until(const std::shared_ptr<Signal>& signal, std::unique_lock<std::mutex>& lock,
                            SteadyTime deadline) = 0;
};

// The system's steady clock.
std::shared_ptr<ThreadClock> real_thread_clock();

class ManualThreadClock final : public ThreadClock {
public:
    SteadyTime now() const override;
    void wait_until(const std::shared_ptr<Signal>& signal, std::unique_lock<std::mutex>& lock,
                    SteadyTime deadline) override;

    // Moves time on and wakes every waiting thread to look at it.
    void advance(Duration by);
    // Blocks the calling test until at least `count` threads wait on this
    // clock with a deadline still ahead.
    void wait_for_waiters(std::size_t count) const;
    std::size_t waiters() const;

private:
    struct Waiter {
        std::shared_ptr<Signal> signal;
        SteadyTime deadline;
    };
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    SteadyTime m_now = SteadyTime(std::chrono::hours(24 * 365));
    std::vector<Waiter*> m_waiters;
};

// Waits until pred() holds (checked under the lock) or the deadline passes;
// returns pred().
template <class Pred>
bool wait_on(ThreadClock& clock, const std::shared_ptr<Signal>& signal, std::unique_lock<std::mutex>& lock,
             SteadyTime deadline, Pred pred) {
    while (!pred()) {
        if (clock.now() >= deadline) return false;
        clock.wait_until(signal, lock, deadline);
    }
    return true;
}

}  // namespace tolvenar::video
