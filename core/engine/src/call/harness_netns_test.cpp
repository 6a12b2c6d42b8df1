// Calls between harness processes in network namespaces: one with packets
// dropped at random by nftables rules on the host's side of the veth, and a
// join by short code through a relay and directory in a namespace of their
// own.
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "call/harness_test_support.h"
#include "netlab/loopback_forward.h"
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

// Host and guest in namespaces with no route between them; the server in a
// third that both reach, through a forward on each side's loopback. A code
// record names the room's relay and no IP address, and the guest hides its
// own IP too, so it has no UDP socket at all: the relay is its only way in.
TEST(RoomHarnessNetns, ByShortCodeThroughARelayInAThirdNamespace) {
    auto made = NetLab::create({"h", "g", "r"});
    if (!made) GTEST_SKIP() << made.error().text;
    NetLab lab = made.release_value();
    auto h_r = lab.connect("h", "r");
    ASSERT_TRUE(h_r) << h_r.error().text;
    auto g_r = lab.connect("g", "r");
    ASSERT_TRUE(g_r) << g_r.error().text;

    auto server = lab.spawn("r", {SERVIDOR_PATH, "--relay", "0.0.0.0:0", "--directory", "0.0.0.0:0"});
    ASSERT_TRUE(server) << server.error().text;
    auto servers = servers_listening(server.release_value());
    ASSERT_TRUE(servers);
    const std::vector<std::uint16_t> ports{servers->relay_port, servers->directory_port};
    auto forward_h = netlab::LoopbackForward::start(lab, "h", h_r->b_address, ports);
    ASSERT_TRUE(forward_h) << forward_h.error().text;
    auto forward_g = netlab::LoopbackForward::start(lab, "g", g_r->b_address, ports);
    ASSERT_TRUE(forward_g) << forward_g.error().text;

    auto with_options = [&](std::vector<std::string> argv) {
        auto options = servers->options();
        argv.insert(argv.end(), options.begin(), options.end());
        return argv;
    };
    auto spawned = lab.spawn("h", with_options({ROOM_HARNESS_PATH, "host"}));
    ASSERT_TRUE(spawned) << spawned.error().text;
    netlab::Child host = spawned.release_value();
    auto invite = host_invite_and_slot(host);
    ASSERT_TRUE(invite);
    const std::string& host_slot = invite->second;
    auto code = read_after(host, "code ");
    ASSERT_TRUE(code);

    auto guest = lab.spawn("g", with_options({ROOM_HARNESS_PATH, "join", *code, "--name", "Ana", "--hide-ip"}));
    ASSERT_TRUE(guest) << guest.error().text;
    auto ana = joined(guest.release_value());
    ASSERT_TRUE(ana);
    EXPECT_TRUE(read_line_equal(host, "joined " + ana->slot + " Ana"));
    ASSERT_TRUE(ana->process.write("por codigo\n"));
    EXPECT_TRUE(read_line_equal(host, "chat " + ana->slot + " por codigo"));
    ASSERT_TRUE(host.write("recibido\n"));
    EXPECT_TRUE(read_line_equal(ana->process, "chat " + host_slot + " recibido"));

    ana->process.close_stdin();
    EXPECT_EQ(ana->process.wait(GUARD), 0);
    host.close_stdin();
    EXPECT_EQ(host.wait(GUARD), 0);
    servers->process.send_signal(SIGTERM);
    EXPECT_EQ(servers->process.wait(GUARD), 0);
}

}  // namespace
}  // namespace tolvenar::call
