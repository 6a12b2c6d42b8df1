// Joins between separate room-harness processes: by short code through a
// local relay and directory, and joins that fail, each of which must print
// its error text and end on its own.
#include <gtest/gtest.h>

#include <csignal>
#include <optional>
#include <string>
#include <vector>

#include "call/harness_test_support.h"
#include "invite/parse_invite.h"
#include "invite/room_invite.h"
#include "netlab/child.h"

namespace tolvenar::call {
namespace {

using namespace harness;

std::vector<std::string> room_harness(std::vector<std::string> args) {
    args.insert(args.begin(), ROOM_HARNESS_PATH);
    return args;
}

std::optional<Servers> start_servers() {
    return servers_listening(start({SERVIDOR_PATH, "--relay", "127.0.0.1:0", "--directory", "127.0.0.1:0"}));
}

// The invite with one byte of its room key changed, still well formed.
std::string with_wrong_key(const std::string& text) {
    auto parsed = invite::parse_invite_text(text);
    if (!parsed || !std::holds_alternative<invite::RoomInvite>(*parsed)) {
        ADD_FAILURE() << "not an invite: " << text;
        return text;
    }
    auto& room_invite = std::get<invite::RoomInvite>(*parsed);
    room_invite.key.mutable_bytes()[0] ^= 0x01;
    return invite::invite_link_text(room_invite);
}

// The invite with a character of its payload changed, so that its check fails.
std::string mangled(std::string text) {
    const std::size_t at = invite::ROOM_LINK_PREFIX.size() + 10;
    text[at] = text[at] == 'A' ? 'B' : 'A';
    return text;
}

struct FailedJoin {
    const char* name;
    std::vector<std::string> argv;
    std::string text;
};

// Each join prints one "error" line with the text and exits with 1 on its
// own: an exit code of its own also says the sanitizers found nothing left.
void expect_failures(const std::vector<FailedJoin>& rows) {
    std::vector<std::optional<netlab::Child>> children;
    for (const auto& row : rows) children.push_back(start(row.argv));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].name);
        if (!children[i]) continue;
        EXPECT_EQ(read_after(*children[i], "error "), rows[i].text);
        children[i]->close_stdin();
        EXPECT_EQ(children[i]->wait(GUARD), 1);
    }
}

TEST(RoomHarnessJoin, ByShortCodeThroughTheLocalDirectoryAndRelay) {
    auto servers = start_servers();
    ASSERT_TRUE(servers);
    auto host_args = servers->options();
    host_args.insert(host_args.begin(), "host");
    auto host = start(room_harness(host_args));
    ASSERT_TRUE(host);
    auto code = read_after(*host, "code ");
    ASSERT_TRUE(code);
    EXPECT_EQ(code->size(), 6u);

    auto join_args = servers->options();
    join_args.insert(join_args.begin(), {"join", *code, "--name", "Ana"});
    auto ana = joined(start(room_harness(join_args)));
    ASSERT_TRUE(ana);
    EXPECT_TRUE(read_line_equal(*host, "joined " + ana->slot + " Ana"));
    ASSERT_TRUE(ana->process.write("por codigo\n"));
    EXPECT_TRUE(read_line_equal(*host, "chat " + ana->slot + " por codigo"));

    ana->process.close_stdin();
    EXPECT_EQ(ana->process.wait(GUARD), 0);
    host->close_stdin();
    EXPECT_EQ(host->wait(GUARD), 0);
    servers->process.send_signal(SIGTERM);
    EXPECT_EQ(servers->process.wait(GUARD), 0);
}

TEST(RoomHarnessJoin, RefusedAndUnansweredJoinsPrintTheirTextAndEnd) {
    auto host = start(room_harness({"host"}));
    ASSERT_TRUE(host);
    auto invite = read_after(*host, "invite ");
    ASSERT_TRUE(invite);
    auto silent = start(room_harness({"silent"}));
    ASSERT_TRUE(silent);
    auto silent_invite = read_after(*silent, "invite ");
    ASSERT_TRUE(silent_invite);

    auto gone = start(room_harness({"host"}));
    ASSERT_TRUE(gone);
    auto gone_invite = read_after(*gone, "invite ");
    ASSERT_TRUE(gone_invite);
    gone->close_stdin();
    ASSERT_EQ(gone->wait(GUARD), 0);

    // These two wait out the answer limit and the handshake's while the others run.
    auto unanswered = start(room_harness({"join", *silent_invite}));
    ASSERT_TRUE(unanswered);
    auto unreached = start(room_harness({"join", *gone_invite}));
    ASSERT_TRUE(unreached);
    expect_failures({
        {"wrong room key", room_harness({"join", with_wrong_key(*invite)}), "the invite is no longer valid"},
        {"mangled invite", room_harness({"join", mangled(*invite)}), "the invite is incomplete or was copied wrong"},
        {"older greeting", room_harness({"join", *invite, "--scheme", "1"}),
         "your version of Tolvenar is not compatible with the room's"},
        {"code without public relays", room_harness({"join", "ABCDEF", "--code", "6"}),
         "short codes only work with the public relays. Ask for the invite link"},
        {"hidden address without a relay", room_harness({"join", *invite, "--hide-ip"}),
         "could not start the network: hiding your IP requires a relay"},
    });

    // The host holds one of the sixteen places itself.
    auto crowd = start(room_harness({"join", *invite, "--count", "15"}));
    ASSERT_TRUE(crowd);
    for (int i = 0; i < 15; ++i) ASSERT_TRUE(read_after(*crowd, "you ")) << i;
    expect_failures({{"full room", room_harness({"join", *invite}), "the room is full"}});

    EXPECT_EQ(read_after(*unanswered, "error "), "no answer. Is the room still open?");
    EXPECT_EQ(unanswered->wait(GUARD), 1);
    EXPECT_EQ(read_after(*unreached, "error "),
              "could not connect to the room. Check that it is still open and that the invite is the latest one");
    EXPECT_EQ(unreached->wait(GUARD), 1);

    crowd->close_stdin();
    EXPECT_EQ(crowd->wait(GUARD), 0);
    silent->close_stdin();
    EXPECT_EQ(silent->wait(GUARD), 0);
    host->close_stdin();
    EXPECT_EQ(host->wait(GUARD), 0);
}

// A host started with --large takes guests past the sixteen places of a
// plain room, up to 64 members: a crowd of 62 and one more separate
// process fill it with the host, and the next guest finds it full.
TEST(RoomHarnessJoin, ALargeRoomHoldsSixtyFour) {
    auto host = start(room_harness({"host", "--large"}));
    ASSERT_TRUE(host);
    auto invite = host_invite_and_slot(*host);
    ASSERT_TRUE(invite);
    auto crowd = start(room_harness({"join", invite->first, "--count", "62"}));
    ASSERT_TRUE(crowd);
    for (int i = 0; i < 62; ++i) ASSERT_TRUE(read_after(*crowd, "you ")) << i;
    auto last = joined(start(room_harness({"join", invite->first, "Ultima"})));
    ASSERT_TRUE(last);
    EXPECT_TRUE(read_line_equal(*host, "joined " + last->slot + " Ultima"));
    // The room's chat reaches its last guest.
    ASSERT_TRUE(host->write("caben todos\n"));
    EXPECT_TRUE(read_line_equal(last->process, "chat " + invite->second + " caben todos"));
    expect_failures({{"past 64 places", room_harness({"join", invite->first}), "the room is full"}});

    for (netlab::Child* child : {&last->process, &*crowd, &*host}) {
        child->close_stdin();
        EXPECT_EQ(child->wait(GUARD), 0);
    }
}

}  // namespace
}  // namespace tolvenar::call
