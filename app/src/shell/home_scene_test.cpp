// The home sidebar and a friend's card drawn by the App in a real window on
// the test's own X server, compared with their reviewed references
// (rewritten with TOLVENAR_WRITE_HOME_REFERENCES=1).
#include "shell/room_scene_test_support.h"
#include "shell/update_test_support.h"

#include "home/home_sidebar.h"
#include "platform/temp_home_for_tests.h"
#include "testing/reference_image.h"

#include <imgui_internal.h>

namespace tolvenar::shell::testing {
namespace {

namespace fs = std::filesystem;
using settings_store::FriendState;

// Draws the App with four prepared friends, then opens one friend's card and compares the sidebar
// and the card with stored pictures. The steps run in order inside run_app_scene and share the
// test's locals by reference: each shot is taken together with the rectangle that belongs to it.
// Cropping and comparing wait until the scene has ended. The card step reads the rows of the last
// drawn sidebar, so it has to follow the step that fills in the friends and the frames that draw
// them.
const fs::path REFERENCES = fs::path(TOLVENAR_SOURCE_DIR) / "app/src/home/references";
// The ids differ in their first byte and serve as the keys that tie a stored friend to the
// profile, note, handle and card below.
const settings_store::UserId BO{2}, CAI{3}, DEA{4}, EVA{5};

// Gives each friend a different state, so one picture covers a private room, a game, an open room
// and a received request without a profile. The note, handle and card text go to Bo alone, since
// his card is the one pictured.
void friends_online(App& app) {
    Stored& settings = app.settings();
    settings.name = "Ana";
    settings.friends = {{BO, "Bo", FriendState::Mutual},
                        {CAI, "Cai", FriendState::Mutual},
                        {DEA, "Dea", FriendState::Mutual},
                        {EVA, "Eva", FriendState::Received}};
    settings.friend_notes = {{BO, "Plays on Fridays"}};
    settings_store::Progress progress;
    progress.xp = 5'000;
    progress.level = 42;
    settings.levels = progress;
    const auto profile = [](std::string name, std::optional<wire::FriendRoom> room, wire::Availability status,
                            std::optional<std::string> game) {
        pairing::FriendProfile p;
        p.name = std::move(name);
        p.room = std::move(room);
        p.availability = status;
        p.activity = std::move(game);
        // The profile is stamped with the current steady time, so it counts from the moment the
        // scene is filled.
        return social::ReceivedProfile{p, std::chrono::steady_clock::now()};
    };
    social::SocialState& social = app.social();
    social.friend_profiles[BO] = profile("Bo", wire::friend_room::Private{}, wire::Availability::Away, std::nullopt);
    social.friend_profiles[CAI] = profile("Cai", std::nullopt, wire::Availability::Available, "Go");
    social.friend_profiles[DEA] =
        profile("Dea", wire::friend_room::Open{"tolvenar2:abc"}, wire::Availability::Available, std::nullopt);
    social.verified_handles[BO] = "bo.plays";
    social.friend_cards[BO] = wire::Card{"Board games and long calls.", 3, std::nullopt};
}

// The casts drop the fraction, so an edge at 10.9 crops at pixel 10.
gui::Picture area(const gui::Picture& p, float x0, float y0, float x1, float y1) {
    return tolvenar::testing::crop(p, static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1),
                                   static_cast<int>(y1));
}

TEST(HomeScene, TheSidebarAndAFriendsCardMatchTheirPictures) {
    auto server = netlab::XServer::start();
    // A machine where the X server cannot start skips the test; any other error goes on to the
    // assertion and fails it.
    if (!server && server.error().text.find("cannot start") != std::string::npos) GTEST_SKIP() << server.error().text;
    ASSERT_TRUE(server.has_value()) << server.error().text;
    std::optional<gui::Picture> sidebar_shot, card_shot;
    Rect sidebar;
    ImVec2 card_min, card_max;
    bool filled = false;
    std::vector<SceneStep> steps = {
        until([&](SceneRun& r) {
            if (!std::holds_alternative<RoomSlotNone>(r.app->room())) return false;
            // The friends go in once the App has left its start-up, and the flag keeps them from
            // being filled in again if this step runs more than once.
            if (!filled) friends_online(*r.app);
            filled = true;
            return true;
        }),
        park_pointer(),
        settle(6),
        until([&](SceneRun& r) {
            const Panel* panel = r.app->last_layout().find(PanelRole::CommunityPresence);
            if (!panel) return r.fail("no right panel");
            // The rectangle is copied, because it is used after the scene, when the App's layout
            // is no longer at hand.
            sidebar = panel->rect;
            sidebar_shot = r.picture();
            // Bo's card, opened from his row.
            const auto& rows = home::last_drawn_sidebar().rows;
            if (rows.empty()) return r.fail("no friend rows");
            // Setting the target opens the card without a click, so the parked pointer does not
            // move into the picture. front() needs at least one row, hence the check before it.
            r.app->card_target() = home::CardTarget{BO, {rows.front().rect, 0}};
            return true;
        }),
        settle(6),
        until([&](SceneRun& r) {
            const ImGuiWindow* window = ImGui::FindWindowByName("##tarjeta-amigo");
            // ImGui keeps a window's record after it stops being drawn, so finding it by name is
            // not enough; Active tells that it is in use now.
            if (!window || !window->Active) return r.fail("no friend card");
            // The corners are taken 40 pixels inside the window and widened by 2 at the crop. A
            // window at x 100 and 400 wide gives 140 to 460 here and a picture from 138 to 462.
            card_min = ImVec2(window->Pos.x + 40, window->Pos.y + 40);
            card_max = ImVec2(window->Pos.x + window->Size.x - 40, window->Pos.y + window->Size.y - 40);
            card_shot = r.picture();
            return true;
        }),
    };
    // A fatal assertion inside a called function leaves just that function; this wrapper ends the
    // test as well.
    ASSERT_NO_FATAL_FAILURE(run_app_scene(*server, {}, pin_wall_clock_to_2024, std::move(steps)));
    ASSERT_TRUE(sidebar_shot && card_shot);
    tolvenar::testing::expect_matches_reference(area(*sidebar_shot, sidebar.x0, sidebar.y0, sidebar.x1, sidebar.y1),
                                                REFERENCES / "sidebar.png", "TOLVENAR_WRITE_HOME_REFERENCES");
    tolvenar::testing::expect_matches_reference(area(*card_shot, card_min.x - 2, card_min.y - 2, card_max.x + 2,
                                                     card_max.y + 2),
                                                REFERENCES / "friend_card.png", "TOLVENAR_WRITE_HOME_REFERENCES");
}

}  // namespace
}  // namespace tolvenar::shell::testing
