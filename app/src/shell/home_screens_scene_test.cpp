// The Home screen on a wide window and on a narrow one (with the sidebar at
// its end), and the My rooms screen, drawn by the App in a real window on
// the test's own X server and compared with their reviewed references
// (rewritten with TOLVENAR_WRITE_HOME_REFERENCES=1).
#include "shell/room_scene_test_support.h"
#include "shell/update_test_support.h"

#include "codes/short_code.h"
#include "communities/store/stored_keys.h"
#include "community/test_support.h"
#include "home/home_screen.h"
#include "testing/reference_image.h"
#include "testing/temp_dir.h"

#include <array>

namespace tolvenar::shell::testing {
namespace {

namespace fs = std::filesystem;
using settings_store::FriendState;

// Draws the Home screen wide and narrow, and the My rooms screen, from one set of made-up rooms,
// friends and communities, and compares the central area with stored pictures. run_scene puts a
// common start before each test's steps: wait for the start-up to end, fill the settings, park the
// pointer and let frames settle. The tests' steps then take pictures, with clicks and wheel turns
// sent through xdotool in between. Comparing happens after the run, and a skip inside run_scene
// has to be noticed by the test itself.
const fs::path REFERENCES = fs::path(TOLVENAR_SOURCE_DIR) / "app/src/home/references";
const settings_store::UserId BO{2}, CAI{3}, DEA{4};

// The identity is 32 bytes of `fill` and the key 32 bytes of `fill` + 1. Callers therefore step by
// two: 1, 3 and 5 give keys of 2, 4 and 6, and no byte value is shared between rooms.
settings_store::SavedRoom room_with_keys(std::string name, std::uint8_t fill, bool group) {
    std::array<std::uint8_t, 32> identity, key;
    identity.fill(fill);
    key.fill(static_cast<std::uint8_t>(fill + 1));
    settings_store::SavedRoom room;
    room.name = std::move(name);
    room.keys = social::saved_room_keys_text(identity, key);
    room.group = group;
    return room;
}

// The keys and the signed charter must come from the same `made` community, or the stored charter
// would not belong to the stored id. Both are saved as lower-case hex.
settings_store::SavedCommunity saved_community(std::string name, std::uint8_t icon, std::uint8_t colour) {
    const community::testing::Community made;
    community::Charter charter = community::testing::sample_charter();
    charter.name = std::move(name);
    charter.icon = icon;
    charter.colour = colour;
    const community::CommunityId id = made.id();
    // The order is fixed: the community's id first, then the secret, joined into one run of bytes
    // before the hex.
    std::vector<std::uint8_t> keys(id.begin(), id.end());
    const auto secret = made.secret.bytes();
    keys.insert(keys.end(), secret.begin(), secret.end());
    settings_store::SavedCommunity saved;
    saved.keys = settings_store::SecretText(communities::to_hex_lower(keys));
    saved.charter = communities::to_hex_lower(community::encode_signed_charter(made.seal(std::move(charter))));
    return saved;
}

// Rooms of every kind, one with two friends inside, and two communities.
void fill(App& app) {
    Stored& settings = app.settings();
    settings.name = "Ana";
    settings.friends = {{BO, "Bo", FriendState::Mutual}, {CAI, "Cai", FriendState::Mutual},
                        {DEA, "Dea", FriendState::Mutual}};
    settings.rooms = {room_with_keys("Casa", 1, false), room_with_keys("Juegos", 3, true),
                      room_with_keys("Estudio", 5, false)};
    // Index 1 is Juegos, the group room, so reordering the list above would move this mark to
    // another room.
    settings.rooms[1].from = "Bo";
    settings_store::SavedRoom saved;
    saved.name = "Sala de Dea";
    // This room is saved by its invite and has no keys, unlike the three before it.
    saved.invite = settings_store::SecretText("ABC-DEF");
    settings.rooms.push_back(saved);
    settings.communities = {saved_community("Amigos", 1, 2), saved_community("Club de lectura", 3, 5)};

    std::array<std::uint8_t, 32> key;
    // This is Casa's key: it was made with fill 1, so its key bytes are 2. The short code derived
    // from it is what Bo and Cai show as their open room, which places them in Casa. Changing
    // Casa's fill means changing this value too.
    key.fill(2);
    const std::string code = codes::derive_short_code(key, codes::CodeLength::Six, codes::CodeMode::Room);
    const auto profile = [](std::optional<wire::FriendRoom> room) {
        pairing::FriendProfile p;
        p.name = "x";
        p.room = std::move(room);
        return social::ReceivedProfile{p, std::chrono::steady_clock::now()};
    };
    app.social().friend_profiles[BO] = profile(wire::friend_room::Open{code});
    app.social().friend_profiles[CAI] = profile(wire::friend_room::Open{code});
    // Dea has a profile but no room, so she is online without being counted in Casa.
    app.social().friend_profiles[DEA] = profile(std::nullopt);
}

gui::Picture part(const gui::Picture& p, const Rect& r) {
    return tolvenar::testing::crop(p, static_cast<int>(r.x0), static_cast<int>(r.y0), static_cast<int>(r.x1),
                                   static_cast<int>(r.y1));
}

Rect central_area(SceneRun& run) {
    const Panel* panel = run.app->last_layout().find(PanelRole::CentralArea);
    // Without a central panel the answer is a default Rect, so callers ask once the screen has
    // been drawn.
    return panel ? panel->rect : Rect{};
}

// Runs the App in a window of that size with the filled settings.
void run_scene(int width, int height, std::vector<SceneStep> steps) {
    auto server = scene_server();
    // GTEST_SKIP returns from this function alone, and the test that called it goes on; that is
    // why both tests ask IsSkipped afterwards.
    if (!server && server.error().text.find("cannot start") != std::string::npos) GTEST_SKIP() << server.error().text;
    ASSERT_TRUE(server.has_value()) << server.error().text;
    // The first step holds this flag by reference. It lives long enough because run_app_scene runs
    // the steps before this function returns.
    bool filled = false;
    // Inserted at the front, so the caller's first step already finds the settings filled, the
    // pointer out of the way and the screen settled.
    steps.insert(steps.begin(), {until([&](SceneRun& r) {
                                     if (!std::holds_alternative<RoomSlotNone>(r.app->room())) return false;
                                     if (!filled) fill(*r.app);
                                     filled = true;
                                     return true;
                                 }),
                                 park_pointer(), settle(6)});
    run_app_scene(*server, {.width = width, .height = height}, pin_wall_clock_to_2024, std::move(steps));
}

TEST(HomeScreensScene, TheWideHomeAndMyRoomsMatchTheirPictures) {
    std::optional<gui::Picture> home_shot, rooms_shot;
    Rect home_area, rooms_area;
    run_scene(1180, 760,
              {until([&](SceneRun& r) {
                   // The tile count is checked before the picture, so a screen that was not filled
                   // is reported by name instead of as a picture that differs.
                   if (home::last_drawn_home().tiles.size() != 4) return r.fail("the tiles are not drawn");
                   home_area = central_area(r);
                   home_shot = r.picture();
                   return true;
               }),
               helper([](SceneRun&) {
                   // When the button was not drawn, a default rectangle is clicked instead; My
                   // rooms then stays closed and the next step reports it. The click goes to the
                   // middle, cut to whole pixels: edges at 900 and 961 give 930.
                   const home::DrawnRect r = home::last_drawn_home().see_all.value_or(home::DrawnButton{}).rect;
                   return gui::testing::xdotool({gui::testing::held_click(static_cast<int>((r.min_x + r.max_x) / 2),
                                                                          static_cast<int>((r.min_y + r.max_y) / 2))});
               }),
               park_pointer(), settle(6), until([&](SceneRun& r) {
                   // The screen is checked first, so a missed click does not end up as a picture
                   // of Home compared with the My rooms reference.
                   if (r.app->screen() != MainScreen::MyRooms) return r.fail("My rooms did not open");
                   rooms_area = central_area(r);
                   rooms_shot = r.picture();
                   return true;
               })});
    // A skipped run took no pictures, and without this return the assertion below would turn the
    // skip into a failure.
    if (::testing::Test::IsSkipped()) return;
    ASSERT_TRUE(home_shot && rooms_shot);
    tolvenar::testing::expect_matches_reference(part(*home_shot, home_area), REFERENCES / "home_wide.png",
                                                "TOLVENAR_WRITE_HOME_REFERENCES");
    tolvenar::testing::expect_matches_reference(part(*rooms_shot, rooms_area), REFERENCES / "my_rooms.png",
                                                "TOLVENAR_WRITE_HOME_REFERENCES");
}

TEST(HomeScreensScene, TheNarrowHomeEndsWithTheSidebarAndMatchesItsPictures) {
    std::optional<gui::Picture> top_shot, bottom_shot;
    Rect area;
    run_scene(1000, 1000,
              {until([&](SceneRun& r) {
                   // The narrow layout is confirmed before the picture: at this width the sidebar
                   // has to be part of the Home body for the scroll below to reach it.
                   if (!home::last_drawn_home().side_panel) return r.fail("the sidebar is not inline");
                   // Measured once and used three times: for the pointer's place and for both
                   // crops. Scrolling moves the content, not the panel.
                   area = central_area(r);
                   top_shot = r.picture();
                   return true;
               }),
               // The wheel over the body scrolls down to the sidebar's card.
               helper([&](SceneRun&) {
                   // The pointer moves to the middle of the area first, since the wheel acts on
                   // what lies under it. Button 5 is the wheel turned down in X. The area is read
                   // when the step runs, after the step before has set it.
                   return gui::testing::xdotool({{"mousemove", std::to_string(static_cast<int>((area.x0 + area.x1) / 2)),
                                                  std::to_string(static_cast<int>((area.y0 + area.y1) / 2))},
                                                 gui::testing::wheel(5, 20)});
               }),
               park_pointer(), settle(6), until([&](SceneRun& r) {
                   bottom_shot = r.picture();
                   return true;
               })});
    if (::testing::Test::IsSkipped()) return;
    ASSERT_TRUE(top_shot && bottom_shot);
    tolvenar::testing::expect_matches_reference(part(*top_shot, area), REFERENCES / "home_narrow.png",
                                                "TOLVENAR_WRITE_HOME_REFERENCES");
    // Both pictures are cut from the same area, so they differ in the scrolled content and not in
    // their size.
    tolvenar::testing::expect_matches_reference(part(*bottom_shot, area), REFERENCES / "home_narrow_end.png",
                                                "TOLVENAR_WRITE_HOME_REFERENCES");
}

}  // namespace
}  // namespace tolvenar::shell::testing
