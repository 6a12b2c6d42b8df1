// Starting and naming threads. Linux keeps 15 bytes of a thread name, so a
// longer one is cut for the kernel and stays whole for logs.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "result/result.h"

namespace tolvenar::task {

inline constexpr std::size_t KERNEL_THREAD_NAME_BYTES = 15;
// The stack the program's own long-lived threads ask for.
inline constexpr std::size_t DEFAULT_THREAD_STACK_BYTES = 2 * 1024 * 1024;

// Names the calling thread: the kernel gets the first 15 bytes,
// this_thread_name() the whole name.
void name_this_thread(std::string_view name);
// The whole name given to the calling thread; empty when it was never named.
std::string_view this_thread_name();

class NamedThread;

namespace detail {
struct ThreadBody {
    virtual ~ThreadBody() = default;
    virtual void run() = 0;
    std::string name;
};
// Errors are the system's text for the failed creation.
Result<NamedThread> start_body(std::unique_ptr<ThreadBody> body, std::size_t stack_bytes);
}  // namespace detail

// A started thread; dropping or assigning over a joinable one joins it.
class NamedThread {
public:
    NamedThread() = default;
    NamedThread(NamedThread&& other) noexcept : m_handle(other.m_handle), m_joinable(std::exchange(other.m_joinable, false)) {}
    NamedThread& operator=(NamedThread&& other) noexcept;
    ~NamedThread() { join(); }

    bool joinable() const { return m_joinable; }
    void join();
    // Lets the thread run on by itself; nobody waits for it.
    void detach();

private:
    friend Result<NamedThread> detail::start_body(std::unique_ptr<detail::ThreadBody>, std::size_t);
    pthread_t m_handle{};
    bool m_joinable = false;
};

// Runs `body` on a new thread named `name`, with a stack of at least
// `stack_bytes` (0: the system's default). An exception leaving the body
// ends the program, as it would from any thread.
template <class F>
Result<NamedThread> start_thread(std::string name, std::size_t stack_bytes, F body) {
    struct Boxed final : detail::ThreadBody {
        explicit Boxed(F f) : f(std::move(f)) {}
        void run() override { f(); }
        F f;
    };
    auto boxed = std::make_unique<Boxed>(std::move(body));
    boxed->name = std::move(name);
    return detail::start_body(std::move(boxed), stack_bytes);
}

}  // namespace tolvenar::task
