// The call kept behind the home screens, through the application object:
// the stage's hide button shows the home screens with the call card while
// the call goes on, the card's title and people follow the room, its
// buttons act, and a call started from the home screens leaves the hidden
// one first.
#include "shell/headless_test_support.h"

#include "home/home_sidebar.h"
#include "pairing/test_support.h"
#include "room_screen/callbar/call_card.h"
#include "room_screen/room_test_support.h"
#include "room_screen/shared_operations.h"
#include "testing/reference_image.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>

namespace tolvenar::shell {
namespace app_call_card_tests {

using room_screen::CardRect;
using room_screen::last_drawn_call_card;
using room_screen::testing::Role;
using room_screen::testing::ScriptedRoom;

ImVec2 centre(const CardRect& r) { return ImVec2((r.min_x + r.max_x) / 2, (r.min_y + r.max_y) / 2); }
bool inside(ImVec2 p, const CardRect& r) { return p.x >= r.min_x && p.x <= r.max_x && p.y >= r.min_y && p.y <= r.max_y; }

class CallCard : public testing::Headless {
protected:
    void SetUp() override {
        Headless::SetUp();
        past_start("Yo");
    }
    // The scripted room in the slot; its goodbye only counts.
    RoomScreenState* enter(ScriptedRoom& room) {
        room.state->call->close = [goodbyes = goodbyes](bool) -> asio::awaitable<void> {
            ++*goodbyes;
            co_return;
        };
        RoomScreenState* state = room.state.get();
        app->room_slot_for_testing() = RoomSlotInRoom{std::move(room.state)};
        frame();
        return state;
    }
    RoomScreenState* held() {
        auto* in_room = std::get_if<RoomSlotInRoom>(&app->room_slot_for_testing());
        return in_room ? in_room->state.get() : nullptr;
    }
    // A press and release on the point, a frame each, after a frame over it.
    void click(ImVec2 at) {
        Headless::click(at);
        ImGui::GetIO().MousePos = ImVec2(-100, -100);
    }
    // The stage header's "hide the call", the rightmost button of its row.
    void hide() {
        frame();
        const Panel* stage = app->last_layout().find(PanelRole::Stage);
        ASSERT_TRUE(stage);
        const Rect inner = stage->inner();
        click(ImVec2(inner.x1 - 17, inner.y0 + 20));
        ASSERT_TRUE(app->room_behind_home());
        frame();
    }
    // The goodbye runs on the App's runtime.
    bool said_goodbye() {
        return pairing::testing::eventually([&] { return *goodbyes == 1; });
    }
    std::shared_ptr<std::atomic<int>> goodbyes = std::make_shared<std::atomic<int>>(0);
};

TEST_F(CallCard, HidingShowsTheHomeScreensWithTheCardWhileTheCallGoesOn) {
    ScriptedRoom room;
    task::Sender<room_screen::RoomEvent> events = room.events;
    RoomScreenState* state = enter(room);
    ASSERT_TRUE(app->last_layout().find(PanelRole::Stage));
    hide();

    // The home layout, the card over it, and the same room state in the slot.
    EXPECT_TRUE(app->last_layout().find(PanelRole::Navigation));
    EXPECT_FALSE(app->last_layout().find(PanelRole::Stage));
    EXPECT_EQ(last_drawn_call_card().title, "Ana's room");
    EXPECT_EQ(last_drawn_call_card().status.text, "Microphone on");
    EXPECT_EQ(held(), state) << "the room is moved out and back, never made anew";
    // Under the title, how long the call has lasted.
    EXPECT_EQ(last_drawn_call_card().line, "00:00  ·  Microphone on");
    for (const auto& [after, shown] : {std::pair{std::chrono::seconds(9 * 60 + 5), "09:05  ·  Microphone on"},
                                       {std::chrono::seconds(52 * 60 + 58), "1:02:03  ·  Microphone on"}}) {
        room.clock->advance(after);
        frame();
        EXPECT_EQ(last_drawn_call_card().line, shown);
    }

    // The room's logic runs while it is hidden: a chat line arrives.
    ASSERT_TRUE(events.try_send(room_screen::RoomEvent(wire::HostMessage(wire::host::Chat{1, "¿seguís ahí?"}))));
    frame();
    EXPECT_TRUE(std::any_of(state->chat.begin(), state->chat.end(), [](const room_screen::ChatItem& item) {
        const auto* line = std::get_if<room_screen::ChatText>(&item);
        return line && line->text == "¿seguís ahí?";
    }));

    click(centre(last_drawn_call_card().back_to_call));
    EXPECT_FALSE(app->room_behind_home()) << "Back to the call";
    frame();
    EXPECT_TRUE(app->last_layout().find(PanelRole::Stage));
    EXPECT_EQ(held(), state);
    EXPECT_EQ(*goodbyes, 0);
}

TEST_F(CallCard, TheCardsButtonsActOnTheRoomAndTheApp) {
    ScriptedRoom room;
    RoomScreenState* state = enter(room);
    hide();

    // The microphone's button mutes at once and the host hears it.
    const CardRect leave = last_drawn_call_card().leave;
    const float row_y = (leave.min_y + leave.max_y) / 2;
    click(ImVec2(last_drawn_call_card().card.min_x + 12 + 17, row_y));
    EXPECT_TRUE(state->muted);
    const auto voices = room.sent_of<wire::guest::Voice>();
    ASSERT_FALSE(voices.empty());
    EXPECT_TRUE(voices.back().voice.muted);
    frame();
    EXPECT_EQ(last_drawn_call_card().status.text, "Muted");
    EXPECT_TRUE(app->room_behind_home());

    // "Back" returns to the call as "Back to the call" does.
    click(centre(last_drawn_call_card().back));
    EXPECT_FALSE(app->room_behind_home());
    hide();

    // "Leave" leaves with the goodbye, and the home screens stay.
    click(centre(last_drawn_call_card().leave));
    EXPECT_TRUE(std::holds_alternative<RoomSlotNone>(app->room()));
    EXPECT_FALSE(app->room_behind_home());
    EXPECT_TRUE(said_goodbye());
}

TEST_F(CallCard, BackAndLeaveInOneFrameBothAct) {
    ScriptedRoom room;
    enter(room);
    hide();
    app->press_call_card_for_testing({.back = true, .leave = true});
    frame();
    EXPECT_FALSE(app->room_behind_home());
    EXPECT_TRUE(std::holds_alternative<RoomSlotNone>(app->room()));
    EXPECT_TRUE(said_goodbye());
    frame();
    EXPECT_TRUE(app->last_layout().find(PanelRole::Navigation));
}

TEST_F(CallCard, TheTitleFollowsTheRoom) {
    const struct Row {
        const char* what;
        Role role;
        std::optional<std::string> room_name;
        bool channel;
        std::string title;
    } rows[] = {
        {"a community's channel, in the reverse of its own name", Role::Guest, "Friends · general", true,
         "general · Friends"},
        {"the own room", Role::Host, std::nullopt, false, "Your room"},
        {"somebody else's room", Role::Guest, std::nullopt, false, "Ana's room"},
        {"a named room", Role::Host, "Los martes", false, "Los martes"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ScriptedRoom room(row.role);
        room.state->room_name = row.room_name;
        if (row.channel) {
            room_screen::CommunityChannel channel;
            channel.community_name = "Friends";
            channel.channel_name = "general";
            room.state->community_channel = channel;
        }
        enter(room);
        hide();
        EXPECT_EQ(last_drawn_call_card().title, row.title);
        app->leave_room(*context, room_screen::LeaveQuiet{});
        frame();
    }
}

TEST_F(CallCard, ThePeopleRowShowsSixAndCountsTheRest) {
    const struct Row {
        const char* what;
        std::uint16_t members;
        std::size_t shown;
        std::optional<std::string> more;
    } rows[] = {
        {"nine members", 9, 6, "+3"},
        {"exactly six", 6, 6, std::nullopt},
        {"three", 3, 3, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ScriptedRoom room;  // Ana 1, Yo 2 (this device), Luis 3
        for (std::uint16_t slot = 4; slot <= row.members; ++slot)
            room.state->members.emplace(slot, room_screen::new_room_member(
                                                  room_screen::testing::peer(slot, "Miembro " + std::to_string(slot))));
        room.state->members.at(1).talking = true;
        room.state->members.at(3).muted = true;
        enter(room);
        hide();
        const room_screen::DrawnCallCard& card = last_drawn_call_card();
        ASSERT_EQ(card.people.size(), row.shown);
        EXPECT_EQ(card.more, row.more);
        for (std::size_t i = 0; i < card.people.size(); ++i) {
            EXPECT_EQ(card.people[i].slot, i + 1) << "in the order of the member slots";
            EXPECT_TRUE(inside(card.people[i].centre, card.card));
        }
        EXPECT_EQ(card.people[0].tooltip, "Ana");
        EXPECT_EQ(card.people[1].tooltip, "You");
        EXPECT_TRUE(card.people[0].talking);
        EXPECT_TRUE(card.people[2].muted);
        // The "+N" circle stays inside the card's margin.
        if (row.more) {
            EXPECT_LE(card.more_centre.x + 17, card.card.max_x - 12);
        }
        app->leave_room(*context, room_screen::LeaveQuiet{});
        frame();
    }
}

// Joining a friend's room from the home screens leaves the hidden call
// first, as from anywhere else: the saved room being opened must not take
// the hidden room's key, nor the hidden call run on beside the new one.
TEST_F(CallCard, AStartFromTheHomeScreensLeavesTheHiddenCall) {
    const settings_store::UserId bo{2};
    app->settings().friends = {{bo, "Bo", settings_store::FriendState::Mutual}};
    // Every start fails at once, without a network.
    app->settings().relay_url = "::no url::";
    pairing::FriendProfile profile;
    profile.name = "Bo";
    profile.room = wire::friend_room::Open{"ABCD-EFGH"};
    app->social().friend_profiles[bo] = {profile, std::chrono::steady_clock::now()};
    ScriptedRoom room;
    enter(room);
    hide();
    const auto& rows = home::last_drawn_sidebar().rows;
    ASSERT_EQ(rows.size(), 1u);
    ASSERT_TRUE(rows[0].button);
    click(centre(*rows[0].button));
    EXPECT_TRUE(said_goodbye());
    EXPECT_FALSE(app->room_behind_home());
    EXPECT_FALSE(held());
}

// The room's toasts are not drawn while the call is behind the home screens:
// an error of the logic pass shows where the user looks.
TEST_F(CallCard, AnErrorWhileTheCallIsBehindShowsOnTheHomeScreens) {
    ScriptedRoom room;
    RoomScreenState* state = enter(room);
    hide();
    app->show_error_text("No se pudo guardar");
    EXPECT_EQ(app->error_line(), "No se pudo guardar");
    EXPECT_TRUE(state->toasts.items.empty());
    click(centre(last_drawn_call_card().back_to_call));
    app->show_error_text("Otra vez");
    EXPECT_EQ(state->toasts.items.back().text, "Otra vez");
}

// A community row's "back to the call", or joining the very channel the
// hidden call is in, shows the call again and starts nothing.
TEST_F(CallCard, ACommunityRowOfTheHiddenCallBringsItBack) {
    const communities::CommunityId friends{9};
    const struct Row {
        const char* what;
        std::uint16_t kind, channel;
    } rows[] = {
        {"back to the call", communities::ChannelCallAction::BACK_TO_CALL, 0},
        {"the call's own channel", communities::ChannelCallAction::JOIN, 4},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ScriptedRoom room;
        room_screen::CommunityChannel channel;
        channel.community_id = friends;
        channel.channel_id = 4;
        room.state->community_channel = channel;
        RoomScreenState* state = enter(room);
        hide();
        app->accept_invite_if_named(*context, {row.kind, row.channel, friends});
        EXPECT_FALSE(app->room_behind_home());
        EXPECT_FALSE(app->room_start_pending());
        EXPECT_EQ(held(), state);
        app->leave_room(*context, room_screen::LeaveQuiet{});
        frame();
    }
}

// The saved room this call opened follows the room's private flag, saved
// once when it changes.
TEST_F(CallCard, TheOpenSavedRoomKeepsTheRoomsPrivateFlag) {
    app->settings().relay_url = "::no url::";
    settings_store::SavedRoom other, saved;
    other.name = "Otra";
    other.keys = settings_store::SecretText(std::string(128, '6'));
    saved.name = "Sala";
    saved.keys = settings_store::SecretText(std::string(128, '7'));
    app->settings().rooms = {other, saved};
    app->open_saved_room(*context, 1);
    auto [held_start, answer] = make_room_start_channel();
    app->set_room_start_for_testing(std::move(answer), false);
    ScriptedRoom room;
    room.state->private_room = true;
    RoomScreenState* state = enter(room);
    EXPECT_TRUE(app->saved_settings().rooms[1].private_room);
    EXPECT_FALSE(app->saved_settings().rooms[0].private_room);

    // Unchanged, nothing is saved again: a change made elsewhere stays unsaved.
    app->settings().bio = "sin guardar";
    frame();
    EXPECT_EQ(app->saved_settings().bio, "");
    state->private_room = false;
    frame();
    EXPECT_FALSE(app->saved_settings().rooms[1].private_room);
    EXPECT_EQ(app->saved_settings().bio, "sin guardar");
}

// A theme file's home picture shows behind the home screens, and not while
// a call goes on, even with the call hidden behind them: its layer is the
// call's then.
TEST_F(CallCard, TheHomePictureGivesWayToTheCallsEvenWhileTheCallIsBehind) {
    std::filesystem::create_directories(data_folder() / "tema");
    ASSERT_TRUE(tolvenar::testing::write_png(gui::Picture{2, 2, std::vector<std::uint8_t>(16, 200)},
                                             data_folder() / "tema" / "casa.png"));
    std::ofstream(data_folder() / "tema" / "tema.css") << ".home { background-image: url(casa.png); }";
    app->settings().appearance.css = true;
    app->set_hours_in_calls_for_testing(100);
    auto shown_after_frames = [&] {
        return pairing::testing::eventually([&] {
            frame();
            return theme::theme_background_shown();
        });
    };
    ASSERT_TRUE(shown_after_frames()) << "the home screens show the picture once it is loaded";
    ScriptedRoom room;
    enter(room);
    frame();
    EXPECT_FALSE(theme::theme_background_shown());
    hide();
    EXPECT_FALSE(theme::theme_background_shown());
    click(centre(last_drawn_call_card().back_to_call));
    frame();
    EXPECT_FALSE(theme::theme_background_shown());
}

}  // namespace app_call_card_tests
}  // namespace tolvenar::shell
