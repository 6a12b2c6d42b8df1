// Separate processes writing chat: lines paced to the host's allowance, and
// lines written while the host is silent, which reach the next host.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "call/harness_test_support.h"

namespace tolvenar::call {
namespace {

using namespace harness;

std::optional<Member> join_as(const std::string& invite, const std::string& name) {
    return joined(start({ROOM_HARNESS_PATH, "join", invite, name}));
}

// Every line from `slot` that `child` prints until the line `last` from it.
std::vector<std::string> lines_until(netlab::Child& child, const std::string& slot, const std::string& last) {
    const std::string prefix = "chat " + slot + " ";
    const auto deadline = std::chrono::steady_clock::now() + GUARD;
    std::vector<std::string> lines;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        auto line = left.count() > 0 ? child.read_line(left) : std::nullopt;
        if (!line) {
            ADD_FAILURE() << "no line \"" << last << "\"";
            return lines;
        }
        if (line->rfind(prefix, 0) != 0) continue;
        lines.push_back(line->substr(prefix.size()));
        if (lines.back() == last) return lines;
    }
}

// Twenty lines at once are twice the host's burst: they wait at the sender,
// a guest or the host itself, and all arrive in order at every member, the
// sender included.
TEST(RoomHarnessChat, ABurstOfTwentyArrivesWholeAndInOrder) {
    auto host = start({ROOM_HARNESS_PATH, "host"});
    ASSERT_TRUE(host);
    auto invite = host_invite_and_slot(*host);
    ASSERT_TRUE(invite);
    auto a = join_as(invite->first, "Ana");
    ASSERT_TRUE(a);
    auto b = join_as(invite->first, "Bruno");
    ASSERT_TRUE(b);

    struct Sender {
        const char* name;
        netlab::Child* process;
        std::string slot;
    };
    for (const Sender& sender : {Sender{"a guest", &a->process, a->slot}, Sender{"the host", &*host, invite->second}}) {
        SCOPED_TRACE(sender.name);
        std::string burst;
        std::vector<std::string> expected;
        for (int i = 0; i < 20; ++i) {
            expected.push_back("rafaga " + sender.slot + " " + std::to_string(i));
            burst += expected.back() + "\n";
        }
        ASSERT_TRUE(sender.process->write(burst));
        for (netlab::Child* reader : {&*host, &a->process, &b->process})
            EXPECT_EQ(lines_until(*reader, sender.slot, expected.back()), expected);
    }
    leave(*b);
    leave(*a);
    host->close_stdin();
    EXPECT_EQ(host->wait(GUARD), 0);
}

// Successors [A, B, C], on the lowered idle time-out. The host is killed and
// B writes at a fifteenth, a third and fourteen fifteenths of the time-out,
// before anyone has noticed: the lines wait at B and reach A, the new host,
// and C, in order and once each, before B's first line after the change. A
// line B wrote to a host that had stopped reading is among them.
TEST(RoomHarnessChat, LinesWrittenWhileTheHostIsSilentReachTheNewHostsRoomOnce) {
    auto host = start(with_lowered_idle_timeout({ROOM_HARNESS_PATH, "host"}));
    ASSERT_TRUE(host);
    auto invite = host_invite_and_slot(*host);
    ASSERT_TRUE(invite);
    const auto& [link, host_slot] = *invite;
    const auto join = [&link](const std::string& name) {
        return joined(start(with_lowered_idle_timeout({ROOM_HARNESS_PATH, "join", link, name})));
    };
    auto a = join("Ana");
    ASSERT_TRUE(a);
    auto b = join("Bruno");
    ASSERT_TRUE(b);
    auto c = join("Carla");
    ASSERT_TRUE(c);
    expect_order_known(*host, host_slot, {&*a, &*b, &*c});

    // Queued at a host that reads no more, then dies with it.
    host->send_signal(SIGSTOP);
    ASSERT_TRUE(b->process.write("en cola\n"));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    host->send_signal(SIGKILL);
    EXPECT_EQ(host->wait(GUARD), 128 + SIGKILL);
    const auto killed = std::chrono::steady_clock::now();

    std::vector<std::string> expected{"en cola"};
    for (const int fifteenths : {1, 5, 14}) {
        const auto at = LOWERED_IDLE_TIMEOUT * fifteenths / 15;
        std::this_thread::sleep_until(killed + at);
        expected.push_back("a los " + std::to_string(at.count()) + " ms");
        ASSERT_TRUE(b->process.write(expected.back() + "\n"));
    }
    ASSERT_TRUE(read_line_equal(b->process, "host " + a->slot));
    expected.push_back("de vuelta");
    ASSERT_TRUE(b->process.write("de vuelta\n"));

    for (Member* member : {&*a, &*c, &*b}) {
        SCOPED_TRACE("slot " + member->slot);
        EXPECT_EQ(lines_until(member->process, b->slot, "de vuelta"), expected);
    }
    leave(*c);
    leave(*b);
    leave(*a);
}

}  // namespace
}  // namespace tolvenar::call
