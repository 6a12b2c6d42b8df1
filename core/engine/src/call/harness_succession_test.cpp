// Separate processes following a room through the loss of its host: the
// successor order, resuming a slot under the new host, and taking over.
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "call/harness_test_support.h"

namespace tolvenar::call {
namespace {

using namespace harness;

std::optional<Member> join_as(const std::string& invite, const std::string& name) {
    return joined(start({ROOM_HARNESS_PATH, "join", invite, name}));
}

// Every member holds the host's full successor list once the host's own
// member has seen it and a chat line sent after it has reached them: the
// host's stream keeps its order.
void expect_order_known(netlab::Child& host, const std::string& host_slot, const std::vector<Member*>& members) {
    std::string order = "succession";
    for (const Member* member : members) order += " " + member->slot;
    ASSERT_TRUE(read_line_equal(host, order)) << "the host never listed " << order;
    ASSERT_TRUE(host.write("orden lista\n"));
    for (Member* member : members)
        ASSERT_TRUE(read_line_equal(member->process, "chat " + host_slot + " orden lista")) << member->slot;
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

void leave(Member& member) {
    member.process.close_stdin();
    EXPECT_EQ(member.process.wait(GUARD), 0) << member.slot;
}

// Successors [A, B, C]; A cannot answer and the host dies without a word.
// Both B and C notice at the idle time-out; B tries A, then reaches its own
// entry and hosts; C tries A, then resumes its own slot under B.
TEST(RoomHarnessSuccession, SecondInLineHostsWhenTheFirstIsUnreachableAndTheThirdResumesIntoIt) {
    auto host = start({ROOM_HARNESS_PATH, "host"});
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

// Successors [A, B]: whether the host says it is leaving or its connection
// is simply lost, A (first in line) hosts at once and B resumes into it.
TEST(RoomHarnessSuccession, FirstInLineTakesOverWhenTheHostLeavesOrIsLost) {
    struct Row {
        const char* name;
        bool killed;
    };
    for (const Row row : {Row{"host leaves", false}, Row{"host's connection is lost", true}}) {
        SCOPED_TRACE(row.name);
        auto host = start({ROOM_HARNESS_PATH, "host"});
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

        for (Member* member : {&*a, &*b}) {
            SCOPED_TRACE("slot " + member->slot);
            EXPECT_TRUE(read_line_equal(member->process, "reconnecting"));
            EXPECT_TRUE(read_line_equal(member->process, "host " + a->slot));
        }
        expect_call_goes_on(*a, *b);
        leave(*b);
        leave(*a);
    }
}

}  // namespace
}  // namespace tolvenar::call
