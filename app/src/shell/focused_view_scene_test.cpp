// The focused views in a real window: the camera's picture against the
// reviewed reference, then left with a click and with the back key; a
// controlled screen's picture with its outline, where Escape is the
// sharer's and does not leave.
#include "shell/room_scene_test_support.h"

#include "platform/temp_home_for_tests.h"
#include "testing/own_x_server.h"
#include "testing/reference_image.h"

namespace tolvenar::shell::testing {
namespace {

namespace fs = std::filesystem;

const fs::path REFERENCE = fs::path(TOLVENAR_SOURCE_DIR) / "app/src/shell/focused_camera_reference.png";
const fs::path CONTROLLED_REFERENCE = fs::path(TOLVENAR_SOURCE_DIR) / "app/src/shell/focused_controlled_reference.png";

// A 640 × 480 camera picture: colour bands, so the fit and the centring show.
gui::Picture camera_pattern() {
    gui::Picture p{640, 480, std::vector<std::uint8_t>(640 * 480 * 4)};
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            // Rows lie one after another at four bytes a pixel, so pixel (2, 1) starts at byte
            // (640 + 2) * 4 = 2568.
            std::uint8_t* px = &p.rgba[(static_cast<std::size_t>(y) * p.width + x) * 4];
            // Red rises from 0 at the left edge to 255 at x = 639, and green likewise down to y =
            // 479; dividing by 640 would stop red at 254.
            px[0] = static_cast<std::uint8_t>(x * 255 / 639);
            px[1] = static_cast<std::uint8_t>(y * 255 / 479);
            // Blue alternates in squares of 80 pixels: (80, 0) gives 1 + 0, odd, so 200; (80, 80)
            // gives 1 + 1, even, so 60.
            px[2] = (x / 80 + y / 80) % 2 ? 200 : 60;
            px[3] = 255;
        }
    return p;
}

class FocusedViewScene : public tolvenar::testing::TempHome {};

TEST_F(FocusedViewScene, CameraFillsTheCallScreenAndIsLeftByAClickOrBack) {
    auto server = scene_server();
    // Only an error that says "cannot start" skips the test; any other falls through to the
    // assertion below and fails it.
    if (!server && server.error().text.find("cannot start") != std::string::npos) GTEST_SKIP() << server.error().text;
    ASSERT_TRUE(server.has_value()) << server.error().text;
    room_screen::testing::ScriptedRoom room;
    std::optional<gui::Picture> shot;
    // Used twice in the run, so the texture is made only if member 3 has none yet, while the focus
    // is set again each time.
    auto focus_camera = [](SceneRun& run) {
        room_screen::RoomScreenState& state = *run.state;
        if (!state.camera_textures.contains(3))
            state.camera_textures.emplace(
                3, room_screen::CameraPicture{state.make_texture("camara-3", camera_pattern()), state.now()});
        state.stage_focus = room_screen::StageFocus::camera(3);
        state.focus_activity_at.reset();
        return true;
    };
    auto left = [](SceneRun& run) { return run.state->stage_focus == room_screen::StageFocus::none(); };
    SceneOptions options{.width = 1000, .height = 640, .data_dir = data_folder()};
    // The picture is taken before the click, which leaves the view. The camera is then focused
    // again before the back key; without that the last until(left) would already hold and the key
    // would go untested.
    run_room_scene(*server, room, options,
                   {park_pointer(), until(focus_camera), settle(), take_picture(shot),
                    helper([](SceneRun&) { return gui::testing::xdotool({gui::testing::held_click(500, 400)}); }),
                    until(left), until(focus_camera), settle(),
                    helper([](SceneRun&) { return gui::testing::xdotool({gui::testing::key_tap("XF86Back")}); }),
                    until(left)});
    ASSERT_TRUE(shot);
    tolvenar::testing::expect_matches_reference(*shot, REFERENCE, "TOLVENAR_WRITE_SCENE_REFERENCES");
}

TEST_F(FocusedViewScene, AControlledScreenShowsItsOutlineAndKeepsEscapeForTheSharer) {
    TOLVENAR_OWN_X_SERVER(server, SCENE_SCREEN);
    room_screen::testing::ScriptedRoom room;
    // Member 3 is set up as sharing, watched, controlled and focused before the run starts, so no
    // step has to open the view; at() throws if the scripted room has no such member.
    room.state->members.at(3).share = room_screen::testing::SCREEN;
    room.state->watched_screens = {3};
    room.state->controlling = 3;
    room.state->stage_focus = room_screen::StageFocus::screen(3);
    std::optional<gui::Picture> shot;
    // Looks through all the control input the room has sent for a press of the given key; releases
    // and other kinds of input don't count.
    auto sent_key = [&](std::uint16_t key) {
        for (const auto& control : room.sent_of<wire::guest::ControlInput>())
            if (const auto* k = std::get_if<wire::remote::Key>(&control.input); k && k->key == key && k->down)
                return true;
        return false;
    };
    SceneOptions options{.width = 1000, .height = 640, .data_dir = data_folder()};
    run_room_scene(
        *server, room, options,
        {until([](SceneRun& run) {
             run.state->screen_textures.emplace(3, gui::Texture::named("transmision-3", pattern(1280, 720, 20)));
             return true;
         }),
         // A click on the picture gives it the keyboard: the outline is drawn in full.
         helper([](SceneRun&) { return gui::testing::xdotool({gui::testing::held_click(500, 320)}); }),
         park_pointer(), settle(), take_picture(shot),
         // Back over the window, where the keyboard is.
         helper([](SceneRun&) {
             return gui::testing::xdotool({{"mousemove", "500", "320"}, gui::testing::key_tap("Escape")});
         }),
         until([&](SceneRun&) { return sent_key(27); }), settle(2), until([](SceneRun& run) {
             // Checked only after the Escape press has been sent and the scene has settled, as an
             // earlier look could pass before the key had any effect. A changed focus ends in
             // run.fail with its reason.
             return run.state->stage_focus == room_screen::StageFocus::screen(3) ||
                    run.fail("Escape left the controlled screen");
         })});
    ASSERT_TRUE(shot);
    tolvenar::testing::expect_matches_reference(*shot, CONTROLLED_REFERENCE, "TOLVENAR_WRITE_SCENE_REFERENCES");
}

}  // namespace
}  // namespace tolvenar::shell::testing
