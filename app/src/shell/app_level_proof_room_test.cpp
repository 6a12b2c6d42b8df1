// The level proof in a real room: a certificate fetched through the levels
// exchange is proven to a room harness host once, and not again while
// nothing changes.
#include "shell/headless_test_support.h"

#include "call/harness_test_support.h"
#include "documents/test_signing.h"
#include "encoding/zbase32.h"
#include "records/directory_client.h"
#include "relay/public_relays.h"
#include "room_screen/shared_operations.h"
#include "util/page_links.h"
#include "web/testing/maker_service_stub.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <thread>

namespace tolvenar::shell {
namespace {

using namespace call::harness;
using web::testing::MakerServiceStub;

class LevelProofRoom : public testing::Headless {
protected:
    void SetUp() override {
        Headless::SetUp();
        maker_key_text = encoding::zbase32_encode(documents::testing::test_maker_key());
        make_app();
        app->settings().name = "Ana";
        app->settings().links_page = stub.base_url();
    }
    void TearDown() override {
        Headless::TearDown();
        util::set_page_base_url(previous_page_base);
        if (servers) {
            servers->process.send_signal(SIGTERM);
            EXPECT_EQ(servers->process.wait(GUARD), 0);
        }
    }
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
    RoomScreenState* room_state() {
        auto* in_room = std::get_if<RoomSlotInRoom>(&app->room_slot_for_testing());
        return in_room ? in_room->state.get() : nullptr;
    }

    const std::string previous_page_base = util::page_base_url();
    MakerServiceStub stub;
    std::optional<Servers> servers;
};

TEST_F(LevelProofRoom, TheHeldCertificateIsProvenOnceToTheHost) {
    // The call's challenge is already done: joining claims nothing, so no
    // new certificate (and no new proof) follows.
    stub.answer_levels([](const nlohmann::json& request) {
        return std::pair{200, MakerServiceStub::levels_reply(request, 220, 3, {"nombre", "llamada"})};
    });
    ASSERT_TRUE(frames_until([&] { return std::holds_alternative<RoomSlotNone>(app->room()); }));
    ASSERT_TRUE(frames_until([&] {
        return app->level_state().level_certificate.has_value() && !app->level_state().sync_in_flight;
    }));

    servers = servers_listening(start({SERVIDOR_PATH, "--relay", "127.0.0.1:0", "--directory", "127.0.0.1:0"}));
    ASSERT_TRUE(servers);
    p2p::relay::set_public_relays({"http://127.0.0.1:" + std::to_string(servers->relay_port)});
    records::set_directory_base_url("http://127.0.0.1:" + std::to_string(servers->directory_port));
    auto host_args = servers->options();
    host_args.insert(host_args.begin(), {ROOM_HARNESS_PATH, "host", "--name", "Luis"});
    auto host = start(host_args);
    ASSERT_TRUE(host);
    auto invite = read_after(*host, "invite ");
    ASSERT_TRUE(invite);
    app->open_invite_text(*context, *invite);
    ASSERT_TRUE(frames_until([&] { return room_state() != nullptr; })) << app->error_line().value_or("");
    const std::string own = std::to_string(room_screen::own_slot(*room_state()));

    // The host's lines are read beside the frames, which stay on the
    // toolkit's thread; the read ends with the lines or their guards.
    std::optional<std::string> proof, second;
    std::atomic<bool> read = false;
    std::thread reader([&] {
        proof = read_after(*host, "badge " + own + " ");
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
    EXPECT_FALSE(second) << "first: " << *proof << " own " << own << "\nsecond: " << *second;

    app->leave_room(*context, room_screen::LeaveQuiet{});
    host->close_stdin();
    EXPECT_EQ(host->wait(GUARD), 0);
}

}  // namespace
}  // namespace tolvenar::shell
