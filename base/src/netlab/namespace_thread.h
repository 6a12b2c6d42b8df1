// An io_context run by a thread that lives inside a namespace, so that every
// socket its handlers and coroutines make is made there too.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>

#include <chrono>
#include <string>
#include <thread>

#include "netlab/netlab.h"

namespace tolvenar::netlab {

class NamespaceThread {
public:
    // `grace` is how long work posted just before the destructor may still
    // run, such as endpoints dropped a moment before shutting down.
    NamespaceThread(const NetLab& lab, std::string name,
                    std::chrono::milliseconds grace = std::chrono::milliseconds(500));
    NamespaceThread(const NamespaceThread&) = delete;
    NamespaceThread& operator=(const NamespaceThread&) = delete;
    ~NamespaceThread();

    asio::any_io_executor executor() { return m_io.get_executor(); }
    // Why the thread could not enter the namespace; empty when it did.
    const std::string& error() const { return m_error; }

private:
    asio::io_context m_io;
    asio::executor_work_guard<asio::io_context::executor_type> m_guard;
    asio::steady_timer m_stop;
    std::chrono::milliseconds m_grace;
    std::thread m_thread;
    std::string m_error;
};

}  // namespace tolvenar::netlab
