// The settings screen drawn by the App in a real window on the test's own
// X server: the wide layout shows the theme file's picture behind its two
// panes (compared with its reviewed reference, rewritten with
// TOLVENAR_WRITE_SETTINGS_REFERENCES=1), and "Place it by hand" opens the
// sample in a window of its own, which the pointer drags and "Done" stores.
#include "shell/room_scene_test_support.h"

#include "settings_screen/settings_parts.h"
#include "platform/temp_home_for_tests.h"
#include "settings_store/settings_file.h"
#include "shell/placement_window.h"
#include "testing/reference_image.h"
#include "theme/theme_colors.h"

namespace tolvenar::shell::testing {
namespace {

namespace fs = std::filesystem;
using settings_screen::SettingsSection;

const fs::path REFERENCES = fs::path(TOLVENAR_SOURCE_DIR) / "app/src/settings_screen/references";

// Runs the App with no room on the server, the steps after each frame.
void run_home_scene(const netlab::XServer& server, const fs::path& data_dir, std::vector<SceneStep> steps) {
    run_app_scene(server, {.width = 1180, .height = 700, .data_dir = data_dir}, nullptr, std::move(steps));
}

// The settings are written under the fixture's own HOME.
class SettingsScene : public tolvenar::testing::TempHome {
protected:
    // The home folder is set up first and the record of drawn controls is switched on last, so a
    // skip or a failed start leaves before it. GoogleTest still calls TearDown then, with `server`
    // empty, where reset does nothing.
    void SetUp() override {
        TempHome::SetUp();
        auto started = netlab::XServer::start();
        if (!started && started.error().text.find("cannot start") != std::string::npos)
            GTEST_SKIP() << started.error().text;
        ASSERT_TRUE(started.has_value()) << started.error().text;
        server.emplace(started.release_value());
        settings_screen::keep_drawn_controls(true);
    }
    void TearDown() override {
        settings_screen::keep_drawn_controls(false);
        server.reset();
        TempHome::TearDown();
    }

    // Empty until SetUp has a running server; the tests dereference it without a check, since
    // GoogleTest does not run the body after a fatal failure or a skip in SetUp.
    std::optional<netlab::XServer> server;
};

TEST_F(SettingsScene, TheWidePanesShowTheThemePicture) {
    fs::create_directories(data_folder() / "tema");
    // The picture and the style sheet that names it are on disk before the App starts, so they are
    // ready when the first step switches the theme on.
    ASSERT_TRUE(tolvenar::testing::write_png(pattern(320, 200, 40), data_folder() / "tema" / "fondo.png"));
    std::ofstream(data_folder() / "tema" / "tema.css") << ".app { background-image: url(fondo.png); }";
    std::optional<gui::Picture> shot;
    bool opened = false;
    std::vector<SceneStep> steps = {
        until([&](SceneRun& r) {
            if (!std::holds_alternative<RoomSlotNone>(r.app->room())) return false;
            r.app->settings().name = "Ana";
            r.app->settings().appearance.css = true;
            r.app->set_hours_in_calls_for_testing(100);
            r.app->apply_profile_change();
            return true;
        }),
        until([&](SceneRun&) { return theme::theme_background_shown(); }),
        until([&](SceneRun& r) {
            if (!opened) r.app->open_settings(SettingsSection::Notifications);
            opened = true;
            return true;
        }),
        park_pointer(),
        settle(8),
        take_picture(shot),
    };
    ASSERT_NO_FATAL_FAILURE(run_home_scene(*server, data_folder(), std::move(steps)));
    ASSERT_TRUE(shot);
    tolvenar::testing::expect_matches_reference(*shot, REFERENCES / "wide_theme_picture.png",
                                                "TOLVENAR_WRITE_SETTINGS_REFERENCES");
}

// The sample's window on the server: its place and whether it is mapped.
struct SampleWindow {
    bool viewable = false;
    int x = 0, y = 0, width = 0, height = 0;
};
// Asks xwininfo for the window by its title and reads the numbers out of the printed text. When
// the command fails the defaults stand: not viewable, all zeros. The drag test uses this both to
// wait for the window and to check that it has gone.
SampleWindow sample_window(const std::string& display_variable) {
    auto out = netlab::run_command({"xwininfo", "-name", PLACEMENT_TITLE},
                                   netlab::SpawnOptions{.environment = {display_variable}});
    SampleWindow found;
    if (!out) return found;
    const std::string info = out.release_value();
    // atoi skips the blanks after the label and stops at the first character that is no digit, so
    // "Width: 300" gives 300; a label that is absent gives 0. The match is case-sensitive, which
    // keeps "Border width:" from being taken for "Width:".
    const auto number = [&](std::string_view label) {
        const auto at = info.find(label);
        return at == std::string::npos ? 0 : std::atoi(info.c_str() + at + label.size());
    };
    // xwininfo prints IsUnviewable for a mapped window with an unmapped ancestor, and that word
    // does not contain this one.
    found.viewable = info.find("IsViewable") != std::string::npos;
    found.x = number("Absolute upper-left X:");
    found.y = number("Absolute upper-left Y:");
    found.width = number("Width:");
    found.height = number("Height:");
    return found;
}


TEST_F(SettingsScene, TheSampleWindowIsDraggedAndDoneStoresItsPlace) {
    SampleWindow before, moved;
    ImVec2 person_at;
    bool opened = false;
    int scrolls = 0;
    std::vector<SceneStep> steps = {
        until([&](SceneRun& r) {
            if (!std::holds_alternative<RoomSlotNone>(r.app->room())) return false;
            r.app->settings().name = "Ana";
            r.app->settings().compact = true;
            r.app->settings().compact_size = 1.0f;
            r.app->settings().compact_opacity = 0.5f;
            r.app->apply_profile_change();
            if (!opened) r.app->open_settings(SettingsSection::ShortcutsAndWindow);
            opened = true;
            return true;
        }),
        settle(4),
        // "Place it by hand" lies below the fold: the wheel brings it up.
        until([&](SceneRun& r) {
            // The previous wheel turn must have been sent before the button is measured again;
            // otherwise turns would pile up on an old position.
            if (r.helper_running()) return false;
            const auto button = settings_screen::drawn_control("colocar-a-mano");
            if (!button) return r.fail("no \"Place it by hand\"");
            // The whole button has to lie inside this band of the 700 high window: one from 540 to
            // 576 does not pass, as 576 is not below 560, and the wheel turns again.
            if (button->min.y > 80 && button->max.y < 560) return true;
            // Twenty turns are allowed; the twenty-first attempt fails with a message instead of
            // scrolling on.
            if (++scrolls > 20) return r.fail("\"Place it by hand\" stays out of sight");
            r.run(gui::testing::xdotool({{"mousemove", "700", "400"}, gui::testing::wheel(5)}));
            return false;
        }),
        settle(4),
        until([&](SceneRun& r) {
            // Measured again after the settling frames, since the click needs the place where
            // scrolling ended.
            const auto button = settings_screen::drawn_control("colocar-a-mano");
            if (!button) return false;
            r.click(ImVec2((button->min.x + button->max.x) / 2, (button->min.y + button->max.y) / 2));
            return true;
        }),
        until([&](SceneRun& r) { return !r.helper_running() && r.app->placing_compact_window(); }),
        until([&](SceneRun& r) {
            // The step before asked the App, while this one asks the X server; it repeats until
            // the server shows the window, and `before` keeps the last answer.
            before = sample_window(r.display);
            return before.viewable;
        }),
        settle(4),
        // Pressed on the person's pill and dragged: the window follows.
        until([&](SceneRun& r) {
            const auto person = settings_screen::drawn_placement_row("colocar-persona");
            if (!person) return r.fail("no sample pill");
            person_at = ImVec2((person->min.x + person->max.x) / 2, (person->min.y + person->max.y) / 2);
            // xdotool takes whole pixels, so the centre is rounded. The offsets 150 and 100 are
            // the ones expected of the window at the end.
            const int x = static_cast<int>(std::lround(person_at.x)), y = static_cast<int>(std::lround(person_at.y));
            r.run(gui::testing::xdotool({gui::testing::drag(x, y, x + 150, y + 100), {"sleep", "0.2"}}));
            return true;
        }),
        until([&](SceneRun& r) { return !r.helper_running(); }),
        settle(4),
        until([&](SceneRun& r) {
            // Read once, after xdotool has ended and the settling frames have run, so that the
            // last motion has been handled.
            moved = sample_window(r.display);
            return true;
        }),
        until([&](SceneRun& r) {
            const auto done = settings_screen::drawn_placement_row("colocar-hecho");
            if (!done) return r.fail("no \"Done\"");
            r.click(ImVec2((done->min.x + done->max.x) / 2, (done->min.y + done->max.y) / 2));
            return true;
        }),
        until([&](SceneRun& r) { return !r.helper_running() && !r.app->placing_compact_window(); }),
        settle(2),
    };
    ASSERT_NO_FATAL_FAILURE(run_home_scene(*server, data_folder(), std::move(steps)));

    // The sample stood where the compact window does, at its size, with no frame.
    EXPECT_EQ(before.x, 16);
    EXPECT_EQ(before.y, 16);
    EXPECT_EQ(before.width, 300);
    EXPECT_EQ(before.height, 278);
    // Compared with the measured start: from 16, 16 the window should stand at 166, 116.
    EXPECT_EQ(moved.x, before.x + 150);
    EXPECT_EQ(moved.y, before.y + 100);
    // Read back from the file and not from the App, so the checks below cover what reached the
    // disk.
    const settings_store::LoadedSettings loaded = settings_store::read_settings_file(data_folder());
    EXPECT_EQ(loaded.stored.compact_anchor, settings_store::CompactAnchor::Custom);
    ASSERT_TRUE(loaded.stored.compact_position);
    EXPECT_FLOAT_EQ(loaded.stored.compact_position->x, static_cast<float>(moved.x));
    EXPECT_FLOAT_EQ(loaded.stored.compact_position->y, static_cast<float>(moved.y));
    EXPECT_FALSE(sample_window(server->display_variable()).viewable);
}

}  // namespace
}  // namespace tolvenar::shell::testing
