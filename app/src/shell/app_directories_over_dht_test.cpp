// The application's room code across directories that share their records
// over the DHT: the application publishes through one directory, a room
// harness joins by the code through another. The DHT, both directories and
// the guest are processes of their own; the DHT is a loopback one.
#include "shell/headless_test_support.h"

#include "call/harness_test_support.h"
#include "records/directory_client.h"
#include "relay/public_relays.h"
#include "room_screen/invite_rows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

namespace tolvenar::shell {
namespace {

using namespace call::harness;

// Enough nodes that a put reaches several besides the directories' own.
constexpr const char* DHT_NODES = "16";

class DirectoriesOverDht : public testing::Headless {
protected:
    void SetUp() override {
        Headless::SetUp();
        app->settings().name = "Ana";
        ASSERT_TRUE(frames_until([&] { return std::holds_alternative<RoomSlotNone>(app->room()); }));
        dht = start({LOOPBACK_DHT_PATH, DHT_NODES});
        ASSERT_TRUE(dht);
        const auto nodes = read_after(*dht, "dht ");
        ASSERT_TRUE(nodes) << "the loopback DHT printed no nodes";
        for (auto* directory : {&a, &b}) {
            *directory = servers_listening(start({SERVIDOR_PATH, "--relay", "127.0.0.1:0", "--directory",
                                                  "127.0.0.1:0", "--dht", *nodes, "--dht-listen", "127.0.0.1:0"}));
            ASSERT_TRUE(*directory);
        }
        // The application's public relay and directory are A's.
        p2p::relay::set_public_relays({"http://127.0.0.1:" + std::to_string(a->relay_port)});
        records::set_directory_base_url("http://127.0.0.1:" + std::to_string(a->directory_port));
    }
    void TearDown() override {
        Headless::TearDown();
        for (auto* directory : {&a, &b}) {
            if (!*directory) continue;
            (*directory)->process.send_signal(SIGTERM);
            EXPECT_EQ((*directory)->process.wait(GUARD), 0);
        }
        if (dht) {
            dht->close_stdin();
            EXPECT_EQ(dht->wait(GUARD), 0);
        }
    }

    // Frames until `done` holds; the guard only keeps a broken test from hanging.
    template <class Done>
    bool frames_until(Done done) {
        const auto deadline = std::chrono::steady_clock::now() + GUARD;
        for (;;) {
            frame();
            if (done()) return true;
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    RoomScreenState* room_state() {
        auto* in_room = std::get_if<RoomSlotInRoom>(&app->room_slot_for_testing());
        return in_room ? in_room->state.get() : nullptr;
    }

    std::optional<netlab::Child> dht;
    std::optional<Servers> a, b;
};

TEST_F(DirectoriesOverDht, ARoomsCodePublishedThroughOneDirectoryJoinsThroughTheOther) {
    app->start_room(*context, false);
    std::string code;
    ASSERT_TRUE(frames_until([&] {
        const RoomScreenState* state = room_state();
        if (!state) return false;
        const records::CodeStatus status = room_screen::room_code_status(*state);
        if (status.kind == records::CodeStatus::Kind::Ready) code = status.code;
        return !code.empty();
    })) << app->error_line().value_or("");
    EXPECT_EQ(code.size(), 6u);
    // A has put the record into the DHT: its nodes have taken it.
    ASSERT_TRUE(read_after(*dht, "took "));

    auto args = b->options();
    args.insert(args.begin(), {ROOM_HARNESS_PATH, "join", code, "--name", "Bea"});
    auto bea = joined(start(args));
    ASSERT_TRUE(bea);
    ASSERT_TRUE(frames_until([&] {
        const auto& members = room_state()->members;
        return std::any_of(members.begin(), members.end(), [](const auto& m) { return m.second.name() == "Bea"; });
    }));
    EXPECT_EQ(room_state()->members.size(), 2u);
    leave(*bea);
    app->leave_room(*context, room_screen::LeaveQuiet{});
}

}  // namespace
}  // namespace tolvenar::shell
