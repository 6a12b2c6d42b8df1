// Shared by the record tests only: a real directory server on loopback, a
// fake endpoint, and sample keys and invites.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string_view>
#include <vector>
#include <string>
#include <thread>

#include "codes/code_key.h"
#include "crypto/random.h"
#include "directory/directory_server.h"
#include "records/directory_client.h"
#include "records/publication_task.h"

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
    asio::awaitable<void> wait_change(bool) override { co_return; }
};

// A directory on loopback, served by the real server, with a log of the
// requests it was sent.
class LocalDirectory {
public:
    struct Request {
        std::string method;
        std::string path;
    };

    LocalDirectory() : m_server(m_store) {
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
