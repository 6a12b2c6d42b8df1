// Shared by the record tests only: a real directory server on loopback, a
// fake endpoint, and sample keys and invites.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "codes/code_key.h"
#include "crypto/random.h"
#include "directory/directory_server.h"
#include "records/directory_client.h"
#include "records/publication_task.h"
#include "task/runtime.h"

namespace tolvenar::records::testing {

inline codes::CodeKey random_code_key() {
    return codes::CodeKey(crypto::Ed25519KeyPair::generate(), crypto::random_secret<32>());
}

inline invite::RoomInvite sample_invite() {
    invite::RoomInvite invite;
    invite.addr.id.fill(3);
    invite.addr.addrs.insert(invite::RelayUrl{"https://relay.tolvenar.example/"});
    invite.key = crypto::random_secret<32>();
    return invite;
}

class FakeEndpoint final : public PublicationEndpoint {
public:
    invite::EndpointAddr address;
    std::optional<std::string> closed;
    invite::EndpointAddr current_address() const override { return address; }
    std::optional<std::string> closed_text() const override { return closed; }
    asio::awaitable<void> wait_change(invite::EndpointAddr, bool) override { co_return; }
};

// A directory on loopback, served by the real server, with a log of the
// requests it was sent; `now_us` is its store's clock when given.
class LocalDirectory {
public:
    struct Request {
        std::string method;
        std::string path;
    };

    explicit LocalDirectory(std::function<std::uint64_t()> now_us = {}, directory::ServerLimits limits = {})
        : m_store({}, std::move(now_us)), m_server(m_store, limits) {
        m_server.set_request_observer([this](std::string_view method, std::string_view path) {
            std::lock_guard lock(m_log_mutex);
            m_log.push_back(Request{std::string(method), std::string(path)});
        });
        auto port = m_server.start("127.0.0.1", 0);
        if (!port) ADD_FAILURE() << port.error().text;
        m_base = "http://127.0.0.1:" + std::to_string(port.value_or(0));
    }
    ~LocalDirectory() { m_server.stop(); }
    const std::string& base() const { return m_base; }
    DirectoryClient client() const { return DirectoryClient::make(m_base).value(); }
    std::vector<Request> requests() const {
        std::lock_guard lock(m_log_mutex);
        return m_log;
    }

private:
    mutable std::mutex m_log_mutex;
    std::vector<Request> m_log;
    directory::DirectoryStore m_store;
    directory::DirectoryServer m_server;
    std::string m_base;
};

// A clock for a directory's store that holds every request reading it while
// the gate is closed, so that a test can keep a PUT in flight.
class DirectoryGate {
public:
    std::uint64_t now_us() {
        std::unique_lock lock(m_mutex);
        ++m_arrived;
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return m_open; });
        const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
        return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(since_epoch).count());
    }
    std::function<std::uint64_t()> clock() {
        return [this] { return now_us(); };
    }
    void set_open(bool open) {
        std::lock_guard lock(m_mutex);
        m_open = open;
        m_changed.notify_all();
    }
    // Until `count` requests in all have reached the store.
    void wait_for_arrivals(std::size_t count) {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_arrived >= count; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = true;
    std::size_t m_arrived = 0;
};

// Until the code state satisfies `wanted`, waiting on its changes; false
// when the state can change no more.
template <class Pred>
bool wait_for_status(task::Runtime& runtime, const CodeState& state, Pred wanted) {
    return runtime.block_on([](const CodeState& state, Pred wanted) -> asio::awaitable<bool> {
        auto changes = state.changes();
        for (;;) {
            (void)changes.get();
            if (wanted(state.get())) co_return true;
            // Named first: g++ 12 mishandles a co_await inside a condition.
            const bool changed = co_await changes.changed();
            if (!changed) co_return false;
        }
    }(state, std::move(wanted)));
}

// Waits for work on other threads (stretching, HTTP) to show its effect;
// false when it never does.
inline bool eventually(const std::function<bool()>& condition) {
    for (int i = 0; i < 1200; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return condition();
}

}  // namespace tolvenar::records::testing
