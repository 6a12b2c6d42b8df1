// A plain relay server on 127.0.0.1 on a thread of its own, for tests and
// benchmarks on loopback.
#pragma once

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <pthread.h>
#include <time.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "relay/relay_server.h"

namespace tolvenar::relay::testing {

class LoopbackRelay {
public:
    // A held relay listens but answers nobody until start(): clients that
    // connect meanwhile wait for its answer.
    enum class Start : std::uint8_t { Now, Held };

    explicit LoopbackRelay(RelayLimits limits = {}, Start when = Start::Now)
        : m_server(m_io, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0), limits),
          m_guard(m_io.get_executor()) {
        if (when == Start::Now) start();
    }
    ~LoopbackRelay() {
        m_guard.reset();
        m_io.stop();
        if (m_thread.joinable()) m_thread.join();
    }
    void start() {
        if (!m_thread.joinable()) m_thread = std::thread([this] { m_io.run(); });
    }
    LoopbackRelay(const LoopbackRelay&) = delete;
    LoopbackRelay& operator=(const LoopbackRelay&) = delete;

    std::uint16_t port() const { return m_server.local_endpoint().port(); }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port()); }
    // CPU time the server's thread has used so far.
    std::chrono::nanoseconds cpu_time() {
        clockid_t clock{};
        timespec now{};
        if (pthread_getcpuclockid(m_thread.native_handle(), &clock) != 0 || clock_gettime(clock, &now) != 0) return {};
        return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
    }

private:
    asio::io_context m_io;
    RelayServer m_server;
    asio::executor_work_guard<asio::io_context::executor_type> m_guard;
    std::thread m_thread;
};

}  // namespace tolvenar::relay::testing
