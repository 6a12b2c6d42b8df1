// The Communities screen drawn by the App in a real window on the test's
// own X server, its central area compared with reviewed references
// (rewritten with TOLVENAR_WRITE_COMMUNITY_REFERENCES=1): the empty state,
// a selected community, a blocked one and an invite's card in a window too
// narrow for the community view, and the community view in a wide one.
#include "shell/room_scene_test_support.h"
#include "shell/update_test_support.h"

#include "communities/channel_room/driver_test_support.h"
#include "community/test_support.h"
#include "community_screen/communities_screen.h"
#include "home/navigation_rail.h"
#include "testing/reference_image.h"
#include "testing/temp_dir.h"

namespace tolvenar::shell::testing {
namespace {

namespace fs = std::filesystem;
using communities::driver_testing::saved_community;

// Built on the source tree's path, so a rewrite puts the new pictures where the next comparison
// reads them.
const fs::path REFERENCES = fs::path(TOLVENAR_SOURCE_DIR) / "app/src/community_screen/references";
constexpr const char* WRITE = "TOLVENAR_WRITE_COMMUNITY_REFERENCES";
// Milliseconds since the Unix epoch: 1,704,067,200 seconds is midnight UTC on 1 January 2024. It
// is fixed, so the sealed charters carry the same time on every run.
constexpr std::uint64_t SEALED_AT = 1'704'067'200'000;  // an hour before the scene's wall clock

// Members initialise in declaration order, and each charter's initialiser seals with a community
// declared above it. Keep the three communities first, or a charter would be sealed by an object
// not yet constructed.
struct Communities {
    community::testing::Community amigos, club, invited;
    // Keeps the sample charter's own name; the other two replace it, so the three can be told
    // apart.
    community::SignedCharter amigos_charter = [this] {
        community::Charter charter = community::testing::sample_charter();
        charter.board = "Bienvenidos: las normas están en #chat.";
        charter.icon = 1;
        charter.colour = 2;
        return amigos.seal(std::move(charter), SEALED_AT);
    }();
    community::SignedCharter club_charter = [this] {
        community::Charter charter = community::testing::sample_charter();
        charter.name = "Club de lectura";
        charter.icon = 3;
        charter.colour = 5;
        return club.seal(std::move(charter), SEALED_AT);
    }();
    // This one is never put in the settings: it reaches the App only as a pending invite, and its
    // name is what the invite step waits for.
    community::SignedCharter invited_charter = [this] {
        community::Charter charter = community::testing::sample_charter();
        charter.name = "Cine de los jueves";
        charter.icon = 6;
        charter.colour = 1;
        return invited.seal(std::move(charter), SEALED_AT);
    }();
};

// Reads the layout of the last frame, so it follows the window's size. With no central panel laid
// out it gives a default rectangle.
Rect central_area(SceneRun& run) {
    const Panel* panel = run.app->last_layout().find(PanelRole::CentralArea);
    return panel ? panel->rect : Rect{};
}

// The casts drop fractions: edges at 12.6 and 40.9 crop from 12 to 40.
gui::Picture part(const gui::Picture& p, const Rect& r) {
    return tolvenar::testing::crop(p, static_cast<int>(r.x0), static_cast<int>(r.y0), static_cast<int>(r.x1),
                                   static_cast<int>(r.y1));
}

// The rail's Communities entry, clicked as a user does.
SceneStep open_communities() {
    // The rail is read when the step runs, not when the list of steps is built, so it must have
    // been drawn by then: at(2) throws if it holds fewer than three entries.
    return helper([](SceneRun&) {
        const auto& items = home::last_drawn_rail().items;
        const auto& r = items.at(2);
        // Aims at the middle of the entry: edges at 10 and 50 give 30.
        return gui::testing::xdotool(
            {gui::testing::held_click(static_cast<int>((r.min_x + r.max_x) / 2), static_cast<int>((r.min_y + r.max_y) / 2))});
    });
}

// Shows the central area once `ready` holds, and keeps its picture.
SceneStep shot(std::function<bool(SceneRun&)> ready, std::optional<gui::Picture>& into) {
    // Returning false makes the step try again later. The check and the crop happen in the same
    // call, so the picture belongs to the state that `ready` accepted. `into` is held by reference
    // and must outlive the run.
    return until([ready = std::move(ready), &into](SceneRun& r) {
        if (!ready(r)) return false;
        into = part(r.picture(), central_area(r));
        return true;
    });
}

// Runs the App in a window of that size; `every_frame` pins what the
// lookups would otherwise change.
void run_scene(int width, int height, std::function<void(App&)> fill, std::vector<SceneStep> steps,
               std::function<void(App&)> every_frame = nullptr) {
    // Only a server that cannot start skips the test; any other error fails it.
    auto server = scene_server();
    if (!server && server.error().text.find("cannot start") != std::string::npos) GTEST_SKIP() << server.error().text;
    ASSERT_TRUE(server.has_value()) << server.error().text;
    // Goes before the caller's steps, so they find the App already filled. It waits until no room
    // is held, sets the state once, then parks the pointer and lets frames pass before anything is
    // clicked or captured.
    steps.insert(steps.begin(), {until([&](SceneRun& r) {
                                     if (!std::holds_alternative<RoomSlotNone>(r.app->room())) return false;
                                     r.app->settings().name = "Ana";
                                     r.app->settings().handle_hint_dismissed = true;
                                     fill(*r.app);
                                     return true;
                                 }),
                                 park_pointer(), settle(6)});
    SceneOptions options{.width = width, .height = height};
    // An empty std::function throws when called, so the hook is set only if one was given.
    if (every_frame) options.every_frame = [&](SceneRun& r) { every_frame(*r.app); };
    run_app_scene(*server, std::move(options), pin_wall_clock_to_2024, std::move(steps));
}

// Bea and Carla in the voice channel; the lookups answer nothing here.
void pin_presence(App& app, const community::CommunityId& id) {
    // Assigning replaces whatever a lookup stored under this key since the last frame, which is
    // why this has to run every frame.
    app.communities().channel_rooms[{id, community::testing::GENERAL}] = {
        communities::channel_room_state::LiveWithNames{{"Bea", "Carla"}, 2}, task::SteadyTime{}};
    // The community's own room, open with only this device in it: held so,
    // rather than left to how soon the real one opens.
    app.communities().channel_rooms[{id, communities::CHANNEL_ROOM_NUMBER}] = {
        communities::channel_room_state::Live{}, task::SteadyTime{}};
}

// Null while the screen is not drawn, so the waits test it before reading a field. Use the pointer
// at once; it refers to the last drawn frame's record.
const community_screen::DrawnCommunityScreen* screen_drawn() {
    const auto& drawn = community_screen::last_drawn_communities();
    return drawn.screen ? &*drawn.screen : nullptr;
}

// One run passes through four states in order, each step changing what the one before left.
TEST(CommunitiesScene, EmptySelectedBlockedAndInviteCardInANarrowWindow) {
    const Communities c;
    std::optional<gui::Picture> empty, selected, blocked, invite;
    // Stays false through the empty state, so no presence is stored for a community that is not
    // saved yet.
    bool pin = false;
    run_scene(
        1180, 1000, [](App&) {},
        {open_communities(), park_pointer(), settle(6),
         shot([](SceneRun& r) { return r.app->screen() == MainScreen::Communities && screen_drawn() &&
                                       screen_drawn()->empty_state; },
              empty),
         until([&](SceneRun& r) {
             // Saves both communities at once; the club is not selected until the blocked step.
             r.app->settings().communities = {saved_community(c.amigos, c.amigos_charter),
                                              saved_community(c.club, c.club_charter)};
             r.app->settings().official_dismissed = true;
             r.app->communities().selected = c.amigos.id();
             pin = true;
             return true;
         }),
         settle(6),
         shot([](SceneRun&) { return screen_drawn() && screen_drawn()->channels_panel; }, selected),
         until([&](SceneRun& r) {
             // Blocks a community that is already saved, then selects it. The wait also requires
             // the channels panel to be gone, since the previous state drew it.
             r.app->communities().blocked_communities.insert(c.club.id());
             r.app->communities().selected = c.club.id();
             return true;
         }),
         settle(6),
         shot([](SceneRun&) { return screen_drawn() && screen_drawn()->blocked_notice && !screen_drawn()->channels_panel; },
              blocked),
         until([&](SceneRun& r) {
             // Returns to the unblocked community, while the club stays blocked. The wait matches
             // the invite's title, so the picture cannot be taken before that card is drawn.
             r.app->communities().selected = c.amigos.id();
             r.app->communities().pending_invite =
                 communities::PendingCommunityInvite{c.invited_charter, c.invited.keys(), false};
             return true;
         }),
         settle(6),
         shot([](SceneRun&) { return screen_drawn() && screen_drawn()->invite_title == "Cine de los jueves"; }, invite)},
        [&](App& app) {
            // `pin` is captured by reference, so the step that sets it switches this on in the
            // middle of the run.
            if (pin) pin_presence(app, c.amigos.id());
        });
    // GTEST_SKIP returns only from run_scene, so the test must leave by itself or the missing
    // pictures would count as failures.
    if (::testing::Test::IsSkipped()) return;
    // All four must exist before they are dereferenced below.
    ASSERT_TRUE(empty && selected && blocked && invite);
    tolvenar::testing::expect_matches_reference(*empty, REFERENCES / "vacia.png", WRITE);
    tolvenar::testing::expect_matches_reference(*selected, REFERENCES / "seleccionada.png", WRITE);
    tolvenar::testing::expect_matches_reference(*blocked, REFERENCES / "bloqueada.png", WRITE);
    tolvenar::testing::expect_matches_reference(*invite, REFERENCES / "invitacion.png", WRITE);
}

// Needs no empty state, so the communities are filled in before the first step and presence is
// pinned from the start.
TEST(CommunitiesScene, TheCommunityViewInAWideWindow) {
    const Communities c;
    std::optional<gui::Picture> wide;
    run_scene(
        1600, 900,
        [&](App& app) {
            app.settings().communities = {saved_community(c.amigos, c.amigos_charter),
                                          saved_community(c.club, c.club_charter)};
            app.settings().official_dismissed = true;
            app.communities().selected = c.amigos.id();
        },
        {open_communities(), park_pointer(), settle(6), shot([](SceneRun& r) {
             // `drawn` shows the window was wide enough for the view, and an unset `page_channel`
             // that no channel's page is open in it.
             const auto& view = community_screen::last_drawn_communities().view;
             return r.app->screen() == MainScreen::Communities && view.drawn && !view.page_channel;
         }, wide)},
        [&](App& app) { pin_presence(app, c.amigos.id()); });
    if (::testing::Test::IsSkipped()) return;
    ASSERT_TRUE(wide);
    tolvenar::testing::expect_matches_reference(*wide, REFERENCES / "seleccionada-ancha.png", WRITE);
}

}  // namespace
}  // namespace tolvenar::shell::testing
