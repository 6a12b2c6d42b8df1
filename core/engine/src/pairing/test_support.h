// Shared by the link tests: a relay and a record directory on loopback that
// this process takes as its public ones, link listeners under known keys,
// and waits for what other threads do.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "codec/frame.h"
#include "codes/code_key.h"
#include "netlab/child.h"
#include "pairing/link_code.h"
#include "pairing/link_endpoint.h"
#include "protocol/connection_binding.h"
#include "protocol/room_auth.h"
#include "records/code_record.h"
#include "records/directory_client.h"
#include "records/test_support.h"
#include "relay/public_relays.h"
#include "relay/test_loopback_relay.h"
#include "task/task.h"
#include "task/test_support.h"

// g++ 12 warns when it inlines both Asio's coroutine-frame allocation and
// its class-specific release into one test body: a false positive.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace tolvenar::pairing::testing {

// One command to a running link_probe: the lines it prints before its "ok".
// No answer within `guard`, or "bad command", fails the test.
inline std::vector<std::string> probe_command(netlab::Child& probe, const std::string& line,
                                              std::chrono::seconds guard = std::chrono::seconds(60)) {
    EXPECT_TRUE(probe.write(line + "\n"));
    std::vector<std::string> printed;
    for (;;) {
        auto next = probe.read_line(guard);
        if (!next) {
            ADD_FAILURE() << "no answer to " << line;
            return printed;
        }
        if (*next == "ok") return printed;
        if (*next == "bad command") {
            ADD_FAILURE() << "bad command: " << line;
            return printed;
        }
        printed.push_back(*next);
    }
}

// The relay and directory, chosen for this process as room_harness does.
struct LinkServers {
    relay::testing::LoopbackRelay relay;
    records::testing::LocalDirectory directory;
    LinkServers() {
        p2p::relay::set_public_relays({relay.url()});
        records::set_directory_base_url(directory.base());
    }
};

inline net::RelaySettings public_relays(bool hide_ip = false) {
    net::RelaySettings settings;
    settings.relay = net::PublicRelays{};
    settings.hide_ip = hide_ip;
    settings.code_length = codes::CodeLength::Six;
    return settings;
}

inline LinkListenerInputs inputs_for(const identity::IdentityKey& identity, std::string name,
                                     std::vector<LinkFriend> friends = {}) {
    LinkListenerInputs in{identity.clone(), std::move(name), {}, public_relays(), std::move(friends), true, true, {}};
    return in;
}

inline PeerId id_of(const identity::IdentityKey& identity) { return identity.user_id().bytes(); }

// A listener on the runtime, or a failed test.
inline std::shared_ptr<LinkHandle> listen(task::Runtime& runtime, LinkListenerInputs in) {
    auto handle = runtime.block_on(link_listener(std::move(in)));
    if (!handle) {
        ADD_FAILURE() << "listener: " << to_text(handle.error());
        return nullptr;
    }
    return handle.release_value();
}

// Waits for work on other threads to show its effect; false when it never
// does within the guard.
inline bool eventually(const std::function<bool()>& condition) {
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > guard) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Stops the listener's own accept loop, for a test that answers in its
// place: until the loop has ended it could still take the next attempt.
inline bool stop_accepting(LinkHandle& handle) {
    handle.accept_tasks.cancel_all();
    return eventually([&] { return handle.accept_tasks.ended(); });
}

// Every event queued now.
inline std::vector<LinkEvent> drain_events(LinkHandle& handle) {
    std::vector<LinkEvent> events;
    std::lock_guard lock(handle.events_mutex);
    for (;;) {
        auto next = handle.events.try_recv();
        if (!next) return events;
        events.push_back(next.release_value());
    }
}

// Runs a task on the runtime and hands its value over through a one-shot,
// so that the test thread can move a manual clock meanwhile.
template <class T>
task::OneShotReceiver<T> start(task::TaskSet& tasks, asio::awaitable<T> work) {
    auto [sender, receiver] = task::make_oneshot<T>();
    auto run = [](asio::awaitable<T> inner, task::OneShotSender<T> out) -> asio::awaitable<void> {
        out.send(co_await std::move(inner));
    };
    tasks.spawn(run(std::move(work), std::move(sender)));
    return std::move(receiver);
}

// Until the newest code's life is counting: its expiry task starts beside
// the publication and may begin its wait after the code shows as ready.
inline void wait_for_code_life(const task::ManualClock& clock) {
    clock.wait_for_timer_due_at(clock.steady_now() + LINK_CODE_LIFE);
}

// The code publication task republishes a code's record this often.
inline constexpr std::chrono::seconds CODE_REPUBLISHED_EVERY{240};

// The stamp of the record stored under a phone-link code now; 0 when none.
inline std::uint64_t code_record_stamp(const records::DirectoryClient& directory, const codes::CodeKey& key) {
    auto packet = records::lookup_code_record(directory, key.public_key());
    return packet ? packet->timestamp_us() : 0;
}

// Moves the clock on to a republication of the code's record and waits for
// it to land, so that none is still under way when the test retires the
// code: one landing after the withdrawal would publish the code again.
inline void advance_to_republication(task::ManualClock& clock, const records::DirectoryClient& directory,
                                     const std::string& code, task::Duration by) {
    const codes::CodeKey key = codes::code_key_from_text(code, codes::CodeMode::Link);
    const std::uint64_t before = code_record_stamp(directory, key);
    clock.advance(by);
    EXPECT_TRUE(eventually([&] { return code_record_stamp(directory, key) > before; })) << "not republished";
}

// What a phone learns from the record under a phone-link code.
struct PhoneView {
    invite::EndpointAddr addr;
    SecretArray<32> secret;
};

// The record under a code: none when nothing is stored, an empty view when
// it was withdrawn (or does not open), else what a phone reads.
inline std::optional<std::optional<PhoneView>> phone_view_of(const records::DirectoryClient& directory,
                                                             const std::string& code,
                                                             std::chrono::system_clock::time_point now) {
    const codes::CodeKey key = codes::code_key_from_text(code, codes::CodeMode::Link);
    auto packet = records::lookup_code_record(directory, key.public_key());
    if (!packet) return std::nullopt;
    auto found = records::fetch_code_record(code, codes::CodeMode::Link, key, *packet, now);
    if (!found) return std::optional<PhoneView>();
    return std::optional<PhoneView>(PhoneView{found->invite.addr, found->invite.key.clone()});
}

// A phone that read the record asks to pair from its own endpoint.
inline asio::awaitable<std::optional<wire::LinkReply>> pair_phone(std::shared_ptr<LinkHandle> phone,
                                                                  invite::EndpointAddr addr, SecretArray<32> secret,
                                                                  std::string device) {
    auto connected = co_await phone->endpoint->connect(net::to_p2p_addr(addr), std::string(net::LINK_ALPN));
    if (!connected) co_return std::nullopt;
    p2p::Connection connection = connected.release_value();
    auto binding = protocol::export_auth_binding([&connection](std::string_view label, std::span<std::uint8_t> out) {
        return connection.export_keying_material(label, out).has_value();
    });
    if (!binding) co_return std::nullopt;
    auto stream = co_await connection.open_bi();
    if (!stream) co_return std::nullopt;
    wire::LinkMessage request(wire::link::PairPhone{protocol::room_auth_mac(secret.bytes(), binding->bytes()), device});
    auto written = co_await wire::write_link_message(stream->send, request);
    if (!written) co_return std::nullopt;
    auto reply = co_await wire::read_link_message(stream->recv);
    connection.close(0, "");
    if (!reply) co_return std::nullopt;
    co_return reply.release_value();
}

// Counts the requests a mute peer has read.
struct Arrivals {
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t count = 0;
    void wait_for(std::size_t n) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return count >= n; });
    }
};

// Reads every link request and never answers.
inline asio::awaitable<void> hold_without_answer(net::NetEndpoint endpoint, std::shared_ptr<Arrivals> arrivals) {
    std::vector<p2p::Connection> connections;
    std::vector<p2p::BiStream> streams;
    for (;;) {
        auto attempt = co_await endpoint->accept_incoming();
        if (!attempt) co_return;
        auto connection = co_await attempt->accept();
        if (!connection) continue;
        auto stream = co_await connection->accept_bi();
        connections.push_back(connection.release_value());
        if (!stream) continue;
        auto request = co_await codec::read_frame_body(stream->recv);
        streams.push_back(stream.release_value());
        if (!request) continue;
        std::lock_guard lock(arrivals->mutex);
        ++arrivals->count;
        arrivals->changed.notify_all();
    }
}

}  // namespace tolvenar::pairing::testing
