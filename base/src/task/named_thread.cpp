/*
 * Runs a body on a new pthread with a chosen stack size and tracks who must wait for that thread.
 * start_body passes the heap-allocated body to thread_entry, which names the thread and then runs
 * it. The whole name sits in a thread-local string, and m_joinable records whether a handle still
 * has a thread to join or detach.
 */
#include "task/named_thread.h"

#include <unistd.h>

#include <limits.h>
#include <system_error>

namespace tolvenar::task {

namespace {

thread_local std::string t_name;

void* thread_entry(void* argument) {
    // Takes over the pointer that start_body gives up once pthread_create succeeds, so the body is
    // destroyed on the new thread.
    std::unique_ptr<detail::ThreadBody> body(static_cast<detail::ThreadBody*>(argument));
    name_this_thread(body->name);
    try {
        body->run();
    } catch (const std::exception& e) {
        const std::string text = "exception left thread \"" + body->name + "\": " + e.what();
        fatal(text.c_str());
    } catch (...) {
        const std::string text = "exception left thread \"" + body->name + "\"";
        fatal(text.c_str());
    }
    return nullptr;
}

std::size_t usable_stack_size(std::size_t asked) {
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const auto least = static_cast<std::size_t>(PTHREAD_STACK_MIN);
    const std::size_t size = asked < least ? least : asked;
    // Rounds up to whole pages: with 4096-byte pages, a size of 20000 becomes 20480.
    return (size + page - 1) / page * page;
}

}  // namespace

void name_this_thread(std::string_view name) {
    t_name.assign(name);
    // pthread_setname_np refuses an overlong name instead of cutting it, hence the cut here.
    const std::string kernel(name.substr(0, KERNEL_THREAD_NAME_BYTES));
    pthread_setname_np(pthread_self(), kernel.c_str());
}

std::string_view this_thread_name() { return t_name; }

NamedThread& NamedThread::operator=(NamedThread&& other) noexcept {
    if (this != &other) {
        join();
        m_handle = other.m_handle;
        m_joinable = std::exchange(other.m_joinable, false);
    }
    return *this;
}

void NamedThread::join() {
    if (!m_joinable) return;
    // Cleared first, so a later join(), detach() or destructor returns at once.
    m_joinable = false;
    pthread_join(m_handle, nullptr);
}

void NamedThread::detach() {
    if (!m_joinable) return;
    m_joinable = false;
    pthread_detach(m_handle);
}

namespace detail {

Result<NamedThread> start_body(std::unique_ptr<detail::ThreadBody> body, std::size_t stack_bytes) {
    pthread_attr_t attr;
    if (int rc = pthread_attr_init(&attr); rc != 0) return fail(Error{std::system_category().message(rc)});
    int rc = 0;
    if (stack_bytes > 0) rc = pthread_attr_setstacksize(&attr, usable_stack_size(stack_bytes));
    NamedThread thread;
    // Ownership stays here until creation succeeds, so a failed start still frees the body.
    if (rc == 0) rc = pthread_create(&thread.m_handle, &attr, thread_entry, body.get());
    pthread_attr_destroy(&attr);
    if (rc != 0) return fail(Error{std::system_category().message(rc)});
    body.release();  // the thread owns it now
    thread.m_joinable = true;
    return thread;
}

}  // namespace detail

}  // namespace tolvenar::task
