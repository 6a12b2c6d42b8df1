// Small synchronisation cells of the task runtime: one-shot channels, a
// watch cell (latest value plus change notification), counting semaphores
// whose permits are taken without waiting or awaited, and a notification
// that keeps one pending signal. All are thread-safe; waits are cancellable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "result/result.h"
#include "task/channel.h"
#include "task/waiter.h"

namespace tolvenar::task {

template <class T>
class OneShotSender;
template <class T>
class OneShotReceiver;

namespace detail {
template <class T>
struct OneShotCore {
    std::mutex mutex;
    std::optional<T> value;
    bool sender_alive = true;
    bool receiver_alive = true;
    std::shared_ptr<Completion> reader;
};
}  // namespace detail

// Sends exactly one value. Move-only.
template <class T>
class OneShotSender {
public:
    OneShotSender() = default;
    OneShotSender(OneShotSender&&) noexcept = default;
    OneShotSender& operator=(OneShotSender&& other) noexcept {
        if (this != &other) {
            reset();
            m_core = std::move(other.m_core);
        }
        return *this;
    }
    ~OneShotSender() { reset(); }

    // Hands the value over; false (value dropped) when the receiver is gone.
    bool send(T value) {
        if (!m_core) return false;
        std::shared_ptr<detail::Completion> reader;
        bool delivered = false;
        {
            std::lock_guard lock(m_core->mutex);
            if (m_core->receiver_alive) {
                m_core->value.emplace(std::move(value));
                delivered = true;
            }
            m_core->sender_alive = false;
            reader = std::move(m_core->reader);
        }
        m_core.reset();
        detail::wake(std::move(reader));
        return delivered;
    }
    // True once the receiver is gone.
    bool is_closed() const {
        if (!m_core) return true;
        std::lock_guard lock(m_core->mutex);
        return !m_core->receiver_alive;
    }
    // Gives up without sending; the receiver gets nullopt.
    void reset() {
        if (!m_core) return;
        std::shared_ptr<detail::Completion> reader;
        {
            std::lock_guard lock(m_core->mutex);
            m_core->sender_alive = false;
            reader = std::move(m_core->reader);
        }
        m_core.reset();
        detail::wake(std::move(reader));
    }

private:
    template <class U>
    friend std::pair<OneShotSender<U>, OneShotReceiver<U>> make_oneshot();
    explicit OneShotSender(std::shared_ptr<detail::OneShotCore<T>> core) : m_core(std::move(core)) {}
    std::shared_ptr<detail::OneShotCore<T>> m_core;
};

// Receives the one value. Move-only.
template <class T>
class OneShotReceiver {
public:
    OneShotReceiver() = default;
    OneShotReceiver(OneShotReceiver&&) noexcept = default;
    OneShotReceiver& operator=(OneShotReceiver&& other) noexcept {
        if (this != &other) {
            reset();
            m_core = std::move(other.m_core);
        }
        return *this;
    }
    ~OneShotReceiver() { reset(); }

    // The value; nullopt when the sender went away without sending.
    asio::awaitable<std::optional<T>> recv() {
        auto core = m_core;
        if (!core) co_return std::nullopt;
        for (;;) {
            {
                std::lock_guard lock(core->mutex);
                if (core->value) {
                    std::optional<T> value = std::move(core->value);
                    core->value.reset();
                    co_return value;
                }
                if (!core->sender_alive) co_return std::nullopt;
            }
            auto enlist = [&](std::shared_ptr<detail::Completion> completion) {
                std::lock_guard lock(core->mutex);
                if (core->value || !core->sender_alive)
                    completion->fire({});
                else
                    core->reader = std::move(completion);
            };
            auto on_cancel = detail::abort_on_cancel();
            co_await detail::suspend(enlist, on_cancel);
            co_await detail::checkpoint();
        }
    }
    // The value without waiting, or Empty (not yet sent) / Closed.
    Result<T, RecvError> try_recv() {
        if (!m_core) return fail(RecvError::Closed);
        std::lock_guard lock(m_core->mutex);
        if (m_core->value) {
            T value = std::move(*m_core->value);
            m_core->value.reset();
            m_core->sender_alive = false;
            return value;
        }
        return fail(m_core->sender_alive ? RecvError::Empty : RecvError::Closed);
    }
    // Drops this end; a later send fails.
    void reset() {
        if (!m_core) return;
        std::optional<T> dropped;
        {
            std::lock_guard lock(m_core->mutex);
            m_core->receiver_alive = false;
            dropped.swap(m_core->value);
        }
        m_core.reset();
    }

private:
    template <class U>
    friend std::pair<OneShotSender<U>, OneShotReceiver<U>> make_oneshot();
    explicit OneShotReceiver(std::shared_ptr<detail::OneShotCore<T>> core) : m_core(std::move(core)) {}
    std::shared_ptr<detail::OneShotCore<T>> m_core;
};

// A channel for exactly one value.
template <class T>
std::pair<OneShotSender<T>, OneShotReceiver<T>> make_oneshot() {
    auto core = std::make_shared<detail::OneShotCore<T>>();
    return {OneShotSender<T>(core), OneShotReceiver<T>(core)};
}

template <class T>
class WatchSender;
template <class T>
class WatchReceiver;

namespace detail {
template <class T>
struct WatchCore {
    explicit WatchCore(T initial) : value(std::move(initial)) {}
    std::mutex mutex;
    T value;
    std::uint64_t version = 0;
    bool sender_alive = true;
    std::vector<std::shared_ptr<Completion>> waiters;
};
}  // namespace detail

// Writes the watched value. Move-only; one writer.
template <class T>
class WatchSender {
public:
    WatchSender() = default;
    WatchSender(WatchSender&&) noexcept = default;
    WatchSender& operator=(WatchSender&& other) noexcept {
        if (this != &other) {
            reset();
            m_core = std::move(other.m_core);
        }
        return *this;
    }
    ~WatchSender() { reset(); }

    // Replaces the value and wakes every waiting receiver.
    void set(T value) {
        if (!m_core) return;
        std::vector<std::shared_ptr<detail::Completion>> waiters;
        {
            std::lock_guard lock(m_core->mutex);
            std::swap(m_core->value, value);
            ++m_core->version;
            waiters.swap(m_core->waiters);
        }
        for (auto& w : waiters) w->fire({});
    }
    // A copy of the current value.
    T get() const {
        std::lock_guard lock(m_core->mutex);
        return m_core->value;
    }
    // A new receiver that has seen the current value.
    WatchReceiver<T> subscribe() const;
    // Stops the cell; receivers' changed() returns false once they saw the last value.
    void reset() {
        if (!m_core) return;
        std::vector<std::shared_ptr<detail::Completion>> waiters;
        {
            std::lock_guard lock(m_core->mutex);
            m_core->sender_alive = false;
            waiters.swap(m_core->waiters);
        }
        m_core.reset();
        for (auto& w : waiters) w->fire({});
    }

private:
    template <class U>
    friend std::pair<WatchSender<U>, WatchReceiver<U>> make_watch(U);
    explicit WatchSender(std::shared_ptr<detail::WatchCore<T>> core) : m_core(std::move(core)) {}
    std::shared_ptr<detail::WatchCore<T>> m_core;
};

// Reads the watched value and waits for changes. Copyable; each copy keeps
// its own mark of the last version it saw.
template <class T>
class WatchReceiver {
public:
    WatchReceiver() = default;

    // A copy of the current value, marked as seen.
    T get() {
        std::lock_guard lock(m_core->mutex);
        m_seen = m_core->version;
        return m_core->value;
    }
    // Waits until a value newer than the last seen one is set (true), or the
    // sender is gone with nothing new (false). Does not mark it seen.
    asio::awaitable<bool> changed() {
        auto core = m_core;
        const std::uint64_t seen = m_seen;
        for (;;) {
            {
                std::lock_guard lock(core->mutex);
                if (core->version != seen) co_return true;
                if (!core->sender_alive) co_return false;
            }
            auto enlist = [&](std::shared_ptr<detail::Completion> completion) {
                std::lock_guard lock(core->mutex);
                if (core->version != seen || !core->sender_alive)
                    completion->fire({});
                else
                    core->waiters.push_back(std::move(completion));
            };
            auto on_cancel = detail::abort_on_cancel();
            co_await detail::suspend(enlist, on_cancel);
        }
    }

private:
    friend class WatchSender<T>;
    template <class U>
    friend std::pair<WatchSender<U>, WatchReceiver<U>> make_watch(U);
    WatchReceiver(std::shared_ptr<detail::WatchCore<T>> core, std::uint64_t seen)
        : m_core(std::move(core)), m_seen(seen) {}
    std::shared_ptr<detail::WatchCore<T>> m_core;
    std::uint64_t m_seen = 0;
};

template <class T>
WatchReceiver<T> WatchSender<T>::subscribe() const {
    std::lock_guard lock(m_core->mutex);
    return WatchReceiver<T>(m_core, m_core->version);
}

// A watch cell holding `initial`.
template <class T>
std::pair<WatchSender<T>, WatchReceiver<T>> make_watch(T initial) {
    auto core = std::make_shared<detail::WatchCore<T>>(std::move(initial));
    return {WatchSender<T>(core), WatchReceiver<T>(core, 0)};
}

namespace detail {
struct SemaphoreCore;
}

// One taken permit; returned to its semaphore when destroyed. Move-only.
class Permit {
public:
    Permit() = default;
    Permit(Permit&& other) noexcept : m_core(std::move(other.m_core)) {}
    Permit& operator=(Permit&& other) noexcept;
    ~Permit() { release(); }
    // Returns the permit now.
    void release();
    explicit operator bool() const { return m_core != nullptr; }

private:
    friend class Semaphore;
    explicit Permit(std::shared_ptr<detail::SemaphoreCore> core) : m_core(std::move(core)) {}
    std::shared_ptr<detail::SemaphoreCore> m_core;
};

// A counting semaphore; copies share the same permits. Waiting acquirers
// are served in order, and a returned permit goes straight to the first.
class Semaphore {
public:
    explicit Semaphore(std::size_t permits);
    // A permit if one is free now; never waits (busy limits refuse at once).
    std::optional<Permit> try_acquire();
    // Waits for a permit.
    asio::awaitable<Permit> acquire();
    // Permits free now.
    std::size_t available() const;

private:
    std::shared_ptr<detail::SemaphoreCore> m_core;
};

// A notification: notify_one wakes one waiter, or, with nobody waiting,
// keeps one pending signal for the next wait. Copies share the cell.
class Notify {
public:
    Notify();
    void notify_one();
    // Completes at the next (or the pending) signal.
    asio::awaitable<void> notified();

private:
    struct Core;
    std::shared_ptr<Core> m_core;
};

}  // namespace tolvenar::task
