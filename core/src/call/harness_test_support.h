// Room harness processes for the multi-process call tests: starting them,
// reading their slots and waiting for exact lines of their output.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "netlab/child.h"

namespace tolvenar::call::harness {

// A guard against a hung child, not a timing to assert on. It covers the
// 15 s idle time-out and a few 6 s attempts with room to spare.
inline constexpr std::chrono::seconds GUARD{90};

// Reads lines until one equals `expected`; a failure shows what was read.
inline testing::AssertionResult read_line_equal(netlab::Child& child, std::string_view expected,
                                                std::chrono::milliseconds guard = GUARD) {
    const auto deadline = std::chrono::steady_clock::now() + guard;
    std::string skipped;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        auto line = left.count() > 0 ? child.read_line(left) : std::nullopt;
        if (!line) return testing::AssertionFailure() << "no line \"" << expected << "\" after:\n" << skipped;
        if (*line == expected) return testing::AssertionSuccess();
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

}  // namespace tolvenar::call::harness
