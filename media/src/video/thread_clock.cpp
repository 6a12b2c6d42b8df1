/*
 * Implements the steady clock and a manual one that moves only through advance(). A wait on the
 * manual clock registers itself, sleeps on the caller's signal and leaves the list on waking.
 * advance() moves the time and notifies the signals of the registered waits, whose callers then
 * check the time again.
 */
#include "video/thread_clock.h"

#include <algorithm>

namespace tolvenar::video {

namespace {

class RealThreadClock final : public ThreadClock {
public:
    SteadyTime now() const override { return std::chrono::steady_clock::now(); }
    void wait_until(const std::shared_ptr<Signal>& signal, std::unique_lock<std::mutex>& lock,
                    SteadyTime deadline) override {
        signal->cv.wait_until(lock, deadline);
    }
};

}  // namespace

std::shared_ptr<ThreadClock> real_thread_clock() {
    static const auto clock = std::make_shared<RealThreadClock>();
    return clock;
}

SteadyTime ManualThreadClock::now() const {
    std::lock_guard lock(m_mutex);
    return m_now;
}

void ManualThreadClock::wait_until(const std::shared_ptr<Signal>& signal, std::unique_lock<std::mutex>& lock,
                                   SteadyTime deadline) {
    // Lives on this stack frame; the list holds only its address, so it must be erased before
    // returning.
    Waiter waiter{signal, deadline};
    {
        std::lock_guard guard(m_mutex);
        // A deadline already reached must not sleep, since no later advance may come to wake it.
        if (m_now >= deadline) return;
        m_waiters.push_back(&waiter);
        m_changed.notify_all();
    }
    // The caller holds the signal's lock from its check until this wait
    // releases it, so an advance in between blocks in notify() until then.
    signal->cv.wait(lock);
    std::lock_guard guard(m_mutex);
    std::erase(m_waiters, &waiter);
    m_changed.notify_all();
}

void ManualThreadClock::advance(Duration by) {
    std::vector<std::shared_ptr<Signal>> wake;
    {
        std::lock_guard guard(m_mutex);
        m_now += by;
        for (const Waiter* w : m_waiters) wake.push_back(w->signal);
        m_changed.notify_all();
    }
    // Done after m_mutex is released: a waking thread holds its signal's lock while taking
    // m_mutex, so notifying under m_mutex could deadlock.
    for (const auto& signal : wake) signal->notify();
}

std::size_t ManualThreadClock::waiters() const {
    std::lock_guard guard(m_mutex);
    // A thread whose deadline has passed may not have left the list yet, so it is not counted.
    return static_cast<std::size_t>(
        std::count_if(m_waiters.begin(), m_waiters.end(), [&](const Waiter* w) { return w->deadline > m_now; }));
}

void ManualThreadClock::wait_for_waiters(std::size_t count) const {
    std::unique_lock guard(m_mutex);
    m_changed.wait(guard, [&] {
        return static_cast<std::size_t>(std::count_if(m_waiters.begin(), m_waiters.end(), [&](const Waiter* w) {
                   return w->deadline > m_now;
               })) >= count;
    });
}

}  // namespace tolvenar::video
