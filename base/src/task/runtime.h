// The task runtime: a multi-thread Asio io_context with named workers, a
// pool for blocking work, one thread for network endpoints and the injected
// clocks, owned by the application object. Tasks (asio::awaitable<void>)
// live in a TaskSet; dropping the set cancels every task wherever it waits.
//
// Cancellation unwinds a task from its wait by an exception
// (asio::system_error, operation_aborted) that the runtime swallows at the
// task's top. Task code must let it pass: never catch (...) and go on
// waiting. Any other exception that reaches a task's top ends the program.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/io_context.hpp>
#include <asio/strand.hpp>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <string>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_set>
#include <vector>

#include "result/result.h"
#include "task/clock.h"
#include "task/runtime_thread.h"

namespace tolvenar::task {

// The clocks a runtime's timers and tasks read.
struct Clocks {
    std::shared_ptr<SteadyClock> steady;
    std::shared_ptr<WallClock> wall;
};

// How a Runtime is built; defaults suit the application.
struct RuntimeOptions {
    std::size_t worker_threads = 0;    // task workers ("tarea-N"); 0: one per core, 2 to 8
    std::size_t blocking_threads = 2;  // blocking pool ("bloqueo-N"): Argon2, file reads
    std::shared_ptr<SteadyClock> steady_clock;  // none: the system's
    std::shared_ptr<WallClock> wall_clock;      // none: the system's
    // Names the workers all carry instead of "tarea-N" (the program's own
    // runtime calls them "red").
    std::string worker_name{};
    // How long the destructor waits for cancelled tasks to end.
    std::chrono::milliseconds shutdown_wait{5000};
};

namespace detail {

// Per task: its strand (a task's code never runs on two threads at once)
// and the signal that cancels its current wait.
struct TaskControl {
    explicit TaskControl(asio::strand<asio::io_context::executor_type> s) : strand(std::move(s)) {}
    asio::strand<asio::io_context::executor_type> strand;
    asio::cancellation_signal signal;
    // Emits the cancellation on the task's strand; safe from any thread.
    void cancel(const std::shared_ptr<TaskControl>& self);
};

// Every live task of one runtime, so that shutting down can cancel them all.
class TaskRegistry {
public:
    // False once shutdown began: the caller cancels the new task at once.
    bool add(const std::shared_ptr<TaskControl>& task);
    void remove(const std::shared_ptr<TaskControl>& task);
    // Cancels every task and waits up to `limit` for them to end.
    void shut_down(std::chrono::milliseconds limit);
    // Lets go of the tasks that did not end, while their executors' context
    // still exists; their coroutines go with the context.
    void forget_remaining();

private:
    std::mutex m_mutex;
    std::condition_variable m_empty;
    std::unordered_set<std::shared_ptr<TaskControl>> m_tasks;
    bool m_shutting_down = false;
};

struct RuntimeCore;

// The tasks of one TaskSet, shared with the tasks' completion handlers.
struct TaskSetState {
    std::mutex mutex;
    std::unordered_set<std::shared_ptr<TaskControl>> tasks;
    std::unordered_set<std::shared_ptr<TaskControl>> stopping;  // cancelled, not yet ended
};

// The runtime behind an executor, or null for a bare io_context.
RuntimeCore* core_of(const asio::any_io_executor& executor);
std::shared_ptr<RuntimeCore> shared_core_of(const asio::any_io_executor& executor);
const Clocks& clocks_of(const asio::any_io_executor& executor);
asio::any_io_executor blocking_executor_of(const asio::any_io_executor& executor);

}  // namespace detail

// Where network endpoints run: one thread of the runtime's own, apart from
// the workers, so that a datagram's read, its relaying and the sends after
// it never wake another thread. A bare io_context serves as its own.
asio::any_io_executor network_executor_of(const asio::any_io_executor& executor);

// A group of tasks that ends with it: destruction (or cancel_all) cancels
// every task at its current wait. Spawning and cancelling are thread-safe.
class TaskSet {
public:
    // Tasks run on the runtime behind `executor` (any executor of it,
    // including a task's own, from co_await asio::this_coro::executor).
    explicit TaskSet(const asio::any_io_executor& executor);
    TaskSet(TaskSet&& other) noexcept;
    // Cancels this set's tasks, then takes over the other's.
    TaskSet& operator=(TaskSet&& other) noexcept;
    TaskSet(const TaskSet&) = delete;
    TaskSet& operator=(const TaskSet&) = delete;
    ~TaskSet();

    // Starts `task` on its own strand; it belongs to this set until it ends.
    void spawn(asio::awaitable<void> task);
    // Cancels every task of the set; the set stays usable.
    void cancel_all();
    // Tasks started and neither ended nor cancelled.
    std::size_t size() const;
    // Whether every task started has ended, cancelled ones included.
    bool ended() const;

private:
    asio::io_context::executor_type m_executor;
    std::shared_ptr<detail::RuntimeCore> m_core;  // keeps the io_context alive; null for a bare one
    std::shared_ptr<detail::TaskSetState> m_state;
};

// The runtime: worker threads, blocking pool, clocks and the root task set.
class Runtime {
public:
    explicit Runtime(RuntimeOptions options = {});
    // Cancels every task of every set, waits briefly for them to unwind,
    // then stops and joins all threads.
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // For sockets, timers and TaskSets of this runtime.
    asio::any_io_executor executor() const;
    const Clocks& clocks() const;
    std::size_t worker_count() const { return m_workers.size(); }

    // Starts a task that belongs to no set; it is cancelled at shutdown.
    void spawn(asio::awaitable<void> task);

    // Runs `task` on the runtime and blocks the calling thread for its value.
    // For tests and start-up only; never from a task or the frame loop.
    template <class T>
    T block_on(asio::awaitable<T> task);

private:
    template <class T>
    struct BlockState {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
    };
    template <class T>
    struct FinishGuard {
        std::shared_ptr<BlockState<T>> state;
        ~FinishGuard() {
            std::lock_guard lock(state->mutex);
            state->finished = true;
            state->done.notify_all();
        }
    };
    template <class T>
    static asio::awaitable<void> run_into(asio::awaitable<T> task, std::shared_ptr<BlockState<T>> state);

    std::shared_ptr<detail::RuntimeCore> m_core;
    std::vector<std::thread> m_workers;
    std::vector<std::thread> m_blocking;
    std::thread m_network;
    std::optional<TaskSet> m_root;
    std::chrono::milliseconds m_shutdown_wait;
};

template <class T>
asio::awaitable<void> Runtime::run_into(asio::awaitable<T> task, std::shared_ptr<BlockState<T>> state) {
    FinishGuard<T> guard{state};
    if constexpr (std::is_void_v<T>) {
        co_await std::move(task);
        std::lock_guard lock(state->mutex);
        state->value.emplace(true);
    } else {
        auto value = co_await std::move(task);
        std::lock_guard lock(state->mutex);
        state->value.emplace(std::move(value));
    }
}

template <class T>
T Runtime::block_on(asio::awaitable<T> task) {
    if (detail::on_runtime_thread()) fatal("Runtime::block_on called from a runtime thread");
    auto state = std::make_shared<BlockState<T>>();
    spawn(run_into<T>(std::move(task), state));
    std::unique_lock lock(state->mutex);
    state->done.wait(lock, [&] { return state->finished; });
    if (!state->value) fatal("Runtime::block_on: the task was cancelled");
    if constexpr (!std::is_void_v<T>) return std::move(*state->value);
}

}  // namespace tolvenar::task
