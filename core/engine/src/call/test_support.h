// Shared by the call tests: scenarios on the real clock (or on a manual one
// the test alone moves), real guests joined by invite, and event waits.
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

// A call scenario that waits only for what the peers do: the real clock,
// so that the call's deadlines are as generous as in the program.
class CallTest : public net::testing::NetTest {
protected:
    explicit CallTest(net::testing::TestClock kind = net::testing::TestClock::Real) : NetTest(kind) {}
    void run(asio::awaitable<void> scenario) { runtime.block_on(std::move(scenario)); }
};

// A scenario whose waits the test passes by moving the manual clock; until
// it does, no deadline passes at all.
class CallOnManualClock : public CallTest {
protected:
    CallOnManualClock() : CallTest(net::testing::TestClock::Manual) {}
};

// The waits below name each co_await's result first: g++ 12 mishandles a
// co_await inside a condition.

// Until the list holds `size` addresses.
inline asio::awaitable<void> wait_for_addresses(const room::SharedAddressList& list, std::size_t size) {
    auto changes = list.changes();
    for (;;) {
        (void)changes.get();
        if (list.get().size() == size) co_return;
        const bool changed = co_await changes.changed();
        if (!changed) co_return;
    }
}

// Until the accept loop has handed on `count` room connections in all.
inline asio::awaitable<void> wait_for_connections(const MemberConnections& connections, std::uint64_t count) {
    auto changes = connections.changes();
    for (;;) {
        if (changes.get() >= count) co_return;
        const bool changed = co_await changes.changed();
        if (!changed) co_return;
    }
}

// Until the code state reads ready (true) or failed (false).
inline asio::awaitable<bool> wait_for_code(const records::CodeState& state) {
    auto changes = state.changes();
    for (;;) {
        (void)changes.get();
        const records::CodeStatus status = state.get();
        if (status.kind == records::CodeStatus::Kind::Ready) co_return true;
        if (status.kind == records::CodeStatus::Kind::Failed) co_return false;
        const bool changed = co_await changes.changed();
        if (!changed) co_return false;
    }
}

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
