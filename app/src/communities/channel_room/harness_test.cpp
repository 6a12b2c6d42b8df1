// Community members as separate processes on loopback, each running the
// program's community loop, with a relay and record directory server:
// posts, deletions, decrees and charters flow through the channel room and
// land in one order on all, a late joiner catches up, kept posts survive a
// restart and reach the archive through the loop's save, a removed member
// gets no room, a lost host's members prove themselves again, two hosts of
// the room meet, and records go through the directory.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <set>

#include "call/harness_test_support.h"
#include "communities/store/stored_keys.h"
#include "community/test_support.h"
#include "testing/temp_dir.h"

namespace tolvenar::communities {
namespace {

using call::harness::read_after;
using call::harness::read_line_equal;
using community::testing::Community;
using community::testing::sample_charter;

struct Person {
    std::string seed;
    community::MemberKey key{};
};

class CommunityHarness : public ::testing::Test {
protected:
    void SetUp() override {
        servers = call::harness::servers_listening(
            call::harness::start({SERVIDOR_PATH, "--relay", "127.0.0.1:0", "--directory", "127.0.0.1:0"}));
        ASSERT_TRUE(servers);
    }

    Person person() {
        const auto seed = crypto::random_secret<32>();
        return Person{communities::to_hex_lower(seed.bytes()),
                      community::community_identity_key(seed.bytes(), c.id()).public_key()};
    }
    std::string charter_hex(const community::Charter& charter) {
        return communities::to_hex_lower(community::encode_signed_charter(c.seal(charter)));
    }
    // A member process with a data folder of its own (kept across restarts).
    // One started before another's room is published finds no room by the
    // code and hosts one of its own, so tests that want a single room wait
    // for "room published" first.
    netlab::Child start(const std::string& name, const Person& who, const std::string& charter, bool owner = false,
                        std::vector<std::string> extra = {}) {
        const community::CommunityId id = c.id();
        std::vector<std::uint8_t> keys(id.begin(), id.end());
        keys.insert(keys.end(), c.secret.bytes().begin(), c.secret.bytes().end());
        std::vector<std::string> argv = {COMMUNITY_HARNESS_PATH, "--keys", communities::to_hex_lower(keys), "--charter",
                                         charter, "--identity", who.seed, "--name", name};
        if (owner) argv.insert(argv.end(), {"--owner", communities::to_hex_lower(c.owner.seed())});
        const auto options = servers->options();
        argv.insert(argv.end(), options.begin(), options.begin() + 4);  // relay and directory
        argv.insert(argv.end(), extra.begin(), extra.end());
        netlab::SpawnOptions spawn;
        const auto folder = home.path() / name;
        spawn.environment = {"XDG_CONFIG_HOME=" + folder.string(), "HOME=" + folder.string()};
        auto child = call::harness::start(argv, spawn);
        EXPECT_TRUE(child);
        return std::move(*child);
    }

    // Whether the member's data folder holds a kept-message archive.
    bool has_archive(const std::string& name) {
        std::error_code ec;
        for (auto it = std::filesystem::recursive_directory_iterator(home.path() / name, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
            if (it->path().filename().string().rfind("mensajes-", 0) == 0) return true;
        return false;
    }

    Community c;
    testing::TempDir home;
    std::optional<call::harness::Servers> servers;
};

TEST_F(CommunityHarness, PostsDeletionsDecreesAndChartersFlowAndALateJoinerCatchesUp) {
    const std::string charter = charter_hex(sample_charter());
    auto ana = start("ana", person(), charter, true);
    ASSERT_TRUE(read_after(ana, "room published"));
    ana.write("/post 1 hola\n");
    ASSERT_TRUE(read_line_equal(ana, "message 1 hola"));

    auto luis = start("luis", person(), charter);
    ASSERT_TRUE(read_after(luis, "room open"));
    ASSERT_TRUE(read_line_equal(luis, "message 1 hola"));  // through the summary and its history
    luis.write("/post 1 qué tal\n");
    ASSERT_TRUE(read_line_equal(ana, "message 1 qué tal"));

    ana.write("/delete 1 hola\n");
    ASSERT_TRUE(read_line_equal(luis, "deleted 1 hola"));
    ana.write("/rename Los de siempre\n");
    ASSERT_TRUE(read_after(luis, "charter "));
    ana.write("/decrees 70\n");
    ASSERT_TRUE(read_line_equal(ana, "decrees made 70 stored 64"));
    ASSERT_TRUE(read_line_equal(luis, "decrees stored 64"));

    auto eva = start("eva", person(), charter);
    ASSERT_TRUE(read_after(eva, "room open"));
    ASSERT_TRUE(read_line_equal(eva, "message 1 qué tal"));
    ASSERT_TRUE(read_after(eva, "charter "));

    // The owner publishes the charter record; another member fetches it.
    ana.write("/publish\n");
    ASSERT_TRUE(read_line_equal(ana, "published ok"));
    eva.write("/fetch\n");
    const auto fetched = read_after(eva, "fetched ");
    ASSERT_TRUE(fetched);
    EXPECT_NE(*fetched, "none");
}

TEST_F(CommunityHarness, ARestartKeepsKeptPostsAndLosesLiveOnes) {
    const std::string charter = charter_hex(sample_charter());
    auto ana = start("ana", person(), charter, true);
    ASSERT_TRUE(read_after(ana, "room published"));
    const Person luis_id = person();
    {
        auto luis = start("luis", luis_id, charter);
        ASSERT_TRUE(read_after(luis, "room open"));
        luis.write("/post 1 guardado\n/post 3 en vivo\n");
        ASSERT_TRUE(read_line_equal(ana, "message 3 en vivo"));
        luis.write("/quit\n");
        ASSERT_TRUE(read_line_equal(luis, "bye"));
    }
    auto luis = start("luis", luis_id, charter);
    std::vector<std::string> before_room;
    for (;;) {
        auto line = luis.read_line(call::harness::GUARD);
        ASSERT_TRUE(line);
        if (line->rfind("room open", 0) == 0) break;
        before_room.push_back(*line);
    }
    EXPECT_NE(std::find(before_room.begin(), before_room.end(), "kept 1 guardado"), before_room.end());
    EXPECT_EQ(std::find(before_room.begin(), before_room.end(), "kept 3 en vivo"), before_room.end());

    // A live-only channel's posts are never written: the member that posted
    // one finds nothing of it in its archive after a restart. (The archive
    // itself may exist: the channel's kept history reaches the member too.)
    const Person eva_id = person();
    {
        auto eva = start("eva", eva_id, charter);
        ASSERT_TRUE(read_after(eva, "room open"));
        eva.write("/post 3 solo en vivo\n");
        ASSERT_TRUE(read_line_equal(ana, "message 3 solo en vivo"));
        eva.write("/quit\n");
        ASSERT_TRUE(read_line_equal(eva, "bye"));
    }
    auto eva = start("eva", eva_id, charter);
    for (;;) {
        auto line = eva.read_line(call::harness::GUARD);
        ASSERT_TRUE(line);
        if (line->rfind("room open", 0) == 0) break;
        EXPECT_NE(*line, "kept 3 solo en vivo");
    }
}

// A kept post is written by the loop's own save a few seconds after it,
// with the member still running.
TEST_F(CommunityHarness, AKeptPostReachesTheArchiveThroughTheScheduledSave) {
    const std::string charter = charter_hex(sample_charter());
    auto ana = start("ana", person(), charter, true);
    ASSERT_TRUE(read_after(ana, "room published"));
    EXPECT_FALSE(has_archive("ana"));
    ana.write("/post 1 para el archivo\n");
    ASSERT_TRUE(read_line_equal(ana, "saved"));
    EXPECT_TRUE(has_archive("ana"));
}

TEST_F(CommunityHarness, ARemovedMemberGetsNoRoomAndTheOthersGoOn) {
    const Person removed = person();
    community::Charter with_removed = sample_charter();
    with_removed.removed = {community::member_mark(removed.key)};
    const std::string charter = charter_hex(with_removed);
    auto luis = start("luis", person(), charter);  // the host, not the owner
    ASSERT_TRUE(read_after(luis, "room published"));
    auto ana = start("ana", person(), charter, true);
    ASSERT_TRUE(read_after(ana, "room open"));
    auto eva = start("eva", removed, charter);
    ASSERT_TRUE(read_line_equal(eva, "no record"));
    ana.write("/post 1 seguimos\n");
    ASSERT_TRUE(read_line_equal(luis, "message 1 seguimos"));
    // Still nothing to post into: the loop made no record for her.
    eva.write("/post 1 hola\n");
    ASSERT_TRUE(read_line_equal(eva, "not ready"));
}

// Three members, one of them wanted as a shown community: each one's posts
// reach the others, and all three hold them in one order.
TEST_F(CommunityHarness, PostsFromEachLandInOneOrderOnAll) {
    const std::string charter = charter_hex(sample_charter());
    auto ana = start("ana", person(), charter, true);
    ASSERT_TRUE(read_after(ana, "room published"));
    auto luis = start("luis", person(), charter);
    auto eva = start("eva", person(), charter, false, {"--shown"});
    ASSERT_TRUE(read_after(luis, "proof "));
    ASSERT_TRUE(read_after(eva, "proof "));
    std::vector<netlab::Child*> members = {&ana, &luis, &eva};
    const std::vector<std::string> names = {"ana", "luis", "eva"};
    for (std::size_t i = 0; i < members.size(); ++i)
        for (int n = 0; n < 3; ++n) members[i]->write("/post 1 " + names[i] + std::to_string(n) + "\n");
    std::vector<std::string> orders;
    for (netlab::Child* member : members) {
        std::set<std::string> seen;
        while (seen.size() < 9) {
            auto line = member->read_line(call::harness::GUARD);
            ASSERT_TRUE(line);
            if (line->rfind("message 1 ", 0) == 0) seen.insert(line->substr(10));
        }
        member->write("/order 1\n");
        auto order = read_after(*member, "order ");
        ASSERT_TRUE(order);
        orders.push_back(*order);
    }
    EXPECT_EQ(orders[0], orders[1]);
    EXPECT_EQ(orders[0], orders[2]);
}

// A member succeeds the killed host; or, when the host died before its
// members told it their addresses, each hosts a room of its own until one
// gives way and joins the other.
TEST_F(CommunityHarness, MembersProveThemselvesAgainToANewHost) {
    const std::string charter = charter_hex(sample_charter());
    // The members wait out the idle time-out: a lowered one, the same for all.
    const auto lowered = call::harness::with_lowered_idle_timeout({});
    auto ana = start("ana", person(), charter, true, lowered);
    ASSERT_TRUE(read_after(ana, "room published"));
    auto luis = start("luis", person(), charter, false, lowered);
    ASSERT_TRUE(read_after(luis, "proof "));
    auto eva = start("eva", person(), charter, false, lowered);
    ASSERT_TRUE(read_after(eva, "proof "));
    ana.send_signal(SIGKILL);
    // A member takes the room over; each proves itself again to the new host.
    ASSERT_TRUE(read_after(luis, "proof "));
    ASSERT_TRUE(read_after(eva, "proof "));
    luis.write("/post 1 sigue\n");
    ASSERT_TRUE(read_line_equal(eva, "message 1 sigue"));
}

// Two members that both found nobody host the room twice; the one that gives
// way must leave the other's code record standing, or neither finds the
// other and the community stays split.
TEST_F(CommunityHarness, TwoMembersHostingAtOnceMeetInOneRoom) {
    const std::string charter = charter_hex(sample_charter());
    auto luis = start("luis", person(), charter);
    auto eva = start("eva", person(), charter);
    ASSERT_TRUE(read_after(luis, "room open"));
    ASSERT_TRUE(read_after(eva, "room open"));
    luis.write("/post 1 juntos\n");
    ASSERT_TRUE(read_line_equal(eva, "message 1 juntos"));
}

}  // namespace
}  // namespace tolvenar::communities
