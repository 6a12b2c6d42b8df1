// Room harness processes for the multi-process call tests: starting them,
// reading their slots and waiting for exact lines of their output.
#pragma once

#include <gtest/gtest.h>

#include <charconv>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "netlab/child.h"

namespace tolvenar::call::harness {

// A guard against a hung child, not a timing to assert on. It covers the
// 15 s idle time-out and a few 6 s attempts with room to spare.
inline constexpr std::chrono::seconds GUARD{90};

// The idle time-out of the tests that wait one out, given to every member
// of their rooms: a killed host is noticed in 3 s rather than 15, while a
// live peer is still heard every second (the keep-alive), so a sanitized
// process on a loaded machine would have to stall for 2 s to seem gone.
inline constexpr std::chrono::milliseconds LOWERED_IDLE_TIMEOUT{3'000};

// The harness's command line with the lowered idle time-out.
inline std::vector<std::string> with_lowered_idle_timeout(std::vector<std::string> argv) {
    argv.insert(argv.end(), {"--idle-timeout-ms", std::to_string(LOWERED_IDLE_TIMEOUT.count())});
    return argv;
}

// Reads lines until one equals `expected`; a failure shows what was read.
inline ::testing::AssertionResult read_line_equal(netlab::Child& child, std::string_view expected,
                                                std::chrono::milliseconds guard = GUARD) {
    const auto deadline = std::chrono::steady_clock::now() + guard;
    std::string skipped;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        auto line = left.count() > 0 ? child.read_line(left) : std::nullopt;
        if (!line) return ::testing::AssertionFailure() << "no line \"" << expected << "\" after:\n" << skipped;
        if (*line == expected) return ::testing::AssertionSuccess();
        skipped += *line + "\n";
    }
}

// Reads lines until one starts with `prefix` and returns the rest of it.
inline std::optional<std::string> read_after(netlab::Child& child, std::string_view prefix,
                                             std::chrono::milliseconds guard = GUARD) {
    const auto deadline = std::chrono::steady_clock::now() + guard;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        auto line = child.read_line(left);
        if (!line) return std::nullopt;
        if (line->rfind(prefix, 0) == 0) return line->substr(prefix.size());
    }
}

// One harness process and the slot it printed.
struct Member {
    netlab::Child process;
    std::string slot;
};

// A started harness, or a failed test when it could not start.
inline std::optional<netlab::Child> start(const std::vector<std::string>& argv,
                                          const netlab::SpawnOptions& options = {}) {
    auto child = netlab::Child::spawn(argv, options);
    if (!child) {
        ADD_FAILURE() << "spawn failed: " << child.error().text;
        return std::nullopt;
    }
    return child.release_value();
}

// Reads the invite and the host's slot off a freshly started host.
inline std::optional<std::pair<std::string, std::string>> host_invite_and_slot(netlab::Child& host) {
    auto invite = read_after(host, "invite ");
    if (!invite) return std::nullopt;
    auto slot = read_after(host, "you ");
    if (!slot) return std::nullopt;
    return std::pair{*invite, *slot};
}

// Waits for a joining harness's slot.
inline std::optional<Member> joined(std::optional<netlab::Child> child) {
    if (!child) return std::nullopt;
    auto slot = read_after(*child, "you ");
    if (!slot) {
        ADD_FAILURE() << "no slot; output: " << child->read_all(std::chrono::seconds(1));
        return std::nullopt;
    }
    return Member{std::move(*child), *slot};
}

// Closes the member's input, which makes it leave, and waits for its clean exit.
inline void leave(Member& member) {
    member.process.close_stdin();
    EXPECT_EQ(member.process.wait(GUARD), 0) << member.slot;
}

// Every member holds the host's full successor list once the host's own
// member has seen it and a chat line sent after it has reached them: the
// host's stream keeps its order.
inline void expect_order_known(netlab::Child& host, const std::string& host_slot,
                               const std::vector<Member*>& members) {
    std::string order = "succession";
    for (const Member* member : members) order += " " + member->slot;
    ASSERT_TRUE(read_line_equal(host, order)) << "the host never listed " << order;
    ASSERT_TRUE(host.write("orden lista\n"));
    for (Member* member : members)
        ASSERT_TRUE(read_line_equal(member->process, "chat " + host_slot + " orden lista")) << member->slot;
}

// A relay and record directory server, as the public ones would be, and the
// harness options that point at it. Its URLs name 127.0.0.1, so that they
// also serve a namespace that forwards these ports to the server.
struct Servers {
    netlab::Child process;
    std::uint16_t relay_port = 0;
    std::uint16_t directory_port = 0;

    std::vector<std::string> options() const {
        return {"--relay", "http://127.0.0.1:" + std::to_string(relay_port), "--directory",
                "http://127.0.0.1:" + std::to_string(directory_port), "--code", "6"};
    }
};

// Reads the ports off a started server: "relay HOST:PORT directory HOST:PORT".
inline std::optional<Servers> servers_listening(std::optional<netlab::Child> child) {
    if (!child) return std::nullopt;
    auto line = read_after(*child, "relay ");
    if (!line) {
        ADD_FAILURE() << "the server printed no addresses";
        return std::nullopt;
    }
    auto port_before = [](std::string_view text) -> std::uint16_t {
        const auto colon = text.rfind(':');
        std::uint16_t port = 0;
        if (colon == std::string_view::npos) return 0;
        std::from_chars(text.data() + colon + 1, text.data() + text.size(), port);
        return port;
    };
    const std::string_view text(*line);
    const auto directory_at = text.find(" directory ");
    if (directory_at == std::string_view::npos) {
        ADD_FAILURE() << "unexpected server line: " << text;
        return std::nullopt;
    }
    Servers servers{std::move(*child), port_before(text.substr(0, directory_at)), port_before(text.substr(directory_at))};
    if (servers.relay_port == 0 || servers.directory_port == 0) {
        ADD_FAILURE() << "unexpected server line: " << text;
        return std::nullopt;
    }
    return servers;
}

}  // namespace tolvenar::call::harness
