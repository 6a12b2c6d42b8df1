// The navigation rail and the search palette through the application object:
// the rail's two widths and the right panel by the window's width, what the
// rail lists and counts, the fold flags in "ajustes.json", the notices and
// own card buttons, and the palette's keys and clicks of one frame.
#include "shell/headless_test_support.h"

#include "communities/store/stored_keys.h"
#include "community/test_support.h"
#include "home/navigation_rail.h"
#include "home/search_palette.h"

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <fstream>
#include <functional>
#include <sstream>

namespace tolvenar::shell {
namespace app_navigation_tests {

using settings_store::Friend;
using settings_store::FriendState;

settings_store::UserId numbered(std::uint8_t n) {
    settings_store::UserId id{};
    id[0] = n;
    id[31] = 1;
    return id;
}

settings_store::SavedRoom room(std::string name, std::optional<std::string> invite = std::nullopt) {
    settings_store::SavedRoom saved;
    saved.name = std::move(name);
    if (invite) saved.invite = settings_store::SecretText(*invite);
    return saved;
}

ImVec2 centre(const room_screen::CardRect& r) { return ImVec2((r.min_x + r.max_x) / 2, (r.min_y + r.max_y) / 2); }

gui::InputEvent key(int code, int mods = 0) { return gui::KeyEvent{code, 0, GLFW_PRESS, mods}; }

class AppNavigation : public testing::Headless {
protected:
    void SetUp() override {
        Headless::SetUp();
        past_start();
    }
    const home::DrawnRail& rail() { return home::last_drawn_rail(); }
    const home::DrawnPalette& palette() { return home::last_drawn_palette(); }
    // A press and release of the button on the point, a frame each, after a frame over it.
    // One frame with these input events.
    void frame_with(std::vector<gui::InputEvent> batch) {
        events = std::move(batch);
        frame();
        events.clear();
    }
    void online(const settings_store::UserId& id, std::string name) {
        pairing::FriendProfile profile;
        profile.name = std::move(name);
        app->social().friend_profiles[id] = {profile, std::chrono::steady_clock::now()};
    }
    std::string settings_file() const {
        std::ifstream in(data_folder() / settings_store::SETTINGS_FILE);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
};

TEST_F(AppNavigation, TheRailsWidthAndTheRightPanelFollowTheWindowsWidth) {
    const struct Row {
        float width;
        float rail;
        bool right_panel;
    } rows[] = {{640, 78, false}, {899, 78, false}, {900, 258, false}, {1119, 258, false}, {1120, 258, true}};
    app->settings().rooms = {room("Sala", "tolvenar2:sala")};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.width);
        ImGui::GetIO().DisplaySize = ImVec2(row.width, 760);
        frame();
        const Panel* navigation = app->last_layout().find(PanelRole::Navigation);
        ASSERT_TRUE(navigation);
        EXPECT_FLOAT_EQ(navigation->rect.width(), row.rail);
        EXPECT_EQ(app->last_layout().find(PanelRole::CommunityPresence) != nullptr, row.right_panel);
        // The card fills the panel inside its margins; the compact one has
        // neither the name, nor the notices button, nor the sections.
        const bool expanded = row.rail == 258;
        EXPECT_EQ(rail().expanded, expanded);
        EXPECT_FLOAT_EQ(rail().card.max_x - rail().card.min_x, row.rail - 10);
        EXPECT_EQ(rail().product_name, expanded);
        EXPECT_EQ(rail().notices_button.has_value(), expanded);
        EXPECT_EQ(rail().rooms_header.has_value(), expanded);
        EXPECT_EQ(rail().communities_header.has_value(), expanded);
        EXPECT_EQ(rail().status_line.has_value(), expanded);
        EXPECT_EQ(rail().items.size(), 4u);
    }
}

TEST_F(AppNavigation, TheFriendsBadgeCountsInvitesAndRequestsUpToNine) {
    const struct Row {
        const char* what;
        std::size_t invites, received, mutual;
        std::optional<std::string> badge;
    } rows[] = {
        {"nothing waiting", 0, 0, 3, std::nullopt},
        {"one invite", 1, 0, 0, "1"},
        {"three invites and eight requests", 3, 8, 2, "9"},
        {"nine requests", 0, 9, 0, "9"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        auto& friends = app->settings().friends;
        friends.clear();
        std::uint8_t n = 1;
        for (std::size_t i = 0; i < row.received; ++i) friends.push_back({numbered(n++), "R", FriendState::Received});
        for (std::size_t i = 0; i < row.mutual; ++i) friends.push_back({numbered(n++), "M", FriendState::Mutual});
        app->social().incoming_invites.clear();
        for (std::size_t i = 0; i < row.invites; ++i)
            app->social().incoming_invites.push_back({"M", "tolvenar2:x", std::chrono::steady_clock::now(), numbered(n++)});
        frame();
        EXPECT_EQ(rail().friends_badge, row.badge);
    }
}

TEST_F(AppNavigation, SixRoomsAreListedAndTheirRowsAreInertWhileAStartIsUnderWay) {
    auto& rooms = app->settings().rooms;
    for (int i = 1; i <= 7; ++i) rooms.push_back(room("Sala " + std::to_string(i)));
    frame();
    EXPECT_EQ(rail().rooms, (std::vector<std::string>{"Sala 1", "Sala 2", "Sala 3", "Sala 4", "Sala 5", "Sala 6"}));

    rooms[1].invite = settings_store::SecretText("tolvenar2:nada");
    const room_screen::CardRect second = rail().room_rects[1];
    auto [tx, rx] = make_room_start_channel();
    app->set_room_start_for_testing(std::move(rx), false);
    click(centre(second));
    EXPECT_FALSE(rail().outcome.request) << "a row reacted while a start was under way";
    (void)tx;
}

TEST_F(AppNavigation, ARoomRowHandsItsRequestToTheCallStart) {
    app->settings().rooms = {room("Nada"), room("De Bo", "not an invite")};
    frame();
    ASSERT_EQ(rail().room_rects.size(), 2u);
    // Neither keys nor an invite: nothing to open.
    click(centre(rail().room_rects[0]));
    EXPECT_FALSE(app->error_line());
    EXPECT_EQ(app->invite_input(), "");
    // The invite text goes to the join, which refuses it on the error line.
    click(centre(rail().room_rects[1]));
    EXPECT_EQ(app->invite_input(), "not an invite");
    EXPECT_TRUE(app->error_line());
}

TEST_F(AppNavigation, FoldingIsSavedAtOnceAndWrittenOnlyWhileTrue) {
    app->settings().rooms = {room("Sala")};
    frame();
    const struct Row {
        const char* what;
        const char* key;
        bool Stored::*flag;
        std::function<std::optional<room_screen::CardRect>()> header;
    } rows[] = {
        {"rooms", "\"rail_rooms_folded\"", &Stored::rail_rooms_folded, [&] { return rail().rooms_header; }},
        {"communities", "\"rail_communities_folded\"", &Stored::rail_communities_folded,
         [&] { return rail().communities_header; }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        frame();  // the places after the last flip
        ASSERT_TRUE(row.header());
        click(centre(*row.header()));
        EXPECT_TRUE(app->saved_settings().*row.flag);
        EXPECT_NE(settings_file().find(std::string(row.key) + ": true"), std::string::npos) << settings_file();
        frame();
        click(centre(*row.header()));
        EXPECT_FALSE(app->saved_settings().*row.flag);
        EXPECT_EQ(settings_file().find(row.key), std::string::npos) << settings_file();
    }
    // Folded, a section lists nothing.
    frame();
    click(centre(*rail().rooms_header));
    frame();
    EXPECT_TRUE(rail().rooms.empty());
}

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

TEST_F(AppNavigation, TwelveCommunitiesAreListedPastADissolvedOneAndARowOpensItsCommunity) {
    frame();
    EXPECT_TRUE(rail().communities.empty());
    EXPECT_EQ(rail().communities_hint, "Create one or join one with +");

    std::vector<community::testing::Community> members(14);
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < members.size(); ++i) {
        community::Charter charter = community::testing::sample_charter();
        charter.name = "C" + std::to_string(i);
        charter.dissolved = i == 3;
        if (!charter.dissolved && expected.size() < 12) expected.push_back(charter.name);
        app->settings().communities.push_back(saved(members[i], std::move(charter)));
    }
    // A stored entry whose keys name no community is left out too.
    settings_store::SavedCommunity broken;
    broken.keys = settings_store::SecretText("zz");
    app->settings().communities.insert(app->settings().communities.begin(), broken);
    frame();
    EXPECT_EQ(rail().communities, expected);
    EXPECT_FALSE(rail().communities_hint);

    click(centre(rail().community_rects[1]));
    EXPECT_EQ(app->screen(), MainScreen::Communities);
    EXPECT_EQ(app->communities().selected, members[1].id());
}

// The rail and the home cards draw the saved communities from facts read
// once: steady frames parse no keys, and an added, renamed, removed or
// re-keyed entry shows in the next frame.
TEST_F(AppNavigation, SavedCommunitiesAreReadOnlyWhenTheyChange) {
    std::vector<community::testing::Community> members(4);
    for (std::size_t i = 0; i < 3; ++i) {
        community::Charter charter = community::testing::sample_charter();
        charter.name = "C" + std::to_string(i);
        app->settings().communities.push_back(saved(members[i], std::move(charter)));
    }
    const auto card_names = [] {
        std::vector<std::string> names;
        for (const auto& card : home::last_drawn_home().communities) names.push_back(card.name);
        return names;
    };
    const auto steady = [&](const std::vector<std::string>& names) {
        frame();
        ASSERT_EQ(rail().communities, names);
        ASSERT_EQ(card_names(), names);
        const std::uint64_t parsed = communities::community_keys_parsed();
        for (int i = 0; i < 5; ++i) frame();
        EXPECT_EQ(communities::community_keys_parsed(), parsed);
        EXPECT_EQ(rail().communities, names);
        EXPECT_EQ(card_names(), names);
    };
    frame();
    EXPECT_EQ(rail().communities, (std::vector<std::string>{"C0", "C1", "C2"}));
    steady({"C0", "C1", "C2"});

    const struct {
        const char* name;
        std::function<void(std::vector<settings_store::SavedCommunity>&)> change;
        std::vector<std::string> shown;
    } rows[] = {
        {"renamed",
         [&](auto& saved_list) {
             community::Charter charter = community::testing::sample_charter();
             charter.name = "Nuevo";
             saved_list[1].charter = saved(members[1], std::move(charter)).charter;
         },
         {"C0", "Nuevo", "C2"}},
        {"added", [&](auto& saved_list) { saved_list.push_back(saved(members[3], community::testing::sample_charter())); },
         {"C0", "Nuevo", "C2", community::testing::sample_charter().name}},
        {"removed", [&](auto& saved_list) { saved_list.erase(saved_list.begin()); },
         {"Nuevo", "C2", community::testing::sample_charter().name}},
        {"keys changed",
         [&](auto& saved_list) {
             community::Charter charter = community::testing::sample_charter();
             charter.name = "Otra";
             saved_list[1] = saved(members[0], std::move(charter));
         },
         {"Nuevo", "Otra", community::testing::sample_charter().name}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        row.change(app->settings().communities);
        frame();
        EXPECT_EQ(rail().communities, row.shown);
        EXPECT_EQ(card_names(), row.shown);
        steady(row.shown);
    }
}

// The Communities screen draws its tiles, the official card's offer and the
// open community's panel from the same facts: what a steady frame reads of
// the saved keys is the open community's own, however many more are saved.
TEST_F(AppNavigation, TheCommunitiesScreenReadsNoMoreKeysInASteadyFrameForMoreSavedCommunities) {
    std::vector<community::testing::Community> members(12);
    for (std::size_t i = 0; i < 3; ++i)
        app->settings().communities.push_back(saved(members[i], community::testing::sample_charter()));
    frame();
    click(centre(rail().community_rects[1]));
    ASSERT_EQ(app->screen(), MainScreen::Communities);
    const auto steady_parses = [&] {
        frame();  // reads what was added
        const std::uint64_t before = communities::community_keys_parsed();
        for (int i = 0; i < 5; ++i) frame();
        return communities::community_keys_parsed() - before;
    };
    const std::uint64_t few = steady_parses();
    for (std::size_t i = 3; i < members.size(); ++i)
        app->settings().communities.push_back(saved(members[i], community::testing::sample_charter()));
    EXPECT_EQ(steady_parses(), few);
    EXPECT_EQ(app->communities().selected, members[1].id());
    EXPECT_EQ(app->screen(), MainScreen::Communities);
}

// A community row opens that community's home, in the narrow central area
// (the channel page stood in place of the view) and in the wide view alike.
TEST_F(AppNavigation, ACommunityRowOpensItsHomeOverAnOpenChannelPage) {
    const community::testing::Community first, second;
    community::Charter charter = community::testing::sample_charter();
    app->settings().communities.push_back(saved(first, charter));
    app->settings().communities.push_back(saved(second, charter));
    for (const float width : {910.f, 1300.f}) {
        SCOPED_TRACE(width);
        ImGui::GetIO().DisplaySize = ImVec2(width, 760);
        frame();
        ASSERT_EQ(rail().community_rects.size(), 2u);
        click(centre(rail().community_rects[0]));
        ASSERT_EQ(app->screen(), MainScreen::Communities);
        auto& state = app->communities();
        state.open_channel_page = communities::ChannelRef{first.id(), community::testing::CHAT};
        state.selected_channels[first.id()] = community::testing::CHAT;
        state.selected_channels[second.id()] = community::testing::CHAT;
        frame();
        click(centre(rail().community_rects[1]));
        EXPECT_EQ(app->screen(), MainScreen::Communities);
        EXPECT_EQ(state.selected, second.id());
        EXPECT_FALSE(state.open_channel_page);
        EXPECT_FALSE(state.selected_channels.contains(second.id()));
    }
}

TEST_F(AppNavigation, TheNavigationItemsTheNoticesButtonAndTheProfileEntry) {
    const struct Row {
        std::size_t item;
        MainScreen screen;
    } items[] = {{3, MainScreen::Friends}, {1, MainScreen::MyRooms}, {2, MainScreen::Communities}, {0, MainScreen::Home}};
    for (const Row& row : items) {
        SCOPED_TRACE(static_cast<int>(row.screen));
        click(centre(rail().items[row.item]));
        EXPECT_EQ(app->screen(), row.screen);
    }

    // The notices button opens the list, which marks them read.
    app->push_notice({"Bo is calling", true}, false);
    EXPECT_EQ(app->notices().unread, 1u);
    ASSERT_TRUE(rail().notices_button);
    click(centre(*rail().notices_button));
    EXPECT_EQ(app->notices().unread, 0u);
    // The press on the profile box below first closes the list.

    // No link layer yet: the status waits for it.
    EXPECT_EQ(rail().status_line, "Connecting…");
    EXPECT_EQ(rail().status_dot, theme::Text3);
    // A primary click on the box asks for the settings screen, not the card.
    const room_screen::CardRect box = rail().profile_box;
    click(ImVec2(box.max_x - 16, (box.min_y + box.max_y) / 2));
    EXPECT_FALSE(app->own_card_anchor());
    // The avatar opens the own card beside the box; so does a secondary click.
    click(centre(rail().profile_avatar));
    ASSERT_TRUE(app->own_card_anchor());
    EXPECT_EQ(app->own_card_anchor()->rect.min_y, box.min_y);
    app->own_card_anchor().reset();
    click(ImVec2(box.max_x - 16, (box.min_y + box.max_y) / 2), 1);
    EXPECT_TRUE(app->own_card_anchor());
}

class AppPalette : public AppNavigation {
protected:
    void open() {
        frame_with({key(GLFW_KEY_K, GLFW_MOD_CONTROL)});
        ASSERT_TRUE(app->search());
        frame();  // the rows' places and the field's focus
    }
    void type(const char* text) {
        frame();
        ImGui::GetIO().AddInputCharactersUTF8(text);
        frame();
        frame();
    }
};

TEST_F(AppPalette, ArrowsMoveOneStepAFrameAndTwelveMatchesShowEight) {
    for (std::uint8_t i = 1; i <= 12; ++i) {
        const std::string name = "Friend " + std::to_string(10 + i);
        app->settings().friends.push_back({numbered(i), name, FriendState::Mutual});
        online(numbered(i), name);
    }
    open();
    EXPECT_EQ(palette().results.size(), home::SEARCH_RESULTS_MAX);
    EXPECT_TRUE(palette().key_help);
    frame_with({key(GLFW_KEY_DOWN), key(GLFW_KEY_DOWN), key(GLFW_KEY_DOWN)});
    EXPECT_EQ(app->search()->selected, 1u);
    frame_with({key(GLFW_KEY_UP), key(GLFW_KEY_UP)});
    EXPECT_EQ(app->search()->selected, 0u);
    frame_with({key(GLFW_KEY_UP)});
    EXPECT_EQ(app->search()->selected, 0u) << "went above the first row";

    // Typing narrows the list and puts the selection back at the top.
    frame_with({key(GLFW_KEY_DOWN)});
    type("  FRIEND 2");
    EXPECT_EQ(app->search()->query, "  FRIEND 2");
    EXPECT_EQ(app->search()->selected, 0u);
    ASSERT_EQ(palette().results.size(), 3u);  // 20, 21, 22
    EXPECT_EQ(palette().results[0].title, "Friend 20");
}

TEST_F(AppPalette, TheTwoEmptyTexts) {
    open();
    EXPECT_TRUE(palette().results.empty());
    EXPECT_EQ(palette().empty_text, "Add friends or save a room to find them here.");
    EXPECT_FALSE(palette().key_help);
    type("   ");
    EXPECT_EQ(palette().empty_text, "Add friends or save a room to find them here.");
    app->settings().rooms = {room("Sala")};
    type("zz");
    EXPECT_EQ(palette().empty_text, "Nothing matches that.");
}

TEST_F(AppPalette, AClickInTheFrameWinsOverEnter) {
    for (std::uint8_t i = 1; i <= 3; ++i) {
        const std::string name = "Amiga " + std::to_string(i);
        app->settings().friends.push_back({numbered(i), name, FriendState::Mutual});
        online(numbered(i), name);
    }
    open();
    ASSERT_EQ(palette().rows.size(), 3u);
    const home::DrawnPalette::Box third = palette().rows[2];
    ImGuiIO& io = ImGui::GetIO();
    // The pointer moving onto the third row selects it; the arrows take it back up.
    io.MousePos = ImVec2(4, 4);
    frame();
    io.MousePos = ImVec2((third.min_x + third.max_x) / 2, (third.min_y + third.max_y) / 2);
    frame();
    EXPECT_EQ(app->search()->selected, 2u);
    frame_with({key(GLFW_KEY_UP), key(GLFW_KEY_UP)});
    frame_with({key(GLFW_KEY_UP)});
    ASSERT_EQ(app->search()->selected, 0u);
    io.MouseDown[0] = true;
    frame();
    io.MouseDown[0] = false;
    frame_with({key(GLFW_KEY_ENTER)});
    ASSERT_TRUE(app->pending_call());
    EXPECT_EQ(app->pending_call()->callee, numbered(3));
    EXPECT_FALSE(app->search()) << "a choice carried out closes the palette";
}

TEST_F(AppPalette, EnterDoesNothingWhileAStartIsPendingOrForAnOfflineFriend) {
    app->settings().friends = {{numbered(1), "Bo", FriendState::Mutual}, {numbered(2), "Cai", FriendState::Mutual}};
    online(numbered(1), "Bo");
    open();
    ASSERT_EQ(palette().results.size(), 2u);
    EXPECT_EQ(palette().results[1].subtitle, "Offline");
    // Cai is offline: nothing to do.
    frame_with({key(GLFW_KEY_DOWN)});
    frame_with({key(GLFW_KEY_ENTER)});
    EXPECT_TRUE(app->search());
    EXPECT_FALSE(app->pending_call());
    // Bo is online, but a start is under way.
    frame_with({key(GLFW_KEY_UP)});
    auto [tx, rx] = make_room_start_channel();
    app->set_room_start_for_testing(std::move(rx), false);
    frame_with({key(GLFW_KEY_ENTER)});
    EXPECT_TRUE(app->search());
    EXPECT_FALSE(app->pending_call());
    (void)tx;
}

// The field holds the keyboard from the frame after the palette opens, and
// in the frame it takes it the toolkit types nothing: what is typed until
// then reaches the query all the same, in order and each letter once.
TEST_F(AppPalette, LettersTypedRightAfterCtrlKReachTheQuery) {
    app->settings().friends = {{numbered(1), "Bo", FriendState::Mutual}};
    frame_with({key(GLFW_KEY_K, GLFW_MOD_CONTROL), gui::TextEvent{U'b'}, gui::TextEvent{U'\u00f3'}});
    ASSERT_TRUE(app->search());
    // The next letters as the window's loop hands them over: to the toolkit too.
    const auto typed = [&](char letter) {
        ImGui::GetIO().AddInputCharacter(static_cast<unsigned int>(letter));
        frame_with({gui::TextEvent{static_cast<char32_t>(letter)}});
    };
    typed('x');  // the frame the field takes the keyboard
    typed('y');
    EXPECT_EQ(app->search()->query, "b\xc3\xb3xy");
    frame_with({});
    EXPECT_EQ(app->search()->query, "b\xc3\xb3xy");
}

TEST_F(AppPalette, EscapeClosesItAndItReopensEmpty) {
    app->settings().friends = {{numbered(1), "Bo", FriendState::Mutual}};
    open();
    type("bo");
    frame_with({key(GLFW_KEY_DOWN)});
    ASSERT_EQ(app->search()->query, "bo");
    frame_with({key(GLFW_KEY_ESCAPE)});
    EXPECT_FALSE(app->search());
    // Ctrl+K opens it again, empty; the rail's Search button does too.
    open();
    EXPECT_EQ(app->search()->query, "");
    EXPECT_EQ(app->search()->selected, 0u);
    frame_with({key(GLFW_KEY_ESCAPE)});
    click(centre(rail().search));
    ASSERT_TRUE(app->search());
    EXPECT_EQ(app->search()->query, "");
    // A click on the backdrop closes it.
    click(ImVec2(4, 4));
    EXPECT_FALSE(app->search());
}

}  // namespace app_navigation_tests
}  // namespace tolvenar::shell
