// Separate processes holding a call on loopback through the room harness.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "netlab/child.h"

namespace tolvenar::call {
namespace {

using netlab::Child;

// A guard against a hung child, not a timing to assert on.
constexpr std::chrono::seconds GUARD{30};

Child start(const std::vector<std::string>& argv) {
    auto child = Child::spawn(argv);
    if (!child) ADD_FAILURE() << "spawn failed";
    return child.release_value();
}

// Each child has to print its own "you" line before the next step, so both guests are in the room
// when the chat line goes out. GUARD only bounds each wait.
TEST(RoomHarness, ThreeProcessesChatAndAGuestSaysGoodbye) {
    Child host = start({ROOM_HARNESS_PATH, "host"});
    auto invite_line = host.read_until("invite ", GUARD);
    ASSERT_TRUE(invite_line);
    // The invite is what follows the 7 characters of "invite ", so "invite abc" gives "abc".
    const std::string invite = invite_line->substr(invite_line->find("invite ") + 7);
    auto host_slot = host.read_until("you ", GUARD);
    ASSERT_TRUE(host_slot);

    Child ana = start({ROOM_HARNESS_PATH, "join", invite, "Ana"});
    auto ana_you = ana.read_until("you ", GUARD);
    ASSERT_TRUE(ana_you);
    const std::string ana_slot = ana_you->substr(4);
    Child bruno = start({ROOM_HARNESS_PATH, "join", invite, "Bruno"});
    ASSERT_TRUE(bruno.read_until("you ", GUARD));

    ASSERT_TRUE(ana.write("hola a todos\n"));
    // A guest's line has to reach the other guest as well as the host, marked with the sender's
    // slot.
    EXPECT_TRUE(bruno.read_until("chat " + ana_slot + " hola a todos", GUARD));
    EXPECT_TRUE(host.read_until("chat " + ana_slot + " hola a todos", GUARD));

    ASSERT_TRUE(ana.write("/salir\n"));
    EXPECT_EQ(ana.wait(GUARD), 0);
    EXPECT_TRUE(host.read_until("left " + ana_slot, GUARD));

    // End of input also makes a harness leave with exit code 0. The guest goes first, while its
    // host is still up.
    bruno.close_stdin();
    EXPECT_EQ(bruno.wait(GUARD), 0);
    host.close_stdin();
    EXPECT_EQ(host.wait(GUARD), 0);
}

}  // namespace
}  // namespace tolvenar::call
