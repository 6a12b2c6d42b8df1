/*
 * Starts a thread that enters a namespace and runs an io_context there; the constructor waits for
 * the outcome of entering.
 */
#include "netlab/namespace_thread.h"

#include <asio/post.hpp>

#include <future>

namespace tolvenar::netlab {

NamespaceThread::NamespaceThread(const NetLab& lab, std::string name, std::chrono::milliseconds grace)
    : m_guard(m_io.get_executor()), m_stop(m_io), m_grace(grace) {
    std::promise<std::string> entered;
    auto outcome = entered.get_future();
    m_thread = std::thread([this, &lab, name = std::move(name), &entered] {
        auto scope = lab.enter(name);
        entered.set_value(scope ? std::string() : scope.error().text);
        if (scope) m_io.run();
    });
    m_error = outcome.get();
}

NamespaceThread::~NamespaceThread() {
    asio::post(m_io, [this] {
        m_guard.reset();
        // The pending wait keeps run() going for the whole grace period once the guard is gone, so
        // destruction takes that long.
        m_stop.expires_after(m_grace);
        m_stop.async_wait([this](std::error_code) { m_io.stop(); });
    });
    m_thread.join();
}

}  // namespace tolvenar::netlab
