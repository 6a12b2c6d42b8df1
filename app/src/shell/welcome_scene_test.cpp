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
    ::setenv("DISPLAY", server->display().c_str(), 1);
    tolvenar::testing::TempDir data;
    SceneRun run;
    run.display = server->display_variable();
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
    SceneDriver driver(run, std::move(steps), 3'000);
    gui::WindowOptions window;
    window.width = 1000;
    window.height = 760;
    window.min_width = 1000;
    window.min_height = 760;
    widgets::pin_ui_time(0.0);
    auto result = gui::run_gui_shell(
        window,
        [&](const gui::CreationContext& creation) {
            AppOptions options;
            options.start_update = testing::answer_nothing;
            options.data_dir = data.path();
            options.link_listener_start = links::testing::held_back_listener();
            auto app = std::make_unique<App>(creation, std::move(options));
            run.app = app.get();
            driver.context = creation.context;
            return app;
        },
        &driver);
    widgets::pin_ui_time(std::nullopt);
    ASSERT_FALSE(result.is_error()) << result.error().text;
    for (const std::string& failure : run.failures) ADD_FAILURE() << failure;
    ASSERT_TRUE(shot);
    tolvenar::testing::expect_matches_reference(*shot, REFERENCES / "welcome.png", "TOLVENAR_WRITE_HOME_REFERENCES");
}

}  // namespace
}  // namespace tolvenar::shell::testing
