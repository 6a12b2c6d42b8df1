// The direct-call window over the home screen, drawn by the App in a real
// window on the test's own X server while an offer rings, compared with
// its reviewed reference (rewritten with TOLVENAR_WRITE_CALL_WINDOW_REFERENCES=1).
#include "shell/room_scene_test_support.h"
#include "shell/update_test_support.h"

#include "platform/temp_home_for_tests.h"
#include "testing/reference_image.h"

#include <imgui_internal.h>

namespace tolvenar::shell::testing {
namespace {

namespace fs = std::filesystem;

const fs::path REFERENCES = fs::path(TOLVENAR_SOURCE_DIR) / "app/src/shell/call_window_references";
const settings_store::UserId BRUNO{7};

TEST(CallWindowScene, AnOfferOverTheHomeScreenMatchesItsPicture) {
    auto server = netlab::XServer::start();
    if (!server && server.error().text.find("cannot start") != std::string::npos) GTEST_SKIP() << server.error().text;
    ASSERT_TRUE(server.has_value()) << server.error().text;
    std::optional<gui::Picture> shot;
    ImVec2 min, max;
    std::vector<SceneStep> steps = {
        until([&](SceneRun& r) {
            if (!std::holds_alternative<RoomSlotNone>(r.app->room())) return false;
            r.app->settings().name = "Ana";
            r.app->settings().friends = {{BRUNO, "Bruno Díaz", settings_store::FriendState::Mutual}};
            // The next ring is far off: the picture plays no cue.
            const auto now = std::chrono::steady_clock::now();
            r.app->incoming_call_for_testing() =
                links::IncomingCall{"Bruno Díaz", BRUNO, 9, "tolvenar2:llamada", now, now + std::chrono::hours(1)};
            return true;
        }),
        park_pointer(),
        settle(6),
        until([&](SceneRun& r) {
            const ImGuiWindow* window = ImGui::FindWindowByName("##llamada-directa");
            if (!window || !window->Active) return r.fail("no call window");
            // The window alone: what lies under it is the home screen's.
            min = window->Pos;
            max = ImVec2(window->Pos.x + window->Size.x, window->Pos.y + window->Size.y);
            shot = r.picture();
            return true;
        }),
    };
    ASSERT_NO_FATAL_FAILURE(run_app_scene(*server, {}, pin_wall_clock_to_2024, std::move(steps)));
    ASSERT_TRUE(shot);
    tolvenar::testing::expect_matches_reference(
        tolvenar::testing::crop(*shot, static_cast<int>(min.x), static_cast<int>(min.y), static_cast<int>(max.x),
                                static_cast<int>(max.y)),
        REFERENCES / "offer.png", "TOLVENAR_WRITE_CALL_WINDOW_REFERENCES");
}

}  // namespace
}  // namespace tolvenar::shell::testing
