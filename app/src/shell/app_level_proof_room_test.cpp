// The level proof in a real room: a certificate fetched through the levels
// exchange is proven to a room harness host once, and not again while
// nothing changes; with a community's channel room open beside the call,
// each room keeps its own proof.
#include "shell/headless_test_support.h"

#include "call/harness_test_support.h"
#include "communities/channel_room/driver_test_support.h"
#include "documents/test_signing.h"
#include "encoding/zbase32.h"
#include "records/directory_client.h"
#include "relay/public_relays.h"
#include "room_screen/shared_operations.h"
#include "util/page_links.h"
#include "testing/temp_dir.h"
#include "web/testing/maker_service_stub.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <thread>

namespace tolvenar::shell {
namespace {

using namespace call::harness;
using web::testing::MakerServiceStub;

// Drives the app frame by frame on the test's own thread against a stubbed web service, while
// relay, directory and room hosts run as child processes. A test first gets its certificate with
// hold_certificate and then calls start_servers, whose ports both the app and the harness
// processes use.
class LevelProofRoom : public testing::Headless {
protected:
    void SetUp() override {
        Headless::SetUp();
        // The key text is set before make_app; the name and the page address go into the settings
        // of the app it builds, so they have to follow it.
        maker_key_text = encoding::zbase32_encode(documents::testing::test_maker_key());
        make_app();
        app->settings().name = "Ana";
        app->settings().links_page = stub.base_url();
    }
    void TearDown() override {
        Headless::TearDown();
        // The page address is shared by the whole process, so the one found at construction is put
        // back for later tests. The servers are stopped only after the base teardown.
        util::set_page_base_url(previous_page_base);
        if (servers) {
            servers->process.send_signal(SIGTERM);
            EXPECT_EQ(servers->process.wait(GUARD), 0);
        }
    }
    // Draws a frame before each check, so the predicate sees fresh state. After GUARD it is
    // checked a last time without a frame, and false comes back instead of a test failure, so
    // callers assert on the result.
    template <class Pred>
    bool frames_until(Pred pred) {
        const auto deadline = std::chrono::steady_clock::now() + GUARD;
        while (std::chrono::steady_clock::now() < deadline) {
            frame();
            if (pred()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return pred();
    }
    void start_servers() {
        // Port 0 lets the system pick free ports, so parallel runs don't collide; the ports really
        // taken are read back from the servers below.
        servers = servers_listening(start({SERVIDOR_PATH, "--relay", "127.0.0.1:0", "--directory", "127.0.0.1:0"}));
        ASSERT_TRUE(servers);
        p2p::relay::set_public_relays({"http://127.0.0.1:" + std::to_string(servers->relay_port)});
        records::set_directory_base_url("http://127.0.0.1:" + std::to_string(servers->directory_port));
    }
    void hold_certificate() {
        // The call's challenge is already done: joining claims nothing, so
        // no new certificate (and no new proof) follows.
        stub.answer_levels([](const nlohmann::json& request) {
            return std::pair{200, MakerServiceStub::levels_reply(request, 220, 3, {"nombre", "llamada"})};
        });
        ASSERT_TRUE(frames_until([&] { return std::holds_alternative<RoomSlotNone>(app->room()); }));
        // Both conditions are needed: with a certificate held but an exchange still in flight, its
        // result could change the levels state in the middle of a test.
        ASSERT_TRUE(frames_until([&] {
            return app->level_state().level_certificate.has_value() && !app->level_state().sync_in_flight;
        }));
    }
    // Null unless the slot holds a joined room. The state stays owned by the slot, so ask again
    // after a frame instead of keeping the pointer.
    RoomScreenState* room_state() {
        auto* in_room = std::get_if<RoomSlotInRoom>(&app->room_slot_for_testing());
        return in_room ? in_room->state.get() : nullptr;
    }

    const std::string previous_page_base = util::page_base_url();
    MakerServiceStub stub;
    // Empty until start_servers; TearDown stops the processes only if it was filled.
    std::optional<Servers> servers;
};

TEST_F(LevelProofRoom, TheHeldCertificateIsProvenOnceToTheHost) {
    hold_certificate();
    start_servers();
    auto host_args = servers->options();
    // The program and its "host" command go in front of the server options, since the first entry
    // is what gets started.
    host_args.insert(host_args.begin(), {ROOM_HARNESS_PATH, "host", "--name", "Luis"});
    auto host = start(host_args);
    ASSERT_TRUE(host);
    auto invite = read_after(*host, "invite ");
    ASSERT_TRUE(invite);
    app->open_invite_text(*context, *invite);
    ASSERT_TRUE(frames_until([&] { return room_state() != nullptr; })) << app->error_line().value_or("");
    // The slot picks out this app's line at the host: for slot 1 the reader looks for "badge 1 ",
    // and the trailing space keeps "badge 12 " from matching.
    const std::string own = std::to_string(room_screen::own_slot(*room_state()));

    // The host's lines are read beside the frames, which stay on the
    // toolkit's thread; the read ends with the lines or their guards.
    std::optional<std::string> proof, second;
    // The flag only ends the frame loop. The two optionals are plain data written by the reader,
    // so they are read after the join.
    std::atomic<bool> read = false;
    std::thread reader([&] {
        proof = read_after(*host, "badge " + own + " ");
        // Any slot matches here, so any further badge line within five seconds counts as a second
        // proof. A passing run waits out that time.
        if (proof) second = read_after(*host, "badge ", std::chrono::seconds(5));
        read = true;
    });
    while (!read) {
        frame();
        std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
    reader.join();
    ASSERT_TRUE(proof);
    EXPECT_EQ(proof->substr(0, 3), "64 ");
    // The message is built only when the check fails, and then second holds a value to
    // dereference.
    EXPECT_FALSE(second) << "first: " << *proof << " own " << own << "\nsecond: " << *second;

    app->leave_room(*context, room_screen::LeaveQuiet{});
    host->close_stdin();
    EXPECT_EQ(host->wait(GUARD), 0);
}

// The call proves itself every frame and the community's channel room once
// a second; each keeps its own proof, so neither signs again.
TEST_F(LevelProofRoom, TheCallAndAChannelRoomKeepTheirOwnProofs) {
    hold_certificate();
    start_servers();
    community::testing::Community c;
    // Dated one second back, so the charter's time has already passed when the owner process and
    // the app read it.
    const community::SignedCharter charter =
        c.seal(community::testing::sample_charter(), community::unix_time_ms(task::RealClock{}) - 1000);
    std::vector<std::string> owner_args = {
        COMMUNITY_HARNESS_PATH, "--keys", communities::driver_testing::keys_hex(c), "--charter",
        communities::driver_testing::charter_hex(charter), "--identity",
        communities::to_hex_lower(crypto::random_secret<32>().bytes()), "--owner",
        communities::to_hex_lower(c.owner.seed()), "--name", "Luis"};
    const auto options = servers->options();
    // Copies only the first four entries, so the options must hold at least that many; the host
    // below gets all of them.
    owner_args.insert(owner_args.end(), options.begin(), options.begin() + 4);
    // A home of its own keeps the owner's files apart from those of the user running the test.
    // Declared before the owner process, the directory is removed after that object is gone.
    tolvenar::testing::TempDir owner_home;
    netlab::SpawnOptions spawn;
    spawn.environment = {"XDG_CONFIG_HOME=" + owner_home.path().string(), "HOME=" + owner_home.path().string()};
    auto owner = start(owner_args, spawn);
    ASSERT_TRUE(owner);
    // The community's room has to be published before the app goes looking for it.
    ASSERT_TRUE(read_after(*owner, "room published"));

    auto host_args = servers->options();
    host_args.insert(host_args.begin(), {ROOM_HARNESS_PATH, "host", "--name", "Eva"});
    auto host = start(host_args);
    ASSERT_TRUE(host);
    auto invite = read_after(*host, "invite ");
    ASSERT_TRUE(invite);
    app->open_invite_text(*context, *invite);
    ASSERT_TRUE(frames_until([&] { return room_state() != nullptr; })) << app->error_line().value_or("");
    const std::string own = std::to_string(room_screen::own_slot(*room_state()));
    std::optional<std::string> call_proof;
    std::atomic<bool> read = false;
    std::thread reader([&] {
        call_proof = read_after(*host, "badge " + own + " ");
        read = true;
    });
    while (!read) {
        frame();
        std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
    reader.join();
    // The call's proof must exist before the community is added, so that the two cache entries
    // counted below are the call's and the channel room's.
    ASSERT_TRUE(call_proof);

    // The community's channel page is open beside the call.
    app->settings().communities.push_back(communities::driver_testing::saved_community(c, charter));
    app->communities().open_channel_page = communities::ChannelRef{c.id(), community::testing::CHAT};
    // Looks the room up afresh on each call, as frames may change the map. The sent badge has two
    // layers: the outer one is empty until something is recorded, the inner one when what was
    // recorded holds no proof.
    const auto channel_proof = [&]() -> const wire::BadgeProof* {
        auto& rooms = app->communities().rooms;
        auto found = rooms.find(c.id());
        if (found == rooms.end() || !found->second.room || !found->second.room->badge_sent) return nullptr;
        const auto& sent = *found->second.room->badge_sent;
        return sent ? &*sent : nullptr;
    };
    ASSERT_TRUE(frames_until([&] { return channel_proof() != nullptr; }));
    EXPECT_EQ(app->level_state().proof_cache.size(), 2u);
    // Taken once both proofs exist, so any later signing would raise the count above it.
    const std::uint64_t built = app->level_state().proof_cache.built();

    // Two more rounds of the channel rooms' update, the call's proof asked
    // for in every frame between them.
    for (int round = 0; round < 2; ++round) {
        // Read anew in each round, so the second wait needs a further update and can't pass on the
        // first one.
        const auto last = app->communities().last_channel_update;
        ASSERT_TRUE(frames_until([&] { return app->communities().last_channel_update != last; }));
    }
    EXPECT_EQ(app->level_state().proof_cache.built(), built);
    ASSERT_TRUE(channel_proof());
    EXPECT_TRUE(room_state() != nullptr);

    app->leave_room(*context, room_screen::LeaveQuiet{});
    host->close_stdin();
    EXPECT_EQ(host->wait(GUARD), 0);
    owner->write("/quit\n");
    // Only an exit within GUARD is required of the owner, whatever its code; the host must end
    // with 0.
    EXPECT_TRUE(owner->wait(GUARD).has_value());
}

}  // namespace
}  // namespace tolvenar::shell
