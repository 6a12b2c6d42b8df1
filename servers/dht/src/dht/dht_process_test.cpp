// Server processes on a loopback DHT of the test's own, one of them killed
// and restarted on its old ports and then on new ones, with room members
// joining by short code through a directory other than the one the host
// published at.
#include <gtest/gtest.h>

#include <csignal>

#include "dht/loopback_dht_test_support.h"
#include "harness_test_support.h"

namespace tolvenar::dht {
namespace {

using call::harness::GUARD;
using call::harness::joined;
using call::harness::read_after;
using call::harness::read_line_equal;
using call::harness::Servers;
using call::harness::servers_listening;
using call::harness::start;

// Port 0 picks free ports; a restarted directory takes its old ones, as a
// restarted server behind its name would.
std::optional<Servers> start_directory(const testing::LoopbackDht& net, int relay_port = 0, int directory_port = 0) {
    return servers_listening(start({SERVIDOR_PATH, "--relay", "127.0.0.1:" + std::to_string(relay_port), "--directory",
                                    "127.0.0.1:" + std::to_string(directory_port), "--dht", net.bootstrap(),
                                    "--dht-listen", "127.0.0.1:0"}));
}

std::vector<std::string> room_harness(std::vector<std::string> args) {
    args.insert(args.begin(), ROOM_HARNESS_PATH);
    return args;
}

// Joins by `code` through `servers` as `name`, says hello and leaves.
void join_and_chat(netlab::Child& host, const Servers& servers, const std::string& code, const std::string& name) {
    auto args = servers.options();
    args.insert(args.begin(), {"join", code, "--name", name});
    auto child = start(room_harness(args));
    ASSERT_TRUE(child);
    std::optional<std::string> slot;
    for (std::string seen; !slot;) {
        auto line = child->read_line(GUARD);
        ASSERT_TRUE(line) << name << " printed no slot after:\n" << seen;
        if (line->rfind("you ", 0) == 0) slot = line->substr(4);
        seen += *line + "\n";
    }
    auto member = std::optional<call::harness::Member>(call::harness::Member{std::move(*child), *slot});
    EXPECT_TRUE(read_line_equal(host, "joined " + member->slot + " " + name));
    ASSERT_TRUE(member->process.write("hola " + name + "\n"));
    EXPECT_TRUE(read_line_equal(host, "chat " + member->slot + " hola " + name));
    member->process.close_stdin();
    EXPECT_EQ(member->process.wait(GUARD), 0);
}

TEST(DhtDirectoryProcesses, ACodePublishedAtOneDirectoryJoinsThroughAnotherAndOutlivesItsRestarts) {
    testing::LoopbackDht net(16);
    ASSERT_TRUE(net.wait_joined());
    auto a = start_directory(net);
    ASSERT_TRUE(a);
    auto b = start_directory(net);
    ASSERT_TRUE(b);

    const int before = net.items_put();
    auto host_args = a->options();
    host_args.insert(host_args.begin(), "host");
    auto host = start(room_harness(host_args));
    ASSERT_TRUE(host);
    auto code = read_after(*host, "code ");
    ASSERT_TRUE(code);
    EXPECT_EQ(code->size(), 6u);
    ASSERT_TRUE(net.wait_items(before + 1));
    join_and_chat(*host, *b, *code, "Ana");

    // A dies with every record in its memory; its successor on its old
    // ports finds the code in the DHT, and so does the one after, which
    // comes back on new ports. Each time the others still name the node
    // that died.
    a->process.send_signal(SIGKILL);
    a->process.wait(GUARD);
    auto a_again = start_directory(net, a->relay_port, a->directory_port);
    ASSERT_TRUE(a_again);
    join_and_chat(*host, *a_again, *code, "Bea");
    a_again->process.send_signal(SIGKILL);
    a_again->process.wait(GUARD);
    auto a_elsewhere = start_directory(net);
    ASSERT_TRUE(a_elsewhere);
    join_and_chat(*host, *a_elsewhere, *code, "Cai");

    host->close_stdin();
    EXPECT_EQ(host->wait(GUARD), 0);
    for (Servers* s : {&*b, &*a_elsewhere}) {
        s->process.send_signal(SIGTERM);
        EXPECT_EQ(s->process.wait(GUARD), 0);
    }
}

}  // namespace
}  // namespace tolvenar::dht
