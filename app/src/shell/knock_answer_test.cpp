// A friend knocks on the room the real application hosts: the link probe, a
// process of its own stored as a mutual friend, knocks over the link
// protocol through the loopback relay and directory; the card shows, and
// "Let in" sends the room's web link, or the refusal once the knocker is no
// longer a mutual friend.
#include "shell/headless_test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "codec/compact.h"
#include "encoding/hex.h"
#include "identity/id_text.h"
#include "netlab/child.h"
#include "pairing/test_support.h"
#include "room_screen/dialogs/dialog_parts.h"
#include "session/session.h"
#include "util/page_links.h"
#include "wire/link_message.h"

namespace tolvenar::shell {
namespace {

namespace lk = wire::link;
constexpr std::chrono::seconds GUARD{60};

std::string body_hex(const wire::LinkMessage& message) {
    codec::CompactWriter writer;
    EXPECT_TRUE(wire::encode_link_message(writer, message).has_value());
    return encoding::hex_encode(writer.take());
}

class KnockAnswer : public testing::Headless {
protected:
    void SetUp() override {
        Headless::SetUp();
        make_app({}, true);
        app->settings().name = "Bea";
        const std::vector<std::uint8_t> seed(32, 0x5A);
        const auto key = identity::IdentityKey::from_seed(std::span<const std::uint8_t, 32>(seed.data(), 32));
        probe_id = key.user_id().bytes();
        app->settings().friends.push_back(
            settings_store::Friend{probe_id, "Sonda", settings_store::FriendState::Mutual});
        ASSERT_TRUE(frames_until([&] { return app->link().handle != nullptr; }))
            << app->link().link_error.value_or("");
        own_text = identity::id_text(app->identity().user_id());
        auto child = netlab::Child::spawn({LINK_PROBE_PATH, "serve", "--seed", encoding::hex_encode(seed), "--name",
                                           "Sonda", "--relay", servers.relay.url(), "--directory",
                                           servers.directory.base()});
        ASSERT_TRUE(child);
        probe.emplace(child.release_value());
        ASSERT_TRUE(probe->read_until("ready", GUARD));
        ASSERT_EQ(command("friend " + own_text + " mutual"), std::vector<std::string>{});
    }
    void TearDown() override {
        if (probe) {
            probe->close_stdin();
            EXPECT_EQ(probe->wait(GUARD), 0);
        }
        Headless::TearDown();
    }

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
    // The lines the probe prints before its "ok".
    std::vector<std::string> command(const std::string& line) {
        return pairing::testing::probe_command(*probe, line, GUARD);
    }
    // Frames until the probe has had an event starting with `prefix`.
    std::optional<std::string> probe_event(const std::string& prefix) {
        std::optional<std::string> seen;
        frames_until([&] {
            for (const std::string& line : command("events")) {
                events_seen.push_back(line);
                if (line.starts_with(prefix)) seen = line;
            }
            return seen.has_value();
        });
        return seen;
    }
    RoomScreenState* room_state() {
        auto* in_room = std::get_if<RoomSlotInRoom>(&app->room_slot_for_testing());
        return in_room ? in_room->state.get() : nullptr;
    }
    // The knock reaches the hosted room and its card is drawn.
    void knock() {
        const std::string delivered = "reply " + encoding::hex_encode(std::vector<std::uint8_t>{5});
        EXPECT_EQ(command("send " + own_text + " " + body_hex(lk::Knock{"Sonda"})),
                  std::vector<std::string>{delivered});
        room_screen::dialogs::forget_drawn_buttons();
        EXPECT_TRUE(frames_until([&] {
            return room_screen::dialogs::drawn_button("peticion-entrar-0").has_value() && !room_state()->knocks.empty();
        }));
    }
    void let_in() {
        // The card settles over a frame or two before its buttons stay put.
        for (int i = 0; i < 3; ++i) frame();
        const auto button = room_screen::dialogs::drawn_button("peticion-entrar-0");
        ASSERT_TRUE(button);
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = button->centre();
        frame();
        io.MouseDown[0] = true;
        frame();
        io.MouseDown[0] = false;
        frame();
    }

    pairing::testing::LinkServers servers;
    settings_store::UserId probe_id{};
    std::string own_text;
    std::optional<netlab::Child> probe;
    std::vector<std::string> events_seen;
};

TEST_F(KnockAnswer, LetInSendsTheRoomsWebLinkOnlyToAFriendStillMutual) {
    app->start_room(*context, true);
    std::optional<std::string> invite;
    ASSERT_TRUE(frames_until([&] {
        RoomScreenState* state = room_state();
        if (!state || !state->call) return false;
        if (auto hosted = state->call->session->hosted_room()) invite = session::room_invite_text_if_open(*hosted);
        return invite.has_value();
    }));
    // The room is private as far as friends can tell.
    ASSERT_TRUE(frames_until([&] {
        return app->link().handle->state->locked([](const pairing::LinkStateData& data) {
            return data.own_room && std::holds_alternative<wire::friend_room::Private>(*data.own_room);
        });
    }));

    knock();
    EXPECT_EQ(app->social().incoming_knocks.size(), 1u);
    let_in();
    const std::string link = util::web_link_for_app_link(*invite);
    const auto invited = probe_event("event invited ");
    ASSERT_TRUE(invited);
    EXPECT_EQ(*invited, "event invited " + own_text + " " + std::to_string(link.size()) + " " + link + " Bea");
    EXPECT_TRUE(app->social().incoming_knocks.empty());

    // Dropped from the friends while the card shows: let in, told no.
    knock();
    app->settings().friends.clear();
    let_in();
    const auto refused = probe_event("event knock-refused ");
    ASSERT_TRUE(refused);
    EXPECT_EQ(*refused, "event knock-refused " + own_text + " Bea");
    for (const std::string& line : events_seen) EXPECT_FALSE(line.starts_with("event invited ") && line != *invited);
}

}  // namespace
}  // namespace tolvenar::shell
