// The Levels and Appearance pages drawn by the App in a real window on the
// test's own X server, compared with their reviewed references (rewritten
// with TOLVENAR_WRITE_SETTINGS_PAGES_REFERENCES=1).
#include "shell/room_scene_test_support.h"
#include "shell/update_test_support.h"

#include "levels/level_progress.h"
#include "testing/reference_image.h"
#include "testing/temp_dir.h"

namespace tolvenar::shell::testing {
namespace {

namespace fs = std::filesystem;

const fs::path REFERENCES = fs::path(TOLVENAR_SOURCE_DIR) / "app/src/shell/settings_pages_references";

TEST(SettingsPagesScene, TheLevelsAndAppearancePagesMatchTheirPictures) {
    auto server = scene_server();
    // An error saying "cannot start" skips the test; a different error falls through to the
    // assertion and fails it.
    if (!server && server.error().text.find("cannot start") != std::string::npos) GTEST_SKIP() << server.error().text;
    ASSERT_TRUE(server.has_value()) << server.error().text;
    // Declared before the steps, whose lambdas fill them by reference while run_app_scene runs; a
    // shot still empty afterwards fails its own assertion before it is dereferenced.
    std::optional<gui::Picture> levels_shot, appearance_shot;
    std::vector<SceneStep> steps = {
        until([&](SceneRun& r) {
            if (!std::holds_alternative<RoomSlotNone>(r.app->room())) return false;
            r.app->settings().name = "Ana";
            documents::Progress progress;
            progress.level = 250;
            // Taken from the level curve rather than written as a number, so the test's experience
            // moves with xp_for_level and stays 120 above its value for 249.
            progress.xp = levels::xp_for_level(249) + 120;
            progress.done = {"nombre", "foto", "horas-1"};
            progress.days_open = 12;
            r.app->settings().levels = progress;
            r.app->set_hours_in_calls_for_testing(60);
            r.app->open_settings(settings_screen::SettingsSection::Levels);
            return true;
        }),
        park_pointer(), settle(6), until([&](SceneRun& r) {
            levels_shot = r.picture();
            // The next page is chosen by writing to the open screen's state, which exists since
            // the first step opened it. The Levels picture has to be copied before this line,
            // because the frames after it draw Appearance.
            r.app->settings_state_for_testing()->current = settings_screen::SettingsSection::Appearance;
            return true;
        }),
        settle(6), until([&](SceneRun& r) {
            appearance_shot = r.picture();
            return true;
        })};
    // A fatal failure inside a helper returns from that helper alone; the macro ends the test
    // here, before the pictures are compared.
    ASSERT_NO_FATAL_FAILURE(run_app_scene(*server, {.width = 1000, .height = 700}, nullptr, std::move(steps)));
    ASSERT_TRUE(levels_shot);
    ASSERT_TRUE(appearance_shot);
    tolvenar::testing::expect_matches_reference(*levels_shot, REFERENCES / "levels_250.png",
                                                "TOLVENAR_WRITE_SETTINGS_PAGES_REFERENCES");
    tolvenar::testing::expect_matches_reference(*appearance_shot, REFERENCES / "appearance_60_hours.png",
                                                "TOLVENAR_WRITE_SETTINGS_PAGES_REFERENCES");
}

}  // namespace
}  // namespace tolvenar::shell::testing
