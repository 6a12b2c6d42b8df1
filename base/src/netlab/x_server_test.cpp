/*
 * Starts two Xvfb servers side by side and checks that their displays differ, that xdpyinfo
 * reaches each one, and that destroying the owner ends its process.
 */
#include "netlab/x_server.h"

#include <gtest/gtest.h>

#include <csignal>

namespace tolvenar::netlab {
namespace {

TEST(XServer, EachTestGetsItsOwnDisplayStoppedByItsProcessId) {
    auto first = XServer::start();
    // Only an error text containing "cannot start" skips the test; any other failure trips the
    // assertion below.
    if (!first && first.error().text.find("cannot start") != std::string::npos) GTEST_SKIP() << first.error().text;
    ASSERT_TRUE(first.has_value()) << first.error().text;
    auto second = XServer::start({"-extension", "MIT-SHM"});
    ASSERT_TRUE(second.has_value()) << second.error().text;
    EXPECT_NE(first->display(), second->display());

    for (const XServer* server : {&*first, &*second}) {
        SCOPED_TRACE(server->display());
        auto info = run_command({"xdpyinfo"}, SpawnOptions{.environment = {server->display_variable()}});
        ASSERT_TRUE(info.has_value()) << info.error().text;
        EXPECT_NE(info->find("1280x720 pixels"), std::string::npos);
    }
    // The extra arguments reach the server.
    auto extensions = run_command({"xdpyinfo", "-queryExtensions"},
                                  SpawnOptions{.environment = {second->display_variable()}});
    ASSERT_TRUE(extensions.has_value());
    EXPECT_EQ(extensions->find("MIT-SHM"), std::string::npos);

    // Read the pid before the move, since the server stops when `stopped` leaves its block.
    const pid_t pid = first->pid();
    { XServer stopped = first.release_value(); }
    // Signal 0 delivers nothing and only probes the pid. An unreaped zombie would still answer 0,
    // so this covers reaping too.
    EXPECT_NE(::kill(pid, 0), 0) << "the server still runs after its owner went";
}

}  // namespace
}  // namespace tolvenar::netlab
