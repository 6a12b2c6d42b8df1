// What the application object tells a room about the user and how it
// reacts to the room's chat: the own card and backdrop that reach the
// members, and the attention cue that follows the window's focus. The room
// is hosted by the application on loopback, with a room harness process as
// its guest and the relay and directory server as the public ones.
#include "shell/headless_test_support.h"

#include "call/harness_test_support.h"
#include "records/directory_client.h"
#include "relay/public_relays.h"
#include "room_screen/shared_operations.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

namespace tolvenar::shell {
namespace {

using call::harness::GUARD;

class RoomProfileApp : public testing::Headless {
protected:
    void SetUp() override {
        Headless::SetUp();
        app->settings().name = "Ana";
        ASSERT_TRUE(frames_until([&] { return std::holds_alternative<RoomSlotNone>(app->room()); }));
        servers = call::harness::servers_listening(
            call::harness::start({SERVIDOR_PATH, "--relay", "127.0.0.1:0", "--directory", "127.0.0.1:0"}));
        ASSERT_TRUE(servers);
        p2p::relay::set_public_relays({"http://127.0.0.1:" + std::to_string(servers->relay_port)});
        records::set_directory_base_url("http://127.0.0.1:" + std::to_string(servers->directory_port));
    }
    void TearDown() override {
        if (guest) {
            guest->process.close_stdin();
            EXPECT_EQ(guest->process.wait(GUARD), 0);
        }
        Headless::TearDown();
        if (servers) {
            servers->process.send_signal(SIGTERM);
            EXPECT_EQ(servers->process.wait(GUARD), 0);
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
    // The application hosts a room and the harness "Bea" joins it; true once
    // both are in.
    bool host_with_a_guest() {
        app->start_room(*context, false);
        std::optional<std::string> invite;
        const bool open = frames_until([&] {
            RoomScreenState* state = room_state();
            if (!state || !state->call) return false;
            if (auto hosted = state->call->session->hosted_room()) invite = session::room_invite_text_if_open(*hosted);
            return invite.has_value();
        });
        if (!open) return false;
        auto args = servers->options();
        args.insert(args.begin(), {ROOM_HARNESS_PATH, "join", *invite, "--name", "Bea"});
        guest = call::harness::joined(call::harness::start(args));
        return guest && frames_until([&] { return room_state()->members.size() == 2; });
    }
    std::string own_slot() { return std::to_string(room_screen::own_slot(*room_state())); }
    // Bea says a line; true once the room shows it.
    bool bea_says(const std::string& line) {
        return guest->process.write(line + "\n") && frames_until([&] {
                   const auto& chat = room_state()->chat;
                   if (chat.size() == 0) return false;
                   const auto* text = std::get_if<room_screen::ChatText>(&chat[chat.size() - 1]);
                   return text && text->text == line;
               });
    }
    // This device's status document with a restriction without end.
    documents::StatusDocument restricted(bool profile, bool about_me) {
        return documents::StatusDocument{app->identity().user_id(), 0, 0, std::nullopt, std::nullopt, {},
                                         documents::Sanction{documents::SanctionKind::Restriction, 0, false, false,
                                                             false, false, profile, about_me, ""}};
    }
    bool attention_cued() {
        return room_state()->cue_played_at.contains(static_cast<std::uint8_t>(room_screen::RoomCue::Attention));
    }

    std::optional<call::harness::Servers> servers;
    std::optional<call::harness::Member> guest;
};

// With the chat in view, a line cues only while the window does not have
// the keyboard; it is no unread line either way.
TEST_F(RoomProfileApp, AChatLineCuesOnlyWhileTheWindowIsInTheBackground) {
    ASSERT_TRUE(host_with_a_guest());
    ASSERT_TRUE(bea_says("hola"));
    EXPECT_FALSE(attention_cued());

    focused = false;
    ASSERT_TRUE(bea_says("¿sigues ahí?"));
    EXPECT_TRUE(attention_cued());
    EXPECT_EQ(room_state()->unread_chat, 0u);
}

// A restriction in force when the call starts already keeps the bio and the
// banner off the card the room hears first.
TEST_F(RoomProfileApp, TheFirstCardOfACallLeavesOutWhatARestrictionHides) {
    app->settings().bio = "Me gusta el ajedrez";
    app->settings().card_theme = 3;
    app->signed_lists_for_testing().own_status = restricted(true, true);
    ASSERT_TRUE(host_with_a_guest());
    const auto& sent = room_state()->own_pictures.last_card_sent;
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->bio, "");
    EXPECT_EQ(sent->theme, 3);
    EXPECT_FALSE(sent->banner);
}

// The own backdrop is built from the settings and reaches a member of the
// call; a hiding restriction withdraws it.
TEST_F(RoomProfileApp, AMemberReceivesTheOwnBackdrop) {
    app->settings().backdrop = settings_store::Backdrop{settings_store::BackdropKind::Card, 0};
    app->settings().card_theme = 5;
    ASSERT_TRUE(host_with_a_guest());
    const auto announced = call::harness::read_after(guest->process, "backdrop " + own_slot() + " ");
    ASSERT_TRUE(announced);
    ASSERT_NE(*announced, "none");
    const std::size_t size = std::stoul(*announced);
    EXPECT_GE(size, 3u);
    EXPECT_LE(size, 131'072u);
    EXPECT_TRUE(room_state()->members.at(room_screen::own_slot(*room_state())).backdrop_texture);

    app->signed_lists_for_testing().own_status = restricted(true, false);
    // At most one announcement in 5 s: the withdrawal follows the first.
    ASSERT_TRUE(frames_until([&] {
        const auto& announced = room_state()->own_pictures.backdrop_announced;
        return announced && !*announced;
    }));
    EXPECT_TRUE(call::harness::read_line_equal(guest->process, "backdrop " + own_slot() + " none"));
}

}  // namespace
}  // namespace tolvenar::shell
