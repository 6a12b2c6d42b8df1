// Helpers for the runtime's tests: a flag a test thread can wait on, and a
// probe whose destruction shows that a task's coroutine frame is gone.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "task/clock.h"
#include "task/runtime.h"

namespace tolvenar::task::testing {

// A one-way flag: set() once, wait() blocks until it is set.
class Flag {
public:
    void set() {
        std::lock_guard lock(m_mutex);
        m_set = true;
        m_changed.notify_all();
    }
    void wait() {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_set; });
    }
    // False when `limit` passes first: a guard against a hang, not a timing.
    template <class Rep, class Period>
    bool wait_for(std::chrono::duration<Rep, Period> limit) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, limit, [&] { return m_set; });
    }
    bool is_set() {
        std::lock_guard lock(m_mutex);
        return m_set;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_set = false;
};

// Lives in a task's frame; sets `destroyed` when the frame goes.
struct Probe {
    explicit Probe(std::shared_ptr<Flag> flag) : destroyed(std::move(flag)) {}
    Probe(const Probe&) = delete;
    Probe& operator=(const Probe&) = delete;
    ~Probe() { destroyed->set(); }
    std::shared_ptr<Flag> destroyed;
};

// Options for a test runtime of `workers` threads, on `clock` when given.
inline RuntimeOptions options(std::size_t workers, std::shared_ptr<ManualClock> clock = nullptr) {
    RuntimeOptions result;
    result.worker_threads = workers;
    result.steady_clock = clock;
    result.wall_clock = clock;
    return result;
}

}  // namespace tolvenar::task::testing
