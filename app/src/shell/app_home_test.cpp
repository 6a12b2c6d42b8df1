// The home sidebar and the own card through the application object: the
// sections and counts the friends give, the buttons a room start under way
// takes away, the communities with something going on, the bottom block
// that settles and then asks for no frame, and the status saved at once.
#include "shell/headless_test_support.h"

#include "communities/store/stored_keys.h"
#include "community/test_support.h"
#include "home/home_sidebar.h"
#include "room_screen/member_card.h"
#include "widgets/profile_card_body.h"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <chrono>

namespace tolvenar::shell {
namespace app_home_tests {

using settings_store::Friend;
using settings_store::FriendState;
namespace fr = wire::friend_room;

const settings_store::UserId BO{2}, CAI{3}, DEA{4}, EVA{5};

class AppHome : public testing::Headless {
protected:
    void SetUp() override {
        Headless::SetUp();
        past_start();
    }
    void online(const settings_store::UserId& id, std::string name, std::optional<wire::FriendRoom> room,
                wire::Availability status = wire::Availability::Available) {
        pairing::FriendProfile profile;
        profile.name = std::move(name);
        profile.room = std::move(room);
        profile.availability = status;
        // Received now: the social pump lets older profiles go.
        app->social().friend_profiles[id] = {profile, std::chrono::steady_clock::now()};
    }
    const home::DrawnSidebar& drawn() { return home::last_drawn_sidebar(); }
    // A press and release on the point, a frame each, after a frame over it.
    static ImVec2 centre(const room_screen::CardRect& r) { return ImVec2((r.min_x + r.max_x) / 2, (r.min_y + r.max_y) / 2); }
    // The request the sidebar handed over in the frame of the release.
    std::optional<social::RoomRequest> click_for_request(ImVec2 at) {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = at;
        frame();
        io.MouseDown[0] = true;
        frame();
        std::optional<social::RoomRequest> request = drawn().outcome.request;
        io.MouseDown[0] = false;
        frame();
        if (!request) request = drawn().outcome.request;
        return request;
    }
};

TEST_F(AppHome, SectionsAndCountsFollowTheFriends) {
    using V = std::vector<std::string>;
    const char* const none_online = "None of your friends are online right now.";
    const char* const add_friends = "Add your friends to see here when they're online and join their rooms.";
    const struct Row {
        const char* what;
        std::vector<Friend> friends;
        std::vector<std::pair<settings_store::UserId, std::optional<wire::FriendRoom>>> online;
        std::optional<std::string> count, requests;
        V sections;
        std::optional<std::string> message;
    } rows[] = {
        {"no friends", {}, {}, std::nullopt, std::nullopt, {}, add_friends},
        {"a request sent and a friend offline",
         {{BO, "Bo", FriendState::Sent}, {CAI, "Cai", FriendState::Mutual}},
         {},
         std::nullopt,
         std::nullopt,
         {},
         none_online},
        {"two requests received",
         {{BO, "Bo", FriendState::Received}, {CAI, "Cai", FriendState::Received}},
         {},
         std::nullopt,
         "Friend requests: 2",
         {},
         add_friends},
        {"one in a private room, one available, one asking",
         {{BO, "Bo", FriendState::Mutual}, {CAI, "Cai", FriendState::Mutual}, {DEA, "Dea", FriendState::Received}},
         {{BO, fr::Private{}}, {CAI, std::nullopt}},
         "2 online",
         "Friend requests: 1",
         {"IN A ROOM", "ONLINE"},
         std::nullopt},
        {"a profile of a request sent is not a row",
         {{BO, "Bo", FriendState::Sent}},
         {{BO, std::nullopt}},
         std::nullopt,
         std::nullopt,
         {},
         add_friends},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        app->settings().friends = row.friends;
        app->social().friend_profiles.clear();
        for (const auto& [id, room] : row.online) online(id, "x", room);
        frame();
        EXPECT_EQ(drawn().online_count, row.count);
        EXPECT_EQ(drawn().requests_button, row.requests);
        EXPECT_EQ(drawn().sections, row.sections);
        EXPECT_EQ(drawn().message, row.message);
    }

    // The rows: the away friend in a private room keeps its card and its
    // label; the available one has its Call button and no card.
    app->social().friend_profiles.clear();
    app->settings().friends = {{BO, "Bo", FriendState::Mutual}, {CAI, "Cai", FriendState::Mutual},
                               {EVA, "Eva", FriendState::Mutual}};
    online(BO, "x", fr::Private{}, wire::Availability::Away);
    online(CAI, "x", std::nullopt);
    online(EVA, "x", fr::Closed{});
    frame();
    ASSERT_EQ(drawn().rows.size(), 3u);
    const home::DrawnFriendRow& bo = drawn().rows[0];
    const home::DrawnFriendRow& eva = drawn().rows[1];
    const home::DrawnFriendRow& cai = drawn().rows[2];
    EXPECT_EQ(bo.name, "Bo");
    EXPECT_EQ(bo.label, "In a private room  \xc2\xb7  Away");
    EXPECT_TRUE(bo.in_room);
    EXPECT_TRUE(bo.button);
    EXPECT_FALSE(bo.call_button);
    EXPECT_EQ(eva.name, "Eva");
    EXPECT_TRUE(eva.in_room);
    EXPECT_FALSE(eva.button) << "a room without an invitation has nothing to join";
    EXPECT_EQ(cai.name, "Cai");
    EXPECT_FALSE(cai.in_room);
    EXPECT_TRUE(cai.call_button);
    EXPECT_EQ(drawn().online_count, "3 online");
}

TEST_F(AppHome, ButtonsHandTheirRequestAndARoomStartUnderWayTakesThemAway) {
    app->settings().friends = {{BO, "Bo", FriendState::Mutual}, {CAI, "Cai", FriendState::Mutual},
                               {DEA, "Dea", FriendState::Mutual}};
    online(BO, "x", fr::Open{"tolvenar2:abcdef"});
    online(CAI, "x", fr::Private{});
    online(DEA, "x", std::nullopt);
    frame();
    frame();
    ASSERT_EQ(drawn().rows.size(), 3u);
    ASSERT_TRUE(drawn().rows[0].button);
    ASSERT_TRUE(drawn().rows[1].button);
    const room_screen::CardRect join = *drawn().rows[0].button, ask = *drawn().rows[1].button;
    EXPECT_EQ(click_for_request(centre(join)), social::RoomRequest(social::room_request::OpenInvite{"tolvenar2:abcdef"}));
    EXPECT_EQ(click_for_request(centre(ask)), social::RoomRequest(social::room_request::AskToJoin{CAI}));
    ASSERT_TRUE(drawn().rows[2].call_button);
    const room_screen::CardRect row = drawn().rows[2].rect;
    EXPECT_EQ(click_for_request(ImVec2(row.max_x - 15, (row.min_y + row.max_y) / 2)),
              social::RoomRequest(social::room_request::CallFriend{DEA}));

    // While a start is under way Join and Ask to join take no click, and
    // the Call button is not drawn.
    auto [tx, rx] = make_room_start_channel();
    app->set_room_start_for_testing(std::move(rx), true);
    frame();
    ASSERT_TRUE(app->room_start_pending());
    EXPECT_EQ(click_for_request(centre(join)), std::nullopt);
    EXPECT_EQ(click_for_request(centre(ask)), std::nullopt);
    EXPECT_FALSE(drawn().rows[2].call_button);

    // A click on a row opens the friend's card beside it.
    click(ImVec2(row.min_x + 80, (row.min_y + row.max_y) / 2));
    ASSERT_TRUE(app->card_target());
    EXPECT_EQ(app->card_target()->friend_id, DEA);
    EXPECT_FLOAT_EQ(app->card_target()->anchor.rect.min_y, row.min_y);
    EXPECT_TRUE(ImGui::FindWindowByName("##tarjeta-amigo") && ImGui::FindWindowByName("##tarjeta-amigo")->Active);
    (void)tx;
}

TEST_F(AppHome, RequestsAndAddAFriendOpenTheFriendsScreen) {
    app->settings().friends = {{BO, "Bo", FriendState::Received}};
    frame();
    ASSERT_EQ(app->screen(), MainScreen::Home);
    ASSERT_TRUE(drawn().requests_rect);
    click(centre(*drawn().requests_rect));
    EXPECT_EQ(app->screen(), MainScreen::Friends);

    app->settings().friends.clear();
    frame();
    EXPECT_FALSE(drawn().requests_rect);
}

TEST_F(AppHome, APressOutsideTheCardClosesItButNotThePressThatOpenedIt) {
    app->settings().friends = {{BO, "Bo", FriendState::Mutual}};
    frame();
    // Opened on a press that lies outside both the card and its anchor.
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2(600, 700);
    io.MouseDown[0] = true;
    const room_screen::CardRect anchor{100, 100, 140, 140};
    app->card_target() = home::CardTarget{BO, {anchor, ImGui::GetFrameCount() + 1}};
    frame();
    EXPECT_TRUE(app->card_target()) << "the opening press closed the card";
    io.MouseDown[0] = false;
    frame();
    // A press on the anchor keeps it; a later press elsewhere closes it.
    io.MousePos = centre(anchor);
    io.MouseDown[0] = true;
    frame();
    EXPECT_TRUE(app->card_target());
    io.MouseDown[0] = false;
    frame();
    io.MousePos = ImVec2(600, 700);
    io.MouseDown[0] = true;
    frame();
    EXPECT_FALSE(app->card_target());
    io.MouseDown[0] = false;
    frame();
}

class AppHomeCommunities : public AppHome {
protected:
    settings_store::SavedCommunity saved(const community::testing::Community& c, community::Charter charter) {
        const community::CommunityId id = c.id();
        std::vector<std::uint8_t> keys(id.begin(), id.end());
        const auto secret = c.secret.bytes();
        keys.insert(keys.end(), secret.begin(), secret.end());
        settings_store::SavedCommunity community;
        community.keys = settings_store::SecretText(communities::to_hex_lower(keys));
        community.charter = communities::to_hex_lower(community::encode_signed_charter(c.seal(std::move(charter))));
        return community;
    }
    void busy(const community::CommunityId& id, std::uint16_t channel, std::vector<std::string> names,
              std::uint8_t count) {
        app->communities().channel_rooms[{id, channel}] = {
            communities::channel_room_state::LiveWithNames{std::move(names), count}, task::SteadyTime{}};
    }
};

TEST_F(AppHomeCommunities, OnlyCommunitiesWithSomethingGoingOnAreListed) {
    // Empty until communities are driven: nothing to list.
    community::testing::Community amigos, gone, blocked;
    community::Charter dissolved = community::testing::sample_charter();
    dissolved.name = "Pasado";
    dissolved.dissolved = true;
    community::Charter other = community::testing::sample_charter();
    other.name = "Bloqueada";
    app->settings().communities = {saved(amigos, community::testing::sample_charter()), saved(gone, dissolved),
                                   saved(blocked, other)};
    frame();
    EXPECT_TRUE(drawn().communities.empty());

    busy(amigos.id(), community::testing::GENERAL, {"Ana", "Bo"}, 3);
    busy(amigos.id(), community::testing::CHAT, {"Eva"}, 1);  // a text channel is never a call
    busy(gone.id(), communities::CHANNEL_ROOM_NUMBER, {}, 3);
    busy(gone.id(), community::testing::GENERAL, {}, 4);
    busy(blocked.id(), community::testing::GENERAL, {}, 2);
    app->communities().blocked_communities.insert(blocked.id());
    frame();
    ASSERT_EQ(drawn().communities.size(), 1u);
    const home::DrawnCommunity& row = drawn().communities[0];
    EXPECT_EQ(row.name, "Amigos");
    EXPECT_EQ(row.second_line, "");
    EXPECT_EQ(row.channels, std::vector<std::string>{"General \xc2\xb7 Ana, Bo and 1 more"});

    // People around its own room, with no names known for the call.
    busy(amigos.id(), 0, {}, 2);
    busy(amigos.id(), community::testing::GENERAL, {}, 5);
    frame();
    ASSERT_EQ(drawn().communities.size(), 1u);
    EXPECT_EQ(drawn().communities[0].second_line, "2 around");
    EXPECT_EQ(drawn().communities[0].channels, std::vector<std::string>{"General \xc2\xb7 5 in the call"});

    // A voice channel row joins only while no start is under way.
    ASSERT_EQ(drawn().communities[0].channel_rects.size(), 1u);
    const room_screen::CardRect channel = drawn().communities[0].channel_rects[0];
    click(centre(channel));
    ASSERT_TRUE(drawn().outcome.community_choice);
    EXPECT_EQ(drawn().outcome.community_choice->kind, communities::ChannelCallAction::JOIN);
    EXPECT_EQ(drawn().outcome.community_choice->channel, community::testing::GENERAL);
    auto [tx, rx] = make_room_start_channel();
    app->set_room_start_for_testing(std::move(rx), true);
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = centre(channel);
    frame();
    io.MouseDown[0] = true;
    frame();
    io.MouseDown[0] = false;
    frame();
    EXPECT_FALSE(drawn().outcome.community_choice);

    // The community row opens the community; without a name it only says
    // so (a blank name shows the welcome screen, so its choice is handed in).
    const room_screen::CardRect community_row = drawn().communities[0].rect;
    app->settings().name = " ";
    communities::ChannelCallAction opening;
    opening.kind = 2;
    opening.community = amigos.id();
    app->accept_invite_if_named(*context, opening);
    EXPECT_EQ(app->screen(), MainScreen::Home);
    EXPECT_EQ(app->error_line(), "Type your name to continue.");
    app->settings().name = "Ana";
    click(centre(community_row));
    EXPECT_EQ(app->screen(), MainScreen::Communities);
    EXPECT_EQ(app->communities().selected, amigos.id());
    (void)tx;
}

TEST_F(AppHome, TheBottomBlockSettlesAgainstThePanelBottomAndThenAsksForNoFrame) {
    app->settings().levels = [] {
        settings_store::Progress progress;
        progress.xp = 1234;
        progress.level = 9;
        return progress;
    }();
    frame();
    frame();
    frame();
    const home::DrawnSidebar& shown = drawn();
    EXPECT_TRUE(shown.level_card);
    // Pinned: the block ends at the panel's bottom.
    EXPECT_NEAR(shown.bottom_top + shown.bottom_height, shown.panel_bottom, 1.0);

    // Idle now: frames stop asking for frames. A background task's one
    // result may ask for one more, and the signed lists come due within
    // minutes; a settling that kept asking would never get past a minute.
    bool quiet = false;
    for (int pass = 0; pass < 20 && !quiet; ++pass) {
        context->take_due(std::chrono::steady_clock::now() + std::chrono::hours(1));
        frame();
        const auto deadline = context->next_deadline();
        ASSERT_TRUE(deadline);
        quiet = *deadline > std::chrono::steady_clock::now() + std::chrono::minutes(1);
    }
    EXPECT_TRUE(quiet);

    // Without levels the block is shorter, and settles again.
    app->settings().levels_off = true;
    frame();
    frame();
    EXPECT_FALSE(drawn().level_card);
    EXPECT_NEAR(drawn().bottom_top + drawn().bottom_height, drawn().panel_bottom, 1.0);
}

TEST_F(AppHome, TheOwnCardSavesAChosenStatusAtOnceAndStartsAnExchange) {
    app->social().last_exchange_cycle = std::chrono::steady_clock::now();
    app->own_card_anchor() = home::CardAnchor{{20, 20, 60, 60}, ImGui::GetFrameCount() + 1};
    frame();
    frame();
    const widgets::Response selector = widgets::last_card_body().status;
    ASSERT_GT(selector.width(), 0);
    click(selector.centre());
    // The second row of the menu under the selector: Away.
    click(ImVec2(selector.max.x - 40, selector.max.y + 4 + 6 + 48 + 23));
    EXPECT_EQ(app->saved_settings().availability, settings_store::Availability::Away);
    EXPECT_FALSE(app->social().last_exchange_cycle);
    EXPECT_TRUE(app->own_card_anchor()) << "choosing from its menu leaves the card open";
}

}  // namespace app_home_tests
}  // namespace tolvenar::shell
