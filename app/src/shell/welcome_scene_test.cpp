// The welcome screen of a first run, drawn by the App in a real window on the
// test's own X server and compared with its reviewed reference (rewritten
// with TOLVENAR_WRITE_HOME_REFERENCES=1).
#include "shell/room_scene_test_support.h"
#include "shell/update_test_support.h"

#include "home/welcome_screen.h"
#include "testing/reference_image.h"
#include "testing/temp_dir.h"

#include <imgui_internal.h>

namespace tolvenar::shell::testing {
namespace {

namespace fs = std::filesystem;

const fs::path REFERENCES = fs::path(TOLVENAR_SOURCE_DIR) / "app/src/home/references";

TEST(WelcomeScene, TheFirstRunsWelcomeMatchesItsPicture) {
    auto server = scene_server();
    if (!server && server.error().text.find("cannot start") != std::string::npos) GTEST_SKIP() << server.error().text;
    ASSERT_TRUE(server.has_value()) << server.error().text;
    std::optional<gui::Picture> shot;
    // The page address is one with the legal links; the field's cursor
    // blinks, so the focus is taken away before the picture.
    std::vector<SceneStep> steps{until([](SceneRun& r) {
                                     if (!std::holds_alternative<RoomSlotNone>(r.app->room())) return false;
                                     r.app->settings().links_page = "https://pages.example/";
                                     r.app->apply_page_address();
                                     return true;
                                 }),
                                 park_pointer(), settle(6), until([](SceneRun&) {
                                     ImGui::ClearActiveID();
                                     return true;
                                 }),
                                 settle(6), until([&](SceneRun& r) {
                                     if (home::last_drawn_welcome().frame < 0) return r.fail("no welcome screen");
                                     shot = r.picture();
                                     return true;
                                 })};
    ASSERT_NO_FATAL_FAILURE(run_app_scene(*server, {.width = 1000, .height = 760}, nullptr, std::move(steps)));
    ASSERT_TRUE(shot);
    tolvenar::testing::expect_matches_reference(*shot, REFERENCES / "welcome.png", "TOLVENAR_WRITE_HOME_REFERENCES");
}

}  // namespace
}  // namespace tolvenar::shell::testing
