// Internal building block of the task runtime: a suspended coroutine that
// some other thread resumes once, and the suspension that creates it.
// Channels, one-shots, watch cells, semaphores and the manual clock keep
// these in their wait queues.
#pragma once

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/defer.hpp>
#include <asio/error.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/prefer.hpp>
#include <asio/use_awaitable.hpp>

#include <atomic>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>

namespace tolvenar::task::detail {

// A suspended coroutine that is resumed at most once. Whoever wins claim()
// resumes it; a queue may keep claimed entries around, they are inert.
class Completion {
public:
    virtual ~Completion() = default;

    // True for exactly one caller over the completion's life.
    bool claim() { return !m_claimed.exchange(true, std::memory_order_acq_rel); }
    bool claimed() const { return m_claimed.load(std::memory_order_acquire); }

    // Resumes the coroutine on its own executor, never inline, so a plain
    // thread (audio, GUI) that wakes a task never runs task code. `after` is
    // released once the coroutine has run up to its next wait.
    virtual void resume(std::error_code error, std::shared_ptr<void> after = {}) = 0;

    // claim() and resume() together; false when someone else was first.
    bool fire(std::error_code error) {
        if (!claim()) return false;
        resume(error);
        return true;
    }

private:
    std::atomic<bool> m_claimed{false};
};

template <class Handler>
class HandlerCompletion final : public Completion {
public:
    explicit HandlerCompletion(Handler handler)
        : m_work(asio::prefer(asio::get_associated_executor(handler),
                              asio::execution::outstanding_work.tracked)),
          m_handler(std::move(handler)) {}

    void resume(std::error_code error, std::shared_ptr<void> after) override {
        if (!m_handler) return;
        auto executor = asio::get_associated_executor(*m_handler);
        // A waker on a worker runs the task next on its own thread, once its
        // handler returns, rather than wake another worker for it.
        asio::defer(executor, [handler = std::move(*m_handler), work = std::move(m_work), error,
                               after = std::move(after)]() mutable {
            std::move(handler)(error);
            after.reset();
        });
        m_handler.reset();
    }

private:
    using Work = decltype(asio::prefer(std::declval<asio::associated_executor_t<Handler>>(),
                                       asio::execution::outstanding_work.tracked));
    Work m_work;
    std::optional<Handler> m_handler;
};

// Suspends the calling coroutine. `enlist(completion)` runs once the
// coroutine is suspended and must store the completion where it will be
// resumed (or resume it at once). When the task is cancelled meanwhile,
// `on_cancel(completion)` runs on the task's strand; it normally wins claim()
// and resumes with operation_aborted, which throws and so unwinds the task
// from its wait.
// Both are taken by reference and must be named locals of the caller: g++ 12
// destroys temporaries of a co_await expression twice in some cases.
template <class Enlist, class OnCancel>
asio::awaitable<void> suspend(Enlist& enlist, const OnCancel& on_cancel) {
    co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(std::error_code)>(
        [&enlist, &on_cancel](auto handler) {
            auto slot = asio::get_associated_cancellation_slot(handler);
            auto completion =
                std::make_shared<HandlerCompletion<decltype(handler)>>(std::move(handler));
            if (slot.is_connected()) {
                slot.assign([weak = std::weak_ptr<Completion>(completion),
                             on_cancel](asio::cancellation_type) mutable {
                    if (auto c = weak.lock()) on_cancel(c);
                });
            }
            enlist(std::shared_ptr<Completion>(completion));
        },
        asio::use_awaitable);
}

// Throws operation_aborted if the calling task was cancelled. A receive
// checks this after waking and before taking its item, so that a receive
// cancelled at the same moment (a deadline racing it) leaves the item queued.
inline asio::awaitable<void> checkpoint() { co_return; }

// The usual cancellation: resume with operation_aborted unless already woken.
inline auto abort_on_cancel() {
    return [](const std::shared_ptr<Completion>& c) { c->fire(asio::error::operation_aborted); };
}

}  // namespace tolvenar::task::detail
