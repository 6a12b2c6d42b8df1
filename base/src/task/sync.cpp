/*
 * Implements the semaphore and the notification, which share one pattern: a mutex guards a count
 * or flag together with a queue of waiting completions. An awaiting call hands detail::suspend an
 * enlist step, which either takes what is available at once or joins the queue. A waker and a
 * cancellation may meet at the same waiter, and claim() decides which of them resumes it.
 */
#include "task/sync.h"

namespace tolvenar::task {

namespace detail {

struct SemaphoreCore {
    struct Waiter {
        std::shared_ptr<Completion> completion;
        bool granted = false;
    };
    std::mutex mutex;
    std::size_t available = 0;
    std::deque<std::shared_ptr<Waiter>> waiters;

    void give_back() {
        std::shared_ptr<Completion> wake;
        {
            std::lock_guard lock(mutex);
            // Waiters whose claim() fails are dropped and the next is tried. If the first of two
            // fails, the second gets the permit and `available` stays unchanged; it grows only
            // when no waiter takes the permit.
            while (!waiters.empty()) {
                auto waiter = std::move(waiters.front());
                waiters.pop_front();
                if (waiter->completion->claim()) {
                    waiter->granted = true;
                    wake = waiter->completion;
                    break;
                }
            }
            if (!wake) ++available;
        }
        // Resumed after the mutex is released, so the woken code can use the semaphore again.
        if (wake) wake->resume({});
    }
};

}  // namespace detail

Permit& Permit::operator=(Permit&& other) noexcept {
    if (this != &other) {
        release();
        m_core = std::move(other.m_core);
    }
    return *this;
}

void Permit::release() {
    if (!m_core) return;
    m_core->give_back();
    // Emptying the handle makes a second release() do nothing, so a permit is returned only once.
    m_core.reset();
}

Semaphore::Semaphore(std::size_t permits) : m_core(std::make_shared<detail::SemaphoreCore>()) {
    m_core->available = permits;
}

std::optional<Permit> Semaphore::try_acquire() {
    std::lock_guard lock(m_core->mutex);
    if (m_core->available == 0) return std::nullopt;
    --m_core->available;
    return Permit(m_core);
}

asio::awaitable<Permit> Semaphore::acquire() {
    // The coroutine's own reference keeps the core alive if the Semaphore is destroyed during the
    // wait.
    auto core = m_core;
    auto waiter = std::make_shared<detail::SemaphoreCore::Waiter>();
    auto enlist = [&](std::shared_ptr<detail::Completion> completion) {
        std::lock_guard lock(core->mutex);
        waiter->completion = completion;
        // The empty-queue test stops a newcomer from overtaking those already waiting. Checking
        // and queuing under one lock means a permit given back in between cannot be missed.
        if (core->available > 0 && core->waiters.empty()) {
            --core->available;
            waiter->granted = true;
            completion->fire({});
            return;
        }
        core->waiters.push_back(waiter);
    };
    auto on_cancel = [weak_core = std::weak_ptr(core), weak_waiter = std::weak_ptr(waiter)](
        const std::shared_ptr<detail::Completion>& c) {
        // A failed claim means the wait was already settled, so the cancellation must leave it
        // alone.
        if (!c->claim()) return;
        auto core = weak_core.lock();
        auto waiter = weak_waiter.lock();
        if (core && waiter) {
            std::lock_guard lock(core->mutex);
            std::erase(core->waiters, waiter);
        }
        c->resume(asio::error::operation_aborted);
    };
    co_await detail::suspend(enlist, on_cancel);
    // Only a granted wait resumes without an error.
    co_return Permit(core);
}

std::size_t Semaphore::available() const {
    std::lock_guard lock(m_core->mutex);
    return m_core->available;
}

struct Notify::Core {
    std::mutex mutex;
    bool pending = false;
    std::deque<std::shared_ptr<detail::Completion>> waiters;
};

Notify::Notify() : m_core(std::make_shared<Core>()) {}

void Notify::notify_one() {
    std::shared_ptr<detail::Completion> wake;
    {
        std::lock_guard lock(m_core->mutex);
        while (!m_core->waiters.empty()) {
            auto waiter = std::move(m_core->waiters.front());
            m_core->waiters.pop_front();
            if (waiter->claim()) {
                wake = std::move(waiter);
                break;
            }
        }
        // A flag, not a count: three calls with nobody waiting let just one later notified()
        // through.
        if (!wake) m_core->pending = true;
    }
    if (wake) wake->resume({});
}

asio::awaitable<void> Notify::notified() {
    auto core = m_core;
    auto enlist = [&](std::shared_ptr<detail::Completion> completion) {
        std::lock_guard lock(core->mutex);
        if (core->pending) {
            core->pending = false;
            completion->fire({});
            return;
        }
        core->waiters.push_back(std::move(completion));
    };
    // This handler is not given the core, so it cannot take a cancelled entry out of the queue;
    // notify_one discards such entries when their claim() fails.
    auto on_cancel = detail::abort_on_cancel();
    co_await detail::suspend(enlist, on_cancel);
}

}  // namespace tolvenar::task
