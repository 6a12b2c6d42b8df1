// The friend layer through the application object: its own id, the social
// events of the logic pass, the friends added in a room, and the quiet
// leave that opens the saved room again.
#include "shell/headless_test_support.h"

#include "room_screen/room_test_support.h"
#include "social/saved_rooms.h"
#include "social/social_pump.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace tolvenar::shell {
namespace app_social_tests {

using settings_store::Friend;
using settings_store::FriendState;
namespace se = social::social_event;

const settings_store::UserId BO{2}, CAI{3}, DEA{4}, EVA{5};

class AppSocial : public testing::Headless {
protected:
    void SetUp() override {
        Headless::SetUp();
        app->settings().name = "Ana";
        // Past the start-up check.
        frame();
        ASSERT_TRUE(std::holds_alternative<RoomSlotNone>(app->room()));
    }
    void send(social::SocialEvent event) { ASSERT_TRUE(app->social().event_sender.try_send(std::move(event))); }
    std::vector<std::string> notice_texts() {
        std::vector<std::string> texts;
        for (const widgets::Notice& notice : app->notices().entries) texts.push_back(notice.text);
        return texts;
    }
    static std::vector<std::string> toast_texts(const widgets::Toasts& toasts) {
        std::vector<std::string> texts;
        for (const auto& toast : toasts.items) texts.push_back(toast.text);
        return texts;
    }
    RoomScreenState* room_state() {
        auto* in_room = std::get_if<RoomSlotInRoom>(&app->room_slot_for_testing());
        return in_room ? in_room->state.get() : nullptr;
    }
};

TEST_F(AppSocial, TheFriendLayerKnowsTheUsersOwnId) {
    const auto own = app->identity().user_id().bytes();
    EXPECT_EQ(social::add_friend_by_id(app->social(), app->settings(), own, "Yo", nullptr), "That's you");
    EXPECT_TRUE(app->settings().friends.empty());
}

TEST_F(AppSocial, SocialEventsBecomeNoticesAndSavedSettingsInTheLogicPass) {
    app->settings().friends = {{BO, "Bo", FriendState::Sent}};
    send(se::RequestResult{se::Answered{"Bo Nuevo", true}, BO, false});
    send(se::InviteResult{"Cai", false});
    send(se::RequestResult{se::Failed{}, CAI, true});
    logic_frame();
    // Saved at once, not only at the next leave or exit.
    EXPECT_EQ(app->saved_settings().friends, (std::vector<Friend>{{BO, "Bo Nuevo", FriendState::Mutual}}));
    const std::vector<std::string> expected = {
        "They're not connected now: the request will reach them when they are.",
        "Cai could not be invited: they're not connected"};
    EXPECT_EQ(notice_texts(), expected);  // newest first
    EXPECT_EQ(toast_texts(app->toasts()), (std::vector<std::string>{expected[1], expected[0]}));

    // In a room the toast is the room's.
    app->room_slot_for_testing() = RoomSlotInRoom{std::make_unique<RoomScreenState>()};
    send(se::InviteResult{"Dea", true});
    logic_frame();
    ASSERT_NE(room_state(), nullptr);
    EXPECT_EQ(toast_texts(room_state()->toasts), std::vector<std::string>{"Invite sent to Dea"});
    ASSERT_FALSE(notice_texts().empty());
    EXPECT_EQ(notice_texts().front(), "Invite sent to Dea");
}

TEST_F(AppSocial, FriendsAddedInTheRoomAreStoredAndSaved) {
    app->settings().friends = {{BO, "Bo", FriendState::Mutual}, {CAI, "Cai", FriendState::Received}};
    app->room_slot_for_testing() = RoomSlotInRoom{std::make_unique<RoomScreenState>()};
    using room_screen::FriendEventKind;
    room_state()->friend_events = {
        {FriendEventKind::RequestReceived, DEA, std::string(40, 'd')},  // a member asked the user
        {FriendEventKind::RequestReceived, BO, "Bo otra vez"},          // already listed: nothing
        {FriendEventKind::NowFriends, BO, "Bo"},                        // already mutual: nothing
        {FriendEventKind::NowFriends, CAI, "Cai"},                      // the user accepts Cai's request
        {FriendEventKind::NowFriends, EVA, std::string(40, 'e')},       // the user asks Eva
    };
    logic_frame();
    const std::vector<Friend> expected = {{BO, "Bo", FriendState::Mutual},
                                          {CAI, "Cai", FriendState::Sent},
                                          {DEA, std::string(32, 'd'), FriendState::Received},
                                          {EVA, std::string(32, 'e'), FriendState::Sent}};
    EXPECT_EQ(app->settings().friends, expected);
    EXPECT_EQ(app->saved_settings().friends, expected);
    EXPECT_EQ(app->social().sending_requests, (std::vector<settings_store::UserId>{CAI, EVA}));
    EXPECT_TRUE(room_state()->friend_events.empty());
}

TEST_F(AppSocial, AQuietLeaveOfASavedRoomOpensItAgain) {
    for (const bool deleted : {false, true}) {
        SCOPED_TRACE(deleted ? "deleted meanwhile" : "still saved");
        make_app();
        app->settings().name = "Ana";
        frame();
        // Every start fails at once, without a network.
        app->settings().relay_url = "::no url::";
        settings_store::SavedRoom saved;
        saved.name = "Sala";
        saved.keys = settings_store::SecretText(std::string(128, '7'));
        app->settings().rooms = {saved};
        app->open_saved_room(*context, 0);
        // The start's answer is the test's, and never comes.
        auto [held, answer] = make_room_start_channel();
        app->set_room_start_for_testing(std::move(answer), false);
        // The hosted room stopped by itself: the room asks for a quiet leave.
        room_screen::testing::ScriptedRoom room(room_screen::testing::Role::Host);
        room.hosted->idle_closed->store(true);
        ASSERT_TRUE(room.events.try_send(room_screen::RoomEvent(room_screen::SessionEnded{})));
        app->room_slot_for_testing() = RoomSlotInRoom{std::move(room.state)};
        if (deleted) app->settings().rooms.clear();
        logic_frame();
        EXPECT_TRUE(std::holds_alternative<RoomSlotNone>(app->room()));
        // Opening the room again replaced the start the test held.
        EXPECT_EQ(held.is_closed(), !deleted);
        EXPECT_EQ(app->room_start_pending(), true);
    }
}

}  // namespace app_social_tests
}  // namespace tolvenar::shell
