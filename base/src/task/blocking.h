// The runtime's pool for blocking work (Argon2 stretching, file reads): the
// job runs on a "bloqueo-N" thread, never on a task worker, and its value
// comes back to the awaiting task.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/post.hpp>
#include <asio/system_error.hpp>
#include <asio/this_coro.hpp>

#include <exception>
#include <string>
#include <type_traits>
#include <utility>

#include "result/result.h"
#include "task/runtime.h"
#include "task/sync.h"

namespace tolvenar::task {

// Runs `job()` on the blocking pool and returns its value. Cancelling the
// awaiting task abandons the value; a job already running finishes anyway,
// so a job must own (or share) everything it touches. Jobs must not throw.
template <class Job>
asio::awaitable<std::invoke_result_t<Job&>> run_blocking(Job job) {
    using Value = std::invoke_result_t<Job&>;
    using Carried = std::conditional_t<std::is_void_v<Value>, bool, Value>;
    auto pool = detail::blocking_executor_of(co_await asio::this_coro::executor);
    auto [sender, receiver] = make_oneshot<Carried>();
    asio::post(pool, [job = std::move(job), sender = std::move(sender)]() mutable {
        try {
            if constexpr (std::is_void_v<Value>) {
                job();
                (void)sender.send(true);
            } else {
                (void)sender.send(job());
            }
        } catch (const std::exception& e) {
            std::string text = "exception left a blocking job: " + std::string(e.what());
            fatal(text.c_str());
        }
    });
    auto value = co_await receiver.recv();
    // No value: the pool stopped before the job ran, as the runtime shuts down.
    if (!value) throw asio::system_error(asio::error::operation_aborted);
    if constexpr (!std::is_void_v<Value>) co_return std::move(*value);
}

}  // namespace tolvenar::task
