// Shared by the call tests: a runtime on a manual clock that the test moves
// on while a scenario runs, real guests joined by invite, and event waits.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>

#include "call/hosting.h"
#include "net/test_support.h"
#include "task/test_support.h"
#include "wire/media_packet.h"

namespace tolvenar::call::testing {

class CallTest : public net::testing::NetTest {
protected:
    // Runs `scenario` while moving the manual clock on by `step` every 10 ms,
    // as a real one would but faster: the call's long waits pass without the
    // test sleeping them.
    void run_pumped(asio::awaitable<void> scenario, std::chrono::milliseconds step = std::chrono::milliseconds(50)) {
        auto done = std::make_shared<task::testing::Flag>();
        task::TaskSet tasks(runtime.executor());
        tasks.spawn([](asio::awaitable<void> work, std::shared_ptr<task::testing::Flag> flag) -> asio::awaitable<void> {
            co_await std::move(work);
            flag->set();
        }(std::move(scenario), done));
        while (!done->is_set()) {
            clock->advance(step);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
};

// The room's key as it is now; a takeover or a reopening may change it.
inline SecretArray<32> current_key(const room::HostedRoom& room) {
    std::shared_lock lock(room.room_key->mutex);
    return room.room_key->key.clone();
}

inline guest::JoinRequest invite_for(const room::HostedRoom& room, std::string name) {
    guest::JoinRequest request;
    request.profile.name = std::move(name);
    request.target = invite::RoomInvite{net::from_p2p_addr(net::testing::loopback_addr(*room.endpoint)), current_key(room)};
    request.settings = net::testing::no_relay();
    return request;
}

struct Member {
    CallServices services;
    std::optional<guest::JoinedRoom> joined;
};

inline asio::awaitable<std::unique_ptr<Member>> join_request(guest::JoinRequest request) {
    auto member = std::make_unique<Member>();
    member->services = call_join_services();
    auto joining = guest::join_room(std::move(request), member->services.join);
    auto joined = co_await std::move(joining);
    if (!joined) {
        ADD_FAILURE() << "join: " << to_text(joined.error());
        co_return nullptr;
    }
    member->joined.emplace(joined.release_value());
    co_return member;
}

inline asio::awaitable<std::unique_ptr<Member>> join(const room::HostedRoom& room, const char* name) {
    auto joining = join_request(invite_for(room, name));
    co_return co_await std::move(joining);
}

// Reads events until one of kind T that `wanted` accepts; none once the
// queue closes first.
template <class T, class Pred>
asio::awaitable<std::optional<T>> next_event(task::Receiver<wire::HostMessage>& events, Pred wanted) {
    for (;;) {
        auto event = co_await events.recv();
        if (!event) co_return std::nullopt;
        if (auto* seen = std::get_if<T>(&*event); seen && wanted(*seen)) co_return std::move(*seen);
    }
}

template <class T>
asio::awaitable<std::optional<T>> next_event(task::Receiver<wire::HostMessage>& events) {
    return next_event<T>(events, [](const T&) { return true; });
}

}  // namespace tolvenar::call::testing
