// Multi-producer, single-consumer channels of the task runtime: bounded ones
// with a waiting send and a try-send, and an unbounded variant. Every end is
// usable from plain threads too (try_send and try_recv never wait), so the
// audio or GUI thread can feed or drain a channel. The channel closes for
// the receiver when every Sender is gone (it still drains what is queued),
// and for senders when the Receiver is closed or gone.
#pragma once

#include <cstddef>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <utility>
#include <variant>
#include <vector>

#include "result/result.h"
#include "task/waiter.h"

namespace tolvenar::task {

// Why a send did not queue its item.
enum class SendError : std::uint8_t {
    Full,    // a bounded channel holds `capacity` items (try_send only)
    Closed,  // the receiver is closed or gone
};

// Why try_recv returned nothing.
enum class RecvError : std::uint8_t {
    Empty,   // nothing queued now; senders remain
    Closed,  // closed and empty: nothing will ever arrive
};

// A refused send gives its item back, so the caller can still act on it
// (close a connection it carried, say).
template <class T>
struct SendRefused {
    SendError error;
    T item;
};

template <class T>
class Sender;
template <class T>
class Receiver;

namespace detail {

template <class T>
struct ChannelCore {
    struct SendWaiter {
        std::optional<T> item;
        bool delivered = false;
        std::shared_ptr<Completion> completion;
    };

    explicit ChannelCore(std::size_t c) : capacity(c) {}

    bool closed_for_receiver() const { return receiver_closed || senders == 0; }
    bool ready_for_receiver() const { return !items.empty() || closed_for_receiver(); }

    // Moves waiting senders' items into freed places. Returns whom to resume.
    std::vector<std::shared_ptr<Completion>> admit_waiters() {
        std::vector<std::shared_ptr<Completion>> wake;
        while (!send_waiters.empty() && items.size() < capacity) {
            auto waiter = std::move(send_waiters.front());
            send_waiters.pop_front();
            if (!waiter->completion->claim()) continue;
            items.push_back(std::move(*waiter->item));
            waiter->item.reset();
            waiter->delivered = true;
            wake.push_back(waiter->completion);
        }
        return wake;
    }

    std::vector<std::shared_ptr<Completion>> close_for_senders() {
        receiver_closed = true;
        std::vector<std::shared_ptr<Completion>> wake;
        for (auto& waiter : send_waiters)
            if (waiter->completion->claim()) wake.push_back(waiter->completion);
        send_waiters.clear();
        return wake;
    }

    std::mutex mutex;
    const std::size_t capacity;
    std::deque<T> items;
    std::deque<std::shared_ptr<SendWaiter>> send_waiters;
    std::shared_ptr<Completion> reader;  // the receiver's wait, if any
    std::size_t senders = 1;
    bool receiver_closed = false;
};

inline void resume_all(const std::vector<std::shared_ptr<Completion>>& completions) {
    for (const auto& c : completions) c->resume({});
}

inline void wake(std::shared_ptr<Completion> completion) {
    if (completion) completion->fire({});
}

template <class T>
std::optional<T> take_locked(ChannelCore<T>& core, std::unique_lock<std::mutex>& lock) {
    if (core.items.empty()) return std::nullopt;
    std::optional<T> item(std::move(core.items.front()));
    core.items.pop_front();
    auto admitted = core.admit_waiters();
    lock.unlock();
    resume_all(admitted);
    return item;
}

bool pick_second_first();

}  // namespace detail

// One producing end; copy it for more producers. Thread-safe.
template <class T>
class Sender {
public:
    Sender() = default;
    Sender(const Sender& other) : m_core(other.m_core) {
        if (m_core) {
            std::lock_guard lock(m_core->mutex);
            ++m_core->senders;
        }
    }
    Sender(Sender&& other) noexcept : m_core(std::move(other.m_core)) {}
    Sender& operator=(Sender other) noexcept {
        std::swap(m_core, other.m_core);
        return *this;
    }
    ~Sender() { reset(); }

    // Queues the item, waiting while a bounded channel is full. Fails only
    // with Closed, giving the item back. Cancelling the wait drops the item.
    asio::awaitable<Result<void, SendRefused<T>>> send(T item);

    // Queues the item without waiting: Full or Closed give it back.
    Result<void, SendRefused<T>> try_send(T item);

    // True once the receiver is closed or gone.
    bool is_closed() const;
    // True when try_send would queue an item now: open and, if bounded,
    // short of its capacity. Another producer may take the place first.
    bool has_room() const;
    // Drops this end now; the channel closes when the last one goes.
    void reset();

private:
    template <class U>
    friend std::pair<Sender<U>, Receiver<U>> make_channel(std::size_t);
    template <class U>
    friend std::pair<Sender<U>, Receiver<U>> make_unbounded_channel();
    explicit Sender(std::shared_ptr<detail::ChannelCore<T>> core) : m_core(std::move(core)) {}
    std::shared_ptr<detail::ChannelCore<T>> m_core;
};

// The single consuming end. Move-only; use it from one task or thread at a time.
template <class T>
class Receiver {
public:
    Receiver() = default;
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
        if (this != &other) {
            reset();
            m_core = std::move(other.m_core);
        }
        return *this;
    }
    ~Receiver() { reset(); }

    // The next item; nullopt once the channel is closed and empty.
    asio::awaitable<std::optional<T>> recv();
    // The next item without waiting, or Empty / Closed.
    Result<T, RecvError> try_recv();
    // Refuses further sends; queued items can still be received.
    void close();
    // Drops this end and every queued item; senders see Closed.
    void reset();
    // Items queued now.
    std::size_t size() const;

private:
    template <class U>
    friend std::pair<Sender<U>, Receiver<U>> make_channel(std::size_t);
    template <class U>
    friend std::pair<Sender<U>, Receiver<U>> make_unbounded_channel();
    explicit Receiver(std::shared_ptr<detail::ChannelCore<T>> core) : m_core(std::move(core)) {}
    std::shared_ptr<detail::ChannelCore<T>> m_core;

public:
    // For recv_either: the state behind this end.
    const std::shared_ptr<detail::ChannelCore<T>>& core() const { return m_core; }
};

// A bounded channel of `capacity` (at least 1) places.
template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::size_t capacity) {
    if (capacity == 0) fatal("make_channel: capacity 0");
    auto core = std::make_shared<detail::ChannelCore<T>>(capacity);
    return {Sender<T>(core), Receiver<T>(core)};
}

// A channel without bound: send never waits and try_send is never Full.
template <class T>
std::pair<Sender<T>, Receiver<T>> make_unbounded_channel() {
    auto core = std::make_shared<detail::ChannelCore<T>>(std::numeric_limits<std::size_t>::max());
    return {Sender<T>(core), Receiver<T>(core)};
}

// Which channel recv_either looks at first when both hold items.
enum class Pick : std::uint8_t {
    InOrder,  // the first one always (it can starve the second)
    Random,   // either, at random, so neither starves
};

// The next item of either channel: index 0 from `first`, 1 from `second`.
// A closed and empty channel is skipped; nullopt once both are.
template <class A, class B>
asio::awaitable<std::optional<std::variant<A, B>>> recv_either(Receiver<A>& first, Receiver<B>& second,
                                                               Pick pick = Pick::Random);

// ---- implementation ----

template <class T>
asio::awaitable<Result<void, SendRefused<T>>> Sender<T>::send(T item) {
    if (!m_core) co_return fail(SendRefused<T>{SendError::Closed, std::move(item)});
    auto core = m_core;
    auto waiter = std::make_shared<typename detail::ChannelCore<T>::SendWaiter>();
    {
        std::unique_lock lock(core->mutex);
        if (core->receiver_closed) co_return fail(SendRefused<T>{SendError::Closed, std::move(item)});
        if (core->items.size() < core->capacity) {
            core->items.push_back(std::move(item));
            auto reader = std::move(core->reader);
            lock.unlock();
            detail::wake(std::move(reader));
            co_return Result<void, SendRefused<T>>{};
        }
        waiter->item.emplace(std::move(item));
    }
    std::weak_ptr<detail::ChannelCore<T>> weak_core = core;
    auto enlist = [&](std::shared_ptr<detail::Completion> completion) {
        std::unique_lock lock(core->mutex);
        waiter->completion = completion;
        if (core->receiver_closed) {
            completion->fire({});
            return;
        }
        if (core->items.size() < core->capacity && core->send_waiters.empty()) {
            core->items.push_back(std::move(*waiter->item));
            waiter->item.reset();
            waiter->delivered = true;
            auto reader = std::move(core->reader);
            lock.unlock();
            completion->fire({});
            detail::wake(std::move(reader));
            return;
        }
        core->send_waiters.push_back(waiter);
    };
    auto on_cancel = [weak_core, weak_waiter = std::weak_ptr(waiter)](const std::shared_ptr<detail::Completion>& c) {
        if (!c->claim()) return;
        auto core = weak_core.lock();
        auto waiter = weak_waiter.lock();
        if (core && waiter) {
            std::lock_guard lock(core->mutex);
            std::erase(core->send_waiters, waiter);
        }
        c->resume(asio::error::operation_aborted);
    };
    co_await detail::suspend(enlist, on_cancel);
    if (waiter->delivered) co_return Result<void, SendRefused<T>>{};
    co_return fail(SendRefused<T>{SendError::Closed, std::move(*waiter->item)});
}

template <class T>
Result<void, SendRefused<T>> Sender<T>::try_send(T item) {
    if (!m_core) return fail(SendRefused<T>{SendError::Closed, std::move(item)});
    std::unique_lock lock(m_core->mutex);
    if (m_core->receiver_closed) return fail(SendRefused<T>{SendError::Closed, std::move(item)});
    if (m_core->items.size() >= m_core->capacity)
        return fail(SendRefused<T>{SendError::Full, std::move(item)});
    m_core->items.push_back(std::move(item));
    auto reader = std::move(m_core->reader);
    lock.unlock();
    detail::wake(std::move(reader));
    return {};
}

template <class T>
bool Sender<T>::is_closed() const {
    if (!m_core) return true;
    std::lock_guard lock(m_core->mutex);
    return m_core->receiver_closed;
}

template <class T>
bool Sender<T>::has_room() const {
    if (!m_core) return false;
    std::lock_guard lock(m_core->mutex);
    return !m_core->receiver_closed && m_core->items.size() < m_core->capacity;
}

template <class T>
void Sender<T>::reset() {
    if (!m_core) return;
    std::shared_ptr<detail::Completion> reader;
    {
        std::lock_guard lock(m_core->mutex);
        if (--m_core->senders == 0) reader = std::move(m_core->reader);
    }
    detail::wake(std::move(reader));
    m_core.reset();
}

template <class T>
asio::awaitable<std::optional<T>> Receiver<T>::recv() {
    if (!m_core) co_return std::nullopt;
    auto core = m_core;
    for (;;) {
        {
            std::unique_lock lock(core->mutex);
            if (auto item = detail::take_locked(*core, lock)) co_return item;
            if (core->closed_for_receiver()) co_return std::nullopt;
        }
        auto enlist = [&](std::shared_ptr<detail::Completion> completion) {
            std::lock_guard lock(core->mutex);
            if (core->ready_for_receiver())
                completion->fire({});
            else
                core->reader = std::move(completion);
        };
        auto on_cancel = detail::abort_on_cancel();
        co_await detail::suspend(enlist, on_cancel);
        co_await detail::checkpoint();
    }
}

template <class T>
Result<T, RecvError> Receiver<T>::try_recv() {
    if (!m_core) return fail(RecvError::Closed);
    std::unique_lock lock(m_core->mutex);
    if (auto item = detail::take_locked(*m_core, lock)) return std::move(*item);
    if (m_core->closed_for_receiver()) return fail(RecvError::Closed);
    return fail(RecvError::Empty);
}

template <class T>
void Receiver<T>::close() {
    if (!m_core) return;
    std::unique_lock lock(m_core->mutex);
    auto wake = m_core->close_for_senders();
    lock.unlock();
    detail::resume_all(wake);
}

template <class T>
void Receiver<T>::reset() {
    if (!m_core) return;
    std::deque<T> dropped;
    {
        std::unique_lock lock(m_core->mutex);
        auto wake = m_core->close_for_senders();
        dropped.swap(m_core->items);
        lock.unlock();
        detail::resume_all(wake);
    }
    m_core.reset();
}

template <class T>
std::size_t Receiver<T>::size() const {
    if (!m_core) return 0;
    std::lock_guard lock(m_core->mutex);
    return m_core->items.size();
}

template <class A, class B>
asio::awaitable<std::optional<std::variant<A, B>>> recv_either(Receiver<A>& first, Receiver<B>& second,
                                                               Pick pick) {
    // Copies keep both states alive while we wait.
    auto a = first.core();
    auto b = second.core();
    for (;;) {
        bool a_closed = true;
        bool b_closed = true;
        auto try_a = [&]() -> std::optional<std::variant<A, B>> {
            if (!a) return std::nullopt;
            std::unique_lock lock(a->mutex);
            if (auto item = detail::take_locked(*a, lock))
                return std::variant<A, B>(std::in_place_index<0>, std::move(*item));
            a_closed = a->closed_for_receiver();
            return std::nullopt;
        };
        auto try_b = [&]() -> std::optional<std::variant<A, B>> {
            if (!b) return std::nullopt;
            std::unique_lock lock(b->mutex);
            if (auto item = detail::take_locked(*b, lock))
                return std::variant<A, B>(std::in_place_index<1>, std::move(*item));
            b_closed = b->closed_for_receiver();
            return std::nullopt;
        };
        const bool second_first = pick == Pick::Random && detail::pick_second_first();
        if (second_first) {
            if (auto got = try_b()) co_return got;
            if (auto got = try_a()) co_return got;
        } else {
            if (auto got = try_a()) co_return got;
            if (auto got = try_b()) co_return got;
        }
        if (a_closed && b_closed) co_return std::nullopt;
        auto enlist = [&](std::shared_ptr<detail::Completion> completion) {
            // One completion waits on both; the second wake finds it
            // claimed and does nothing.
            auto watch = [&](const auto& core, bool closed) {
                if (!core || closed) return;
                std::lock_guard lock(core->mutex);
                if (core->ready_for_receiver())
                    completion->fire({});
                else
                    core->reader = completion;
            };
            watch(a, a_closed);
            watch(b, b_closed);
        };
        auto on_cancel = detail::abort_on_cancel();
        co_await detail::suspend(enlist, on_cancel);
        co_await detail::checkpoint();
    }
}

}  // namespace tolvenar::task
