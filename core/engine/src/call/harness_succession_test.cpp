// Separate processes following a room through the loss of its host: the
// successor order, resuming a slot under the new host, and taking over.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <csignal>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "call/harness_test_support.h"
#include "net/endpoint.h"

namespace tolvenar::call {
namespace {

using namespace harness;

// Each room here loses its host, so every member waits out the lowered
// idle time-out.
std::optional<netlab::Child> start_host() { return start(with_lowered_idle_timeout({ROOM_HARNESS_PATH, "host"})); }

std::optional<Member> join_as(const std::string& invite, const std::string& name) {
    return joined(start(with_lowered_idle_timeout({ROOM_HARNESS_PATH, "join", invite, name})));
}

// The new host and a resumed member talk both ways, chat and voice.
void expect_call_goes_on(Member& new_host, Member& other) {
    ASSERT_TRUE(new_host.process.write("sigo aqui\n"));
    EXPECT_TRUE(read_line_equal(other.process, "chat " + new_host.slot + " sigo aqui"));
    ASSERT_TRUE(other.process.write("yo tambien\n"));
    EXPECT_TRUE(read_line_equal(new_host.process, "chat " + other.slot + " yo tambien"));
    ASSERT_TRUE(other.process.write("/voz 25\n"));
    EXPECT_TRUE(read_after(new_host.process, "voice " + other.slot + " "));
}

// Successors [A, B, C]; A cannot answer and the host dies without a word.
// Both B and C notice at the idle time-out; B tries A, then reaches its own
// entry and hosts; C tries A, then resumes its own slot under B.
TEST(RoomHarnessSuccession, SecondInLineHostsWhenTheFirstIsUnreachableAndTheThirdResumesIntoIt) {
    auto host = start_host();
    ASSERT_TRUE(host);
    auto invite = host_invite_and_slot(*host);
    ASSERT_TRUE(invite);
    const auto& [link, host_slot] = *invite;

    auto a = join_as(link, "Ana");
    ASSERT_TRUE(a);
    auto b = join_as(link, "Bruno");
    ASSERT_TRUE(b);
    auto c = join_as(link, "Carla");
    ASSERT_TRUE(c);
    expect_order_known(*host, host_slot, {&*a, &*b, &*c});

    a->process.send_signal(SIGSTOP);
    host->send_signal(SIGKILL);
    EXPECT_EQ(host->wait(GUARD), 128 + SIGKILL);

    for (Member* member : {&*b, &*c}) {
        SCOPED_TRACE("slot " + member->slot);
        EXPECT_TRUE(read_line_equal(member->process, "reconnecting"));
        EXPECT_TRUE(read_line_equal(member->process, "host " + b->slot));
    }
    expect_call_goes_on(*b, *c);

    // A stays stopped to the end; dropping it kills it.
    leave(*c);
    leave(*b);
}

// How long a guest's host had been silent when it noticed the loss, as the
// guest printed it; none when it printed nothing.
std::optional<std::chrono::milliseconds> host_silence(Member& member) {
    auto figure = read_after(member.process, "host-silent ");
    if (!figure) return std::nullopt;
    long long ms = 0;
    const auto [end, error] = std::from_chars(figure->data(), figure->data() + figure->size(), ms);
    if (error != std::errc{} || end != figure->data() + figure->size()) return std::nullopt;
    return std::chrono::milliseconds(ms);
}

// A host killed without a word is noticed within the idle time-out of its
// own last packet, however long the call was quiet before the kill: the
// guests' keep-alives, which the transport's own idle timer also counts,
// hold nothing up. The two rooms wait out their time-outs side by side.
TEST(RoomHarnessSuccession, AKilledHostIsNoticedWithinTheIdleTimeOutOfItsLastPacket) {
    struct Room {
        std::chrono::milliseconds quiet;
        std::optional<netlab::Child> host;
        std::string host_slot;
        std::optional<Member> a;
        std::optional<Member> b;
    };
    // Quiet for an eighth and for seven eighths of a keep-alive round.
    constexpr std::chrono::milliseconds KEEP_ALIVE = net::keep_alive_for(LOWERED_IDLE_TIMEOUT);
    std::vector<Room> rooms;
    rooms.push_back(Room{KEEP_ALIVE / 8, {}, {}, {}, {}});
    rooms.push_back(Room{KEEP_ALIVE * 7 / 8, {}, {}, {}, {}});
    for (Room& room : rooms) {
        SCOPED_TRACE(room.quiet.count());
        room.host = start_host();
        ASSERT_TRUE(room.host);
        auto invite = host_invite_and_slot(*room.host);
        ASSERT_TRUE(invite);
        room.host_slot = invite->second;
        room.a = join_as(invite->first, "Ana");
        ASSERT_TRUE(room.a);
        room.b = join_as(invite->first, "Bruno");
        ASSERT_TRUE(room.b);
        expect_order_known(*room.host, room.host_slot, {&*room.a, &*room.b});
    }
    for (Room& room : rooms) {
        SCOPED_TRACE(room.quiet.count());
        ASSERT_TRUE(room.host->write("ultimo\n"));
        for (Member* member : {&*room.a, &*room.b})
            ASSERT_TRUE(read_line_equal(member->process, "chat " + room.host_slot + " ultimo"));
        std::this_thread::sleep_for(room.quiet);
        room.host->send_signal(SIGKILL);
        EXPECT_EQ(room.host->wait(GUARD), 128 + SIGKILL);
    }
    // Counting from the guest's own keep-alive instead shows as up to one
    // keep-alive round more.
    constexpr std::chrono::milliseconds BOUND = LOWERED_IDLE_TIMEOUT + std::chrono::milliseconds(500);
    for (Room& room : rooms) {
        SCOPED_TRACE(room.quiet.count());
        for (Member* member : {&*room.a, &*room.b}) {
            SCOPED_TRACE("slot " + member->slot);
            const auto silence = host_silence(*member);
            ASSERT_TRUE(silence);
            EXPECT_LE(silence->count(), BOUND.count());
            EXPECT_TRUE(read_line_equal(member->process, "reconnecting"));
            // The succession starts then: the first in line hosts.
            EXPECT_TRUE(read_line_equal(member->process, "host " + room.a->slot));
        }
        leave(*room.b);
        leave(*room.a);
    }
}

// Successors [A, B]: whether the host says it is leaving or its connection
// is simply lost, A (first in line) hosts at once and B resumes into it.
TEST(RoomHarnessSuccession, FirstInLineTakesOverWhenTheHostLeavesOrIsLost) {
    struct Row {
        const char* name;
        bool killed;
    };
    for (const Row row : {Row{"host leaves", false}, Row{"host's connection is lost", true}}) {
        SCOPED_TRACE(row.name);
        auto host = start_host();
        ASSERT_TRUE(host);
        auto invite = host_invite_and_slot(*host);
        ASSERT_TRUE(invite);
        const auto& [link, host_slot] = *invite;
        auto a = join_as(link, "Ana");
        ASSERT_TRUE(a);
        auto b = join_as(link, "Bruno");
        ASSERT_TRUE(b);
        expect_order_known(*host, host_slot, {&*a, &*b});

        if (row.killed) {
            host->send_signal(SIGKILL);
            EXPECT_EQ(host->wait(GUARD), 128 + SIGKILL);
        } else {
            ASSERT_TRUE(host->write("/salir\n"));
            EXPECT_EQ(host->wait(GUARD), 0);
        }

        // A host that said goodbye keeps no place; a lost one is held.
        std::vector<std::string> listed{a->slot, b->slot};
        if (row.killed) listed.push_back(host_slot);
        std::sort(listed.begin(), listed.end(), [](const std::string& x, const std::string& y) {
            return std::stoi(x) < std::stoi(y);
        });
        std::string room_line = "room";
        for (const std::string& slot : listed) room_line += " " + slot;
        for (Member* member : {&*a, &*b}) {
            SCOPED_TRACE("slot " + member->slot);
            EXPECT_TRUE(read_line_equal(member->process, "reconnecting"));
            EXPECT_TRUE(read_line_equal(member->process, "host " + a->slot));
        }
        EXPECT_TRUE(read_line_equal(a->process, room_line));
        expect_call_goes_on(*a, *b);
        leave(*b);
        leave(*a);
    }
}

// What one member read from the host change on.
struct Heard {
    bool saw_host = false;
    std::map<std::string, int> lines;  // each chat line, as often as it came
    std::string output;
};

// Follows one member from the host change on: the instant it sees the new
// host it writes its own line; once every line in `expected` has reached it,
// it counts in `complete`, and it reads on until the line `last`.
void follow_member(Member& member, const std::string& new_host, const std::vector<std::string>& expected,
                   const std::string& last, Heard& heard, std::atomic<int>& complete) {
    const auto deadline = std::chrono::steady_clock::now() + GUARD;
    bool counted = false;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        auto line = left.count() > 0 ? member.process.read_line(left) : std::nullopt;
        if (!line) return;
        heard.output += *line + "\n";
        if (!heard.saw_host && *line == "host " + new_host) {
            heard.saw_host = true;
            if (!member.process.write("al momento " + member.slot + "\n")) return;
        }
        if (line->rfind("chat ", 0) == 0) ++heard.lines[line->substr(5)];
        if (*line == "chat " + last) return;
        const auto reached = [&](const std::string& e) { return heard.lines.contains(e); };
        if (!counted && std::all_of(expected.begin(), expected.end(), reached)) {
            counted = true;
            ++complete;
        }
    }
}

// Four processes: the host goes, by goodbye or killed, and each member
// writes a line the instant it sees the new host, while the others may still
// be on their way back to it. Every line reaches every member, once.
TEST(RoomHarnessSuccession, LinesWrittenAsTheRoomChangesHandsReachEveryMemberOnce) {
    for (const bool killed : {false, true}) {
        SCOPED_TRACE(killed ? "host killed" : "host said goodbye");
        auto host = start_host();
        ASSERT_TRUE(host);
        auto invite = host_invite_and_slot(*host);
        ASSERT_TRUE(invite);
        const auto& [link, host_slot] = *invite;
        auto a = join_as(link, "Ana");
        ASSERT_TRUE(a);
        auto b = join_as(link, "Bruno");
        ASSERT_TRUE(b);
        auto c = join_as(link, "Carla");
        ASSERT_TRUE(c);
        expect_order_known(*host, host_slot, {&*a, &*b, &*c});
        const std::vector<Member*> members{&*a, &*b, &*c};
        std::vector<std::string> expected;
        for (const Member* member : members) expected.push_back(member->slot + " al momento " + member->slot);
        // The new host's closing line, written once every line is through,
        // marks where counting ends.
        const std::string last = a->slot + " todos de vuelta";

        if (killed) {
            host->send_signal(SIGKILL);
            EXPECT_EQ(host->wait(GUARD), 128 + SIGKILL);
        } else {
            ASSERT_TRUE(host->write("/salir\n"));
            EXPECT_EQ(host->wait(GUARD), 0);
        }

        std::map<const Member*, Heard> heard;
        for (const Member* member : members) heard[member];
        std::atomic<int> complete{0};
        std::vector<std::thread> followers;
        for (Member* member : members)
            followers.emplace_back(
                [&, member] { follow_member(*member, a->slot, expected, last, heard.at(member), complete); });
        const auto deadline = std::chrono::steady_clock::now() + GUARD;
        while (complete.load() < 3 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_TRUE(a->process.write("todos de vuelta\n"));
        for (auto& follower : followers) follower.join();

        for (const Member* member : members) {
            SCOPED_TRACE("slot " + member->slot);
            const Heard& got = heard.at(member);
            EXPECT_TRUE(got.saw_host) << got.output;
            for (const std::string& line : expected) {
                const auto count = got.lines.find(line);
                EXPECT_EQ(count == got.lines.end() ? 0 : count->second, 1) << line << "\n" << got.output;
            }
        }
        leave(*c);
        leave(*b);
        leave(*a);
    }
}

}  // namespace
}  // namespace tolvenar::call
