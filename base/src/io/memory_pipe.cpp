/*
 * Carries bytes from a writer to a reader through one PipeState that both stream ends share under
 * its mutex. A read that cannot finish yet notes the generation, drops the lock and parks a
 * type-erased waiter; a write, an ending or a connection loss raises the generation and takes that
 * waiter out. The waiter is completed after unlocking, by a post to the reader's executor, and the
 * read then checks the state again from the start. There is room for one waiter, so one read may
 * be pending at a time.
 */
#include "io/memory_pipe.h"

#include <asio/any_io_executor.hpp>
#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/error.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <mutex>
#include <optional>
#include <vector>

namespace tolvenar::io {

using StreamResult = Result<void, StreamError>;

namespace detail {
namespace {

// A parked read, type-erased so that the state need not know the handler.
class Waiter {
public:
    virtual ~Waiter() = default;
    virtual void complete(std::error_code ec) = 0;
};

template <class Handler>
class HandlerWaiter final : public Waiter {
public:
    HandlerWaiter(Handler handler, asio::cancellation_slot slot)
        : m_work(asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked)),
          m_handler(std::move(handler)),
          m_slot(slot) {}

    // Works once, since the handler is moved into the posted call. Callers own the waiter by then,
    // so nobody else can complete it.
    void complete(std::error_code ec) override {
        // The slot is cleared from the posted call, never from inside the
        // cancellation handler that may be running this.
        asio::post(m_work, [handler = std::move(m_handler), slot = m_slot, ec]() mutable {
            if (slot.is_connected()) slot.clear();
            handler(ec);
        });
    }

private:
    // Tracked work keeps the reader's io_context from running dry while the read is parked.
    // Declared before m_handler because its initialiser needs the handler before that is moved
    // from.
    asio::any_io_executor m_work;
    Handler m_handler;
    asio::cancellation_slot m_slot;
};

}  // namespace

struct PipeState {
    mutable std::mutex mutex;
    std::vector<std::uint8_t> data;
    std::size_t read_offset = 0;
    std::size_t written = 0;
    bool finished = false;
    std::optional<StreamError> send_error;
    std::optional<StreamError> recv_error;
    // Counts changes that could let a read go on; comparing it with an earlier value shows whether
    // one slipped in between a check and the parking.
    std::uint64_t generation = 0;
    std::unique_ptr<Waiter> waiter;

    ~PipeState() {
        if (waiter) waiter->complete(asio::error::operation_aborted);
    }

    std::size_t available() const { return data.size() - read_offset; }

    // Called with the mutex held; the caller completes the returned waiter
    // after unlocking.
    std::unique_ptr<Waiter> changed() {
        ++generation;
        return std::move(waiter);
    }
};

}  // namespace detail

namespace {

void wake(std::unique_ptr<detail::Waiter> waiter) {
    if (waiter) waiter->complete({});
}

template <class Token>
auto async_wait_change(std::shared_ptr<detail::PipeState> state, std::uint64_t seen, Token&& token) {
    return asio::async_initiate<Token, void(std::error_code)>(
        [state, seen](auto handler) {
            using Handler = decltype(handler);
            std::unique_lock lock(state->mutex);
            // A change may land after the reader unlocked and before this lock. With seen at 3 and
            // the generation now 4, parking would miss that change, so the handler is posted at
            // once and the reader checks again.
            if (state->generation != seen) {
                lock.unlock();
                auto executor = asio::get_associated_executor(handler);
                asio::post(executor, [h = std::move(handler)]() mutable { h(std::error_code{}); });
                return;
            }
            auto slot = asio::get_associated_cancellation_slot(handler);
            state->waiter = std::make_unique<detail::HandlerWaiter<Handler>>(std::move(handler), slot);
            if (slot.is_connected()) {
                // The weak pointer lets the pipe go while the slot still holds this handler.
                // Whoever takes the waiter under the mutex completes it, so a cancellation that
                // loses the race to a write finds null and does nothing.
                slot.assign([weak = std::weak_ptr<detail::PipeState>(state)](asio::cancellation_type) {
                    auto pipe = weak.lock();
                    if (!pipe) return;
                    std::unique_ptr<detail::Waiter> waiter;
                    {
                        std::lock_guard guard(pipe->mutex);
                        waiter = std::move(pipe->waiter);
                    }
                    if (waiter) waiter->complete(asio::error::operation_aborted);
                });
            }
        },
        token);
}

}  // namespace

MemoryPipe make_memory_pipe() {
    auto state = std::make_shared<detail::PipeState>();
    return {std::make_unique<MemorySendStream>(state), std::make_unique<MemoryRecvStream>(state)};
}

// Sending side

MemorySendStream::~MemorySendStream() {
    std::unique_ptr<detail::Waiter> waiter;
    {
        std::lock_guard lock(m_state->mutex);
        // A reader that already has an ending keeps it: after reset() the drop must not count as a
        // finish.
        if (m_state->finished || m_state->recv_error) return;
        m_state->finished = true;
        waiter = m_state->changed();
    }
    wake(std::move(waiter));
}

asio::awaitable<StreamResult> MemorySendStream::write_all(std::span<const std::uint8_t> bytes) {
    std::unique_ptr<detail::Waiter> waiter;
    {
        std::lock_guard lock(m_state->mutex);
        if (m_state->send_error) co_return fail(*m_state->send_error);
        if (m_state->finished) co_return fail(StreamError{StreamError::Kind::ClosedStream});
        // The bytes are copied without a size limit or a wait for the reader, so the caller may
        // reuse the span once the write has completed.
        m_state->data.insert(m_state->data.end(), bytes.begin(), bytes.end());
        m_state->written += bytes.size();
        waiter = m_state->changed();
    }
    wake(std::move(waiter));
    co_return StreamResult{};
}

asio::awaitable<StreamResult> MemorySendStream::finish() {
    std::unique_ptr<detail::Waiter> waiter;
    {
        std::lock_guard lock(m_state->mutex);
        if (m_state->send_error) co_return fail(*m_state->send_error);
        if (m_state->finished) co_return fail(StreamError{StreamError::Kind::ClosedStream});
        m_state->finished = true;
        waiter = m_state->changed();
    }
    wake(std::move(waiter));
    co_return StreamResult{};
}

void MemorySendStream::reset(std::uint64_t code) {
    std::unique_ptr<detail::Waiter> waiter;
    {
        std::lock_guard lock(m_state->mutex);
        // Errors already set stay. The reader checks recv_error before the data, so bytes still
        // buffered are no longer delivered.
        if (!m_state->recv_error) m_state->recv_error = StreamError{StreamError::Kind::ResetByPeer, code};
        if (!m_state->send_error) m_state->send_error = StreamError{StreamError::Kind::ClosedStream};
        waiter = m_state->changed();
    }
    wake(std::move(waiter));
}

void MemorySendStream::lose_connection() {
    std::unique_ptr<detail::Waiter> waiter;
    {
        std::lock_guard lock(m_state->mutex);
        // Unlike reset(), this replaces earlier errors on both sides.
        m_state->send_error = StreamError{StreamError::Kind::ConnectionLost};
        m_state->recv_error = StreamError{StreamError::Kind::ConnectionLost};
        waiter = m_state->changed();
    }
    wake(std::move(waiter));
}

void MemorySendStream::fail_writes(StreamError error) {
    // No wake-up is needed, because reads do not look at send_error.
    std::lock_guard lock(m_state->mutex);
    m_state->send_error = error;
}

std::size_t MemorySendStream::bytes_written() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->written;
}

// Receiving side

MemoryRecvStream::~MemoryRecvStream() {
    stop(0);
    // A read still parked ends instead of waking later on a freed stream.
    std::unique_ptr<detail::Waiter> waiter;
    {
        std::lock_guard lock(m_state->mutex);
        // A parked read holds the state and the state holds its waiter, so taking the waiter out
        // also breaks that cycle.
        waiter = std::move(m_state->waiter);
    }
    if (waiter) waiter->complete(asio::error::operation_aborted);
}

asio::awaitable<StreamResult> MemoryRecvStream::read_exact(std::span<std::uint8_t> into) {
    // The state is held here, not through `this`, across the waits.
    const auto state = m_state;
    for (;;) {
        std::uint64_t seen;
        {
            std::lock_guard lock(state->mutex);
            auto& s = *state;
            if (s.recv_error) co_return fail(*s.recv_error);
            // Bytes are copied when the whole request can be met or no more will come. With two
            // buffered of four wanted, take is 2: an open stream leaves them in place and waits, a
            // finished one hands them over and returns FinishedEarly with 2. An empty span
            // succeeds at once unless recv_error is set.
            const std::size_t take = std::min(s.available(), into.size());
            if (take == into.size() || s.finished) {
                std::copy_n(s.data.begin() + static_cast<std::ptrdiff_t>(s.read_offset), take, into.begin());
                s.read_offset += take;
                // Storage is reclaimed when the buffer has been read to its end; until then the
                // bytes already read stay in front of read_offset.
                if (s.read_offset == s.data.size()) {
                    s.data.clear();
                    s.read_offset = 0;
                }
                if (take == into.size()) co_return StreamResult{};
                co_return fail(StreamError{StreamError::Kind::FinishedEarly, 0, take});
            }
            seen = s.generation;
        }
        std::error_code ec;
        co_await async_wait_change(state, seen, asio::redirect_error(asio::use_awaitable, ec));
        // An error here means that the wait was aborted, by cancellation or by the stream's
        // destruction. A change wakes it without one, and the loop checks again.
        if (ec) co_return fail(StreamError{StreamError::Kind::ConnectionLost});
    }
}

void MemoryRecvStream::stop(std::uint64_t code) {
    std::lock_guard lock(m_state->mutex);
    if (!m_state->send_error) m_state->send_error = StreamError{StreamError::Kind::StoppedByPeer, code};
}

void MemoryRecvStream::lose_connection() {
    std::unique_ptr<detail::Waiter> waiter;
    {
        std::lock_guard lock(m_state->mutex);
        m_state->send_error = StreamError{StreamError::Kind::ConnectionLost};
        m_state->recv_error = StreamError{StreamError::Kind::ConnectionLost};
        waiter = m_state->changed();
    }
    wake(std::move(waiter));
}

std::size_t MemoryRecvStream::buffered() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->available();
}

}  // namespace tolvenar::io
