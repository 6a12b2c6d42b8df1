// The navigation rail, expanded and compact, and the search palette drawn by
// the App in a real window on the test's own X server, compared with their
// reviewed references (rewritten with TOLVENAR_WRITE_HOME_REFERENCES=1).
#include "shell/room_scene_test_support.h"
#include "shell/update_test_support.h"

#include "communities/store/stored_keys.h"
#include "community/test_support.h"
#include "home/navigation_rail.h"
#include "home/search_palette.h"
#include "platform/temp_home_for_tests.h"
#include "testing/reference_image.h"

namespace tolvenar::shell::testing {
namespace navigation_scene_tests {

namespace fs = std::filesystem;
using settings_store::FriendState;

// Built from the source directory given at compile time, so the references are read from the
// source tree wherever the test runs.
const fs::path REFERENCES = fs::path(TOLVENAR_SOURCE_DIR) / "app/src/home/references";
const settings_store::UserId BO{2}, CAI{3}, DEA{4};

// Builds the stored form of a community from a live one. The charter must get its name before it
// is sealed, because the seal is made over the finished charter.
settings_store::SavedCommunity saved_community(const community::testing::Community& c, std::string name) {
    community::Charter charter = community::testing::sample_charter();
    charter.name = std::move(name);
    const community::CommunityId id = c.id();
    // The stored keys are the id bytes followed by the secret bytes, turned into one lower-case
    // hex text. The order matters to whoever splits them again.
    std::vector<std::uint8_t> keys(id.begin(), id.end());
    const auto secret = c.secret.bytes();
    keys.insert(keys.end(), secret.begin(), secret.end());
    settings_store::SavedCommunity community;
    community.keys = settings_store::SecretText(communities::to_hex_lower(keys));
    community.charter = communities::to_hex_lower(community::encode_signed_charter(c.seal(std::move(charter))));
    return community;
}

// Gives the App a small, fixed world to draw: three friends, one of them not yet mutual, two rooms
// and two communities.
void fill(App& app, const community::testing::Community& amigos, const community::testing::Community& estudio) {
    Stored& settings = app.settings();
    settings.name = "Ana";
    settings.friends = {{BO, "Bo", FriendState::Mutual}, {CAI, "Cai", FriendState::Received},
                        {DEA, "Dea", FriendState::Mutual}};
    settings_store::SavedRoom own;
    own.name = "Viernes de juegos";
    own.keys = settings_store::SecretText(std::string(128, '1'));
    settings_store::SavedRoom friends_room;
    friends_room.name = "Sala de Bo";
    // The same text as the open room in Bo's profile below, so the saved room and the friend's
    // announced room are one and the same.
    friends_room.invite = settings_store::SecretText("tolvenar2:sala-de-bo");
    settings.rooms = {own, friends_room};
    settings.communities = {saved_community(amigos, "Amigos"), saved_community(estudio, "Estudio")};
    // Estudio is left out, so the two communities differ in whether their id is in the verified
    // set.
    app.communities().verified_communities.insert(amigos.id());
    pairing::FriendProfile bo;
    bo.name = "Bo";
    bo.room = wire::friend_room::Open{"tolvenar2:sala-de-bo"};
    app.social().friend_profiles[BO] = {bo, std::chrono::steady_clock::now()};
}

gui::Picture area(const gui::Picture& p, const Rect& r) {
    return tolvenar::testing::crop(p, static_cast<int>(r.x0), static_cast<int>(r.y0), static_cast<int>(r.x1),
                                   static_cast<int>(r.y1));
}

TEST(NavigationScene, TheRailBothWaysAndThePaletteMatchTheirPictures) {
    auto server = netlab::XServer::start();
    // A machine that cannot start an X server skips the test; another error fails it on the next
    // line.
    if (!server && server.error().text.find("cannot start") != std::string::npos) GTEST_SKIP() << server.error().text;
    ASSERT_TRUE(server.has_value()) << server.error().text;
    community::testing::Community amigos, estudio;

    // These outlive the scene: the steps fill them by reference while it runs, and the comparisons
    // read them afterwards.
    std::optional<gui::Picture> wide_shot, palette_shot, compact_shot;
    Rect wide_rail, compact_rail, palette_panel;
    bool filled = false;
    // Copies out where the last layout put the navigation panel. Without such a panel the scene
    // fails and the rectangle stays as it was.
    const auto navigation = [](SceneRun& r, Rect& into) {
        const Panel* panel = r.app->last_layout().find(PanelRole::Navigation);
        if (!panel) return r.fail("no navigation panel");
        into = panel->rect;
        return true;
    };
    std::vector<SceneStep> steps = {
        until([&](SceneRun& r) {
            if (!std::holds_alternative<RoomSlotNone>(r.app->room())) return false;
            // The flag keeps the settings from being filled twice should this step run again.
            if (!filled) fill(*r.app, amigos, estudio);
            filled = true;
            return true;
        }),
        park_pointer(),
        settle(6),
        until([&](SceneRun& r) {
            wide_shot = r.picture();
            if (!navigation(r, wide_rail)) return false;
            // The resize comes after the wide picture and rectangle are taken, since it makes the
            // rail compact.
            glfwSetWindowSize(r.window, 880, 760);
            return true;
        }),
        until([&](SceneRun& r) {
            int w = 0, h = 0;
            glfwGetWindowSize(r.window, &w, &h);
            // Both conditions are needed: the window can already report 880 while the last drawn
            // rail is still the expanded one.
            return w == 880 && !home::last_drawn_rail().expanded;
        }),
        settle(6),
        until([&](SceneRun& r) {
            compact_shot = r.picture();
            if (!navigation(r, compact_rail)) return false;
            // Opened once the compact picture is taken, so the palette cannot cover the rail in
            // it.
            r.app->open_search();
            return true;
        }),
        settle(6),
        until([&](SceneRun& r) {
            const auto& panel = home::last_drawn_palette().panel;
            // Two units are added on each side, so a panel from 100 to 500 is cut from 98 to 502
            // and its edge is part of the picture.
            palette_panel = {panel.min_x - 2, panel.min_y - 2, panel.max_x + 2, panel.max_y + 2};
            palette_shot = r.picture();
            return true;
        }),
    };
    // The window may shrink to the compact rail.
    ASSERT_NO_FATAL_FAILURE(
        run_app_scene(*server, {.min_width = 640, .min_height = 600}, pin_wall_clock_to_2024, std::move(steps)));
    // The pictures are dereferenced below, so a missing one must end the test here.
    ASSERT_TRUE(wide_shot && palette_shot && compact_shot);
    EXPECT_FLOAT_EQ(wide_rail.width(), 258);
    EXPECT_FLOAT_EQ(compact_rail.width(), 78);
    tolvenar::testing::expect_matches_reference(area(*wide_shot, wide_rail), REFERENCES / "rail_expanded.png",
                                                "TOLVENAR_WRITE_HOME_REFERENCES");
    tolvenar::testing::expect_matches_reference(area(*compact_shot, compact_rail), REFERENCES / "rail_compact.png",
                                                "TOLVENAR_WRITE_HOME_REFERENCES");
    tolvenar::testing::expect_matches_reference(area(*palette_shot, palette_panel), REFERENCES / "palette.png",
                                                "TOLVENAR_WRITE_HOME_REFERENCES");
}

}  // namespace navigation_scene_tests
}  // namespace tolvenar::shell::testing
