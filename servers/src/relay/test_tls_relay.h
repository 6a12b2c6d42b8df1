// A relay server speaking TLS on a thread of its own, for tests on loopback.
#pragma once

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <optional>
#include <thread>

#include "relay/relay_server.h"
#include "relay/test_certificates.h"

namespace tolvenar::relay::testing {

// A TLS relay server on a thread of its own, its deadlines on `clock`.
class TlsRelay {
public:
    explicit TlsRelay(const TestCertificates::Files& files, RelayLimits limits = {},
                      std::shared_ptr<task::SteadyClock> clock = nullptr) {
        auto credentials = p2p::relay::load_server_credentials(files.cert, files.key);
        if (credentials.is_error()) {
            ADD_FAILURE() << to_text(credentials.error());
            std::abort();
        }
        m_server.emplace(m_io, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0), limits,
                         RelayOptions{credentials.release_value(), std::move(clock)});
        m_thread = std::thread([this] { m_io.run(); });
    }
    ~TlsRelay() {
        // Stopped on its own thread first, so that no connection is left
        // waiting on a test clock.
        std::promise<void> stopped;
        asio::post(m_io, [&] {
            m_server->stop();
            stopped.set_value();
        });
        stopped.get_future().wait();
        m_guard.reset();
        m_io.stop();
        m_thread.join();
    }

    std::uint16_t port() const { return m_server->local_endpoint().port(); }

    RelayStats stats() {
        std::promise<RelayStats> p;
        asio::post(m_io, [&] { p.set_value(m_server->stats()); });
        return p.get_future().get();
    }

    // Waits until the server holds `count` connections; false when it does
    // not get there while the test still runs.
    bool wait_for_connections(std::size_t count) {
        for (int i = 0; i < 10'000; ++i) {
            if (stats().connections == count) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

private:
    asio::io_context m_io;
    asio::executor_work_guard<asio::io_context::executor_type> m_guard{m_io.get_executor()};
    std::optional<RelayServer> m_server;
    std::thread m_thread;
};

}  // namespace tolvenar::relay::testing
