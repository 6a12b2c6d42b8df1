// Channels between the video threads: bounded, never waiting to send, with
// a receive that waits up to a deadline on a thread clock. Their places are
// a fixed ring, so passing pictures allocates nothing. Also the blocking
// receive of the call's task channels that the plain threads need.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "task/channel.h"
#include "video/thread_clock.h"

namespace tolvenar::video {

enum class TrySend : std::uint8_t {
    Sent,
    Full,
    Closed,  // the receiver is gone
};

enum class Received : std::uint8_t {
    Item,
    TimedOut,
    Closed,  // every sender is gone and nothing is left
};

namespace detail {

template <class T>
struct ThreadChannelCore {
    ThreadChannelCore(std::size_t capacity, std::shared_ptr<ThreadClock> c)
        : ring(capacity), clock(std::move(c)), signal(std::make_shared<Signal>()) {}
    std::vector<std::optional<T>> ring;
    std::size_t first = 0;
    std::size_t count = 0;
    std::size_t senders = 1;
    bool receiver_alive = true;
    std::shared_ptr<ThreadClock> clock;
    std::shared_ptr<Signal> signal;  // its mutex guards everything here
};

}  // namespace detail

template <class T>
class ThreadReceiver;

template <class T>
class ThreadSender {
public:
    ThreadSender() = default;
    explicit ThreadSender(std::shared_ptr<detail::ThreadChannelCore<T>> core) : m_core(std::move(core)) {}
    ThreadSender(const ThreadSender& other) : m_core(other.m_core) {
        if (m_core) {
            std::lock_guard lock(m_core->signal->mutex);
            ++m_core->senders;
        }
    }
    ThreadSender(ThreadSender&& other) noexcept : m_core(std::move(other.m_core)) {}
    ThreadSender& operator=(ThreadSender other) noexcept {
        std::swap(m_core, other.m_core);
        return *this;
    }
    ~ThreadSender() { reset(); }

    // Moves `item` in only when it was sent; otherwise the caller keeps it.
    TrySend try_send(T& item) {
        if (!m_core) return TrySend::Closed;
        std::lock_guard lock(m_core->signal->mutex);
        if (!m_core->receiver_alive) return TrySend::Closed;
        if (m_core->count == m_core->ring.size()) return TrySend::Full;
        m_core->ring[(m_core->first + m_core->count) % m_core->ring.size()].emplace(std::move(item));
        ++m_core->count;
        m_core->signal->cv.notify_all();
        return TrySend::Sent;
    }
    bool full() const {
        if (!m_core) return false;
        std::lock_guard lock(m_core->signal->mutex);
        return m_core->count == m_core->ring.size();
    }
    bool closed() const {
        if (!m_core) return true;
        std::lock_guard lock(m_core->signal->mutex);
        return !m_core->receiver_alive;
    }
    // Wakes a waiting receive so that it looks at its own flags again.
    void wake_receiver() {
        if (m_core) m_core->signal->notify();
    }
    void reset() {
        if (!m_core) return;
        {
            std::lock_guard lock(m_core->signal->mutex);
            --m_core->senders;
            m_core->signal->cv.notify_all();
        }
        m_core.reset();
    }

private:
    std::shared_ptr<detail::ThreadChannelCore<T>> m_core;
};

template <class T>
class ThreadReceiver {
public:
    ThreadReceiver() = default;
    explicit ThreadReceiver(std::shared_ptr<detail::ThreadChannelCore<T>> core) : m_core(std::move(core)) {}
    ThreadReceiver(ThreadReceiver&&) noexcept = default;
    ThreadReceiver& operator=(ThreadReceiver&& other) noexcept {
        if (this != &other) {
            reset();
            m_core = std::move(other.m_core);
        }
        return *this;
    }
    ~ThreadReceiver() { reset(); }

    std::optional<T> try_recv() {
        if (!m_core) return std::nullopt;
        std::lock_guard lock(m_core->signal->mutex);
        return take_locked();
    }

    // Waits until an item comes, every sender is gone, or the deadline passes.
    Received recv_until(SteadyTime deadline, std::optional<T>& out) {
        if (!m_core) return Received::Closed;
        std::unique_lock lock(m_core->signal->mutex);
        wait_on(*m_core->clock, m_core->signal, lock, deadline,
                [&] { return m_core->count > 0 || m_core->senders == 0; });
        if (m_core->count > 0) {
            out = take_locked();
            return Received::Item;
        }
        return m_core->senders == 0 ? Received::Closed : Received::TimedOut;
    }

    std::size_t size() const {
        if (!m_core) return 0;
        std::lock_guard lock(m_core->signal->mutex);
        return m_core->count;
    }
    void reset() {
        if (!m_core) return;
        {
            std::lock_guard lock(m_core->signal->mutex);
            m_core->receiver_alive = false;
            for (auto& slot : m_core->ring) slot.reset();
            m_core->count = 0;
        }
        m_core.reset();
    }

private:
    std::optional<T> take_locked() {
        if (m_core->count == 0) return std::nullopt;
        std::optional<T> item = std::move(m_core->ring[m_core->first]);
        m_core->ring[m_core->first].reset();
        m_core->first = (m_core->first + 1) % m_core->ring.size();
        --m_core->count;
        return item;
    }
    std::shared_ptr<detail::ThreadChannelCore<T>> m_core;
};

template <class T>
std::pair<ThreadSender<T>, ThreadReceiver<T>> make_thread_channel(std::size_t capacity,
                                                                   std::shared_ptr<ThreadClock> clock) {
    auto core = std::make_shared<detail::ThreadChannelCore<T>>(capacity == 0 ? 1 : capacity, std::move(clock));
    return {ThreadSender<T>(core), ThreadReceiver<T>(core)};
}

// The call's task channels from a plain thread: waits for the next item
// until the deadline (on `clock`), or returns Closed once the channel is
// closed and empty. Nothing spins; the wait rides on the channel's own wake.
template <class T>
Received recv_blocking(task::Receiver<T>& receiver, ThreadClock& clock, SteadyTime deadline, std::optional<T>& out);

// ---- implementation ----

namespace detail {

// Stands in the channel's reader slot as a task's wait would, and rings a
// thread's signal instead of resuming a coroutine.
class SignalCompletion final : public task::detail::Completion {
public:
    explicit SignalCompletion(std::shared_ptr<Signal> signal) : m_signal(std::move(signal)) {}
    void resume(std::error_code, std::shared_ptr<void>) override { m_signal->notify(); }

private:
    std::shared_ptr<Signal> m_signal;
};

}  // namespace detail

template <class T>
Received recv_blocking(task::Receiver<T>& receiver, ThreadClock& clock, SteadyTime deadline, std::optional<T>& out) {
    const auto& core = receiver.core();
    if (!core) return Received::Closed;
    auto signal = std::make_shared<Signal>();
    std::unique_lock wait_lock(signal->mutex);
    for (;;) {
        auto got = receiver.try_recv();
        if (got) {
            out.emplace(got.release_value());
            return Received::Item;
        }
        if (got.error() == task::RecvError::Closed) return Received::Closed;
        if (clock.now() >= deadline) return Received::TimedOut;
        {
            // Enlist under the channel's lock, looking once more, so that a
            // send between the try above and the wait below still wakes us.
            std::lock_guard channel_lock(core->mutex);
            if (core->ready_for_receiver()) continue;
            core->reader = std::make_shared<detail::SignalCompletion>(signal);
        }
        clock.wait_until(signal, wait_lock, deadline);
    }
}

}  // namespace tolvenar::video
