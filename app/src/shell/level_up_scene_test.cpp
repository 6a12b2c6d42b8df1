// The level-up popup half a second in, drawn by the App over the Home
// screen in a real window on the test's own X server and compared with its
// reviewed reference (rewritten with TOLVENAR_WRITE_LEVEL_UP_REFERENCES=1).
#include "shell/room_scene_test_support.h"
#include "shell/update_test_support.h"

#include "testing/reference_image.h"
#include "testing/temp_dir.h"

namespace tolvenar::shell::testing {
namespace {

namespace fs = std::filesystem;

const fs::path REFERENCES = fs::path(TOLVENAR_SOURCE_DIR) / "app/src/shell/level_up_references";

TEST(LevelUpScene, ThePopupHalfASecondInMatchesItsPicture) {
    auto server = scene_server();
    if (!server && server.error().text.find("cannot start") != std::string::npos) GTEST_SKIP() << server.error().text;
    ASSERT_TRUE(server.has_value()) << server.error().text;
    // The steady clock stands still: the popup holds at t = 0.5.
    auto clock = std::make_shared<task::ManualClock>();
    std::optional<gui::Picture> shot;
    std::vector<SceneStep> steps = {
        until([&](SceneRun& r) {
            if (!std::holds_alternative<RoomSlotNone>(r.app->room())) return false;
            r.app->settings().name = "Ana";
            r.app->level_state().level_up = levels::LevelUp{250, clock->steady_now() - std::chrono::milliseconds(1600)};
            return true;
        }),
        park_pointer(), settle(6), until([&](SceneRun& r) {
            if (!r.app->level_state().level_up) return r.fail("the popup ended");
            shot = r.picture();
            return true;
        })};
    ASSERT_NO_FATAL_FAILURE(run_app_scene(*server, {.width = 1000, .height = 700},
                                          [&](AppOptions& options) { options.runtime.steady_clock = clock; },
                                          std::move(steps)));
    ASSERT_TRUE(shot);
    // The popup's area: the card and the rings around the centre 120 px down.
    const int cx = shot->width / 2;
    tolvenar::testing::expect_matches_reference(tolvenar::testing::crop(*shot, cx - 120, 0, cx + 120, 240),
                                                REFERENCES / "level_up_250.png", "TOLVENAR_WRITE_LEVEL_UP_REFERENCES");
}

}  // namespace
}  // namespace tolvenar::shell::testing
