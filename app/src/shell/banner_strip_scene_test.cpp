// The banner strip with every row at once, drawn by the App on the Home
// screen in a real window on the test's own X server and compared with its
// reviewed reference (rewritten with TOLVENAR_WRITE_BANNER_REFERENCES=1).
#include "shell/room_scene_test_support.h"
#include "shell/update_test_support.h"

#include "testing/reference_image.h"
#include "testing/temp_dir.h"
#include "updates/banners.h"

#include <time.h>

namespace tolvenar::shell::testing {
namespace {

namespace fs = std::filesystem;

const fs::path REFERENCES = fs::path(TOLVENAR_SOURCE_DIR) / "app/src/shell/banner_references";

TEST(BannerStripScene, EveryRowInOrderMatchesItsPicture) {
    auto server = scene_server();
    if (!server && server.error().text.find("cannot start") != std::string::npos) GTEST_SKIP() << server.error().text;
    ASSERT_TRUE(server.has_value()) << server.error().text;
    const char* display_before = std::getenv("DISPLAY");
    const std::optional<std::string> previous_display =
        display_before ? std::optional<std::string>(display_before) : std::nullopt;
    // The restriction's end date reads the same wherever the test runs.
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    auto clock = std::make_shared<task::ManualClock>();
    std::optional<gui::Picture> shot;
    std::vector<updates::DrawnBanner> rows;
    std::vector<SceneStep> steps = {
        until([&](SceneRun& r) {
            if (!std::holds_alternative<RoomSlotNone>(r.app->room())) return false;
            App& app = *r.app;
            app.settings().name = "Ana";
            documents::Sanction sanction;
            sanction.kind = documents::SanctionKind::Restriction;
            sanction.until = 4102444800;  // 2100-01-01 00:00 UTC
            sanction.links = true;
            sanction.screen = true;
            app.signed_lists_for_testing().own_status =
                documents::StatusDocument{app.identity().user_id(), 0, 0, {}, {}, {}, sanction};
            app.social().incoming_invites.push_back({"Bea", "no es una invitación", clock->steady_now(), {7}});
            {
                auto& list = *app.update_records().downloaded_versions;
                std::lock_guard lock(list.mutex);
                list.versions.push_back({0, 6, 9});
            }
            {
                auto& state = *app.update_records().state;
                std::lock_guard lock(state.mutex);
                state.page_release = update::PageRelease{"http://127.0.0.1:9/descargas/", {0, 7, 0}};
            }
            app.show_error_text("Algo falló");
            return true;
        }),
        park_pointer(), settle(6), until([&](SceneRun& r) {
            rows = updates::drawn_banners();
            shot = r.picture();
            return true;
        })};
    const auto tweak = [&](AppOptions& options) {
        options.runtime.steady_clock = clock;
        options.check_download_page = false;
    };
    run_app_scene(*server, {}, tweak, std::move(steps));
    ::unsetenv("TZ");
    ::tzset();
    // The tests after this one use the suite's own display again.
    if (previous_display) ::setenv("DISPLAY", previous_display->c_str(), 1);
    else ::unsetenv("DISPLAY");
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(shot);

    std::vector<std::string> ids;
    for (const auto& row : rows) ids.push_back(row.id);
    ASSERT_EQ(ids, (std::vector<std::string>{"banner-restriccion", "invitacion-0", "banner-arroba",
                                             "banner-actualizacion", "banner-pagina", "linea-error"}));
    // The window's top down to the strip's last row: the greeting, the
    // invitation's card in its corner and the rows.
    float bottom = 0;
    for (const auto& row : rows) bottom = std::max(bottom, row.y1);
    tolvenar::testing::expect_matches_reference(
        tolvenar::testing::crop(*shot, 0, 0, shot->width, static_cast<int>(bottom) + 12),
        REFERENCES / "banner_strip.png", "TOLVENAR_WRITE_BANNER_REFERENCES");
}

}  // namespace
}  // namespace tolvenar::shell::testing
