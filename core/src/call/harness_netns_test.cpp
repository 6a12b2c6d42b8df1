// A call between harness processes in two network namespaces, with packets
// dropped at random by nftables rules on the host's side of the veth.
#include <gtest/gtest.h>

#include <string>

#include "call/harness_test_support.h"
#include "netlab/netlab.h"

namespace tolvenar::call {
namespace {

using namespace harness;
using netlab::NetLab;

TEST(RoomHarnessNetns, ChatAndVoiceKeepFlowingUnderRandomLoss) {
    auto made = NetLab::create({"h", "g"});
    if (!made) GTEST_SKIP() << made.error().text;
    NetLab lab = made.release_value();
    auto link = lab.connect("h", "g");
    ASSERT_TRUE(link) << link.error().text;

    auto spawned = lab.spawn("h", {ROOM_HARNESS_PATH, "host"});
    ASSERT_TRUE(spawned) << spawned.error().text;
    netlab::Child host = spawned.release_value();
    auto invite = host_invite_and_slot(host);
    ASSERT_TRUE(invite);
    const auto& [text, host_slot] = *invite;

    auto join_in_g = [&](const std::string& name) -> std::optional<Member> {
        auto child = lab.spawn("g", {ROOM_HARNESS_PATH, "join", text, name});
        if (!child) {
            ADD_FAILURE() << child.error().text;
            return std::nullopt;
        }
        return joined(child.release_value());
    };
    auto ana = join_in_g("Ana");
    ASSERT_TRUE(ana);
    auto bruno = join_in_g("Bruno");
    ASSERT_TRUE(bruno);

    // Every packet to or from the host crosses one rule: a guest's chat to
    // the other guest passes it twice.
    auto impaired = lab.impair("h", {.drop_percent = 15});
    ASSERT_TRUE(impaired) << impaired.error().text;

    // Each guest sends no more lines than the host's chat allowance lets
    // through at once, so that every one of them must arrive.
    constexpr int LINES = 10;
    for (Member* from : {&*ana, &*bruno}) {
        Member* to = from == &*ana ? &*bruno : &*ana;
        SCOPED_TRACE("from slot " + from->slot);
        for (int i = 0; i < LINES; ++i) ASSERT_TRUE(from->process.write("linea " + std::to_string(i) + "\n"));
        for (int i = 0; i < LINES; ++i) {
            const std::string expected = "chat " + from->slot + " linea " + std::to_string(i);
            ASSERT_TRUE(read_line_equal(to->process, expected));
            ASSERT_TRUE(read_line_equal(host, expected));
        }
    }
    ASSERT_TRUE(host.write("respuesta\n"));
    EXPECT_TRUE(read_line_equal(ana->process, "chat " + host_slot + " respuesta"));
    EXPECT_TRUE(read_line_equal(bruno->process, "chat " + host_slot + " respuesta"));

    // Voice is never resent: some of it arrives, and that is all it promises.
    ASSERT_TRUE(bruno->process.write("/voz 50\n"));
    EXPECT_TRUE(read_after(ana->process, "voice " + bruno->slot + " "));
    EXPECT_TRUE(read_after(host, "voice " + bruno->slot + " "));
    ASSERT_TRUE(host.write("/voz 50\n"));
    EXPECT_TRUE(read_after(ana->process, "voice " + host_slot + " "));

    for (Member* member : {&*ana, &*bruno}) {
        member->process.close_stdin();
        EXPECT_EQ(member->process.wait(GUARD), 0) << member->slot;
    }
    host.close_stdin();
    EXPECT_EQ(host.wait(GUARD), 0);
}

}  // namespace
}  // namespace tolvenar::call
