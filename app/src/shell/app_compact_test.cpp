// The compact windows' records through the application object: what the
// logic pass publishes while the call is in the background, what it takes
// back from the windows, and the screen frames the interface pass hands on.
#include "shell/headless_test_support.h"

#include "call/harness_test_support.h"
#include "desktop/compact_overlay.h"
#include "gui/person_input.h"
#include "desktop/screen_overlay.h"
#include "room_screen/shared_operations.h"
#include "settings_screen/placement_view.h"
#include "settings_screen/settings_parts.h"
#include "settings_store/settings_file.h"
#include "shell/app_compact.h"
#include "netlab/x_server.h"
#include "platform/spawn.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

namespace tolvenar::shell {
namespace {

using namespace std::chrono_literals;

// Hosts a real room on its own runtime and hands it to the application, then plays the part of the
// windows by reading and writing the shared records directly.
class CompactApp : public testing::Headless {
protected:
    template <class Pred>
    bool frames_until(Pred pred) {
        // A guard against a hang: a loaded machine starts a window slowly.
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < deadline) {
            frame();
            if (pred()) return true;
            std::this_thread::sleep_for(5ms);
        }
        return pred();
    }
    // Gives null when no room is open. Looked up again on each call, since the slot's content can
    // change from frame to frame.
    RoomScreenState* room_state() {
        auto* in_room = std::get_if<RoomSlotInRoom>(&app->room_slot_for_testing());
        return in_room ? in_room->state.get() : nullptr;
    }
    // Brings the application into a hosted room without using its screens. Its ASSERTs end only
    // this function, so callers wrap it in ASSERT_NO_FATAL_FAILURE.
    void enter_hosted_room(bool compact) {
        settings_store::Stored stored;
        stored.name = "Ana";
        stored.compact = compact;
        // The file is written before the application is made, so that it starts with this name and
        // this compact setting.
        ASSERT_TRUE(settings_store::write_settings_file(stored, std::nullopt));
        make_app();
        ASSERT_TRUE(frames_until([&] { return std::holds_alternative<RoomSlotNone>(app->room()); }));
        net::RelaySettings relay;
        // No relay is used.
        relay.relay = net::NoRelay{};
        auto hosted = runtime.block_on(
            call::host_and_attach(std::nullopt, std::move(relay), false, wire::Profile{"Ana", std::nullopt}, {}));
        ASSERT_TRUE(hosted) << to_text(hosted.error());
        // The opened call goes through the same kind of channel a room start reports on, so the
        // application enters the room by its usual path, in some later frame.
        auto [tx, rx] = make_room_start_channel();
        ASSERT_TRUE(tx.try_send(call::OpenedCall(hosted.release_value())));
        app->set_room_start_for_testing(std::move(rx), false);
        ASSERT_TRUE(frames_until([&] { return room_state() != nullptr; })) << app->error_line().value_or("");
        own = room_screen::own_slot(*room_state());
        ASSERT_TRUE(room_state()->members.contains(own));
    }
    // Returns a copy made under the lock, so a test can look at it at leisure. It must not be
    // called where that mutex is already held. An empty optional means no window; an empty list
    // means a window with nobody talking.
    std::optional<std::vector<desktop::CompactPerson>> speakers() {
        desktop::CompactOverlayState& state = desktop::compact_overlay_state();
        std::lock_guard lock(state.mutex);
        return state.content.speakers;
    }
    std::optional<desktop::ScreenShown> shown() {
        desktop::ScreenOverlayState& state = desktop::screen_overlay_state();
        std::lock_guard lock(state.mutex);
        return state.shown;
    }
    // Both fields are needed: a compact screen that is not among the watched ones is not shown.
    void pop_out_own_screen() {
        RoomScreenState& state = *room_state();
        state.watched_screens.push_back(own);
        state.compact_screen = own;
    }

    task::Runtime runtime{task::RuntimeOptions{}};
    std::uint16_t own = 0;
    // An X server of the test's own, for the windows it finds by name and
    // the pointer it moves: tests beside it make windows of the same names.
    // It outlives the application, whose windows are connected to it.
    std::optional<netlab::XServer> own_display;
    std::string display_before;
    // Restores DISPLAY before the members are destroyed, so the variable no longer names the
    // test's server when that goes.
    ~CompactApp() override {
        if (own_display) ::setenv("DISPLAY", display_before.c_str(), 1);
    }
    // Must be called before the application opens a window, because a window connects to whatever
    // DISPLAY names at that moment. Gives false when the server cannot be started.
    bool use_own_display() {
        auto server = netlab::XServer::start();
        if (!server) return false;
        if (const char* before = std::getenv("DISPLAY")) display_before = before;
        own_display.emplace(server.release_value());
        ::setenv("DISPLAY", own_display->display().c_str(), 1);
        return true;
    }
};

TEST_F(CompactApp, BothWindowsShowOnlyWhileTheCallIsInTheBackground) {
    ASSERT_NO_FATAL_FAILURE(enter_hosted_room(true));
    // Everything else the two windows need is set up here, so focus alone decides whether they
    // show.
    room_state()->members.at(own).talking = true;
    pop_out_own_screen();
    frame();
    EXPECT_FALSE(speakers()) << "focused: nothing";
    EXPECT_FALSE(shown());

    focused = false;
    frame();
    auto list = speakers();
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ((*list)[0].name, "You");
    EXPECT_EQ((*list)[0].slot, own);
    {
        desktop::CompactOverlayState& state = desktop::compact_overlay_state();
        std::lock_guard lock(state.mutex);
        EXPECT_TRUE(state.thread_started);
        EXPECT_FLOAT_EQ(state.content.opacity, app->settings().compact_opacity);
    }
    ASSERT_TRUE(shown());
    EXPECT_EQ(shown()->sharer_name, "Ana");
    EXPECT_EQ(shown()->title, "Ana's screen");

    // Nobody talking: the window stays, empty.
    room_state()->members.at(own).talking = false;
    frame();
    ASSERT_TRUE(speakers());
    EXPECT_TRUE(speakers()->empty());

    // A screen frame reaches the screen window reduced to its box.
    {
        std::lock_guard lock(room_state()->video_frames->mutex);
        // Every byte is 90, which is 0x5A, so the colour can be recognised after scaling. The
        // buffer holds 640 × 360 pixels of 4 bytes each.
        room_state()->video_frames->frames[{own, false}] =
            gui::Picture{640, 360, std::vector<std::uint8_t>(640u * 360 * 4, 90)};
    }
    frame();
    {
        desktop::ScreenOverlayState& state = desktop::screen_overlay_state();
        std::lock_guard lock(state.mutex);
        ASSERT_TRUE(state.frame);
        // The default width of 420 keeps the picture's shape: 420 × 360 / 640 is 236.25, which
        // becomes 236.
        EXPECT_EQ(state.frame->width, 420);
        EXPECT_EQ(state.frame->height, 236);
        // The source's fourth byte was 90 like the others, yet the top byte here is 0xFF: the
        // window's pixels are made opaque.
        EXPECT_EQ(state.frame->pixels[0], 0xFF5A5A5Au);
    }

    // The window gets the keyboard back: both records empty in that frame.
    focused = true;
    frame();
    EXPECT_FALSE(speakers());
    EXPECT_FALSE(shown());
    desktop::ScreenOverlayState& state = desktop::screen_overlay_state();
    std::lock_guard lock(state.mutex);
    EXPECT_FALSE(state.frame);
}

// Placing the compact window by hand during a call: the sample takes the
// keyboard from the main window, and neither real window comes up beside it
// until Done.
TEST_F(CompactApp, NeitherWindowShowsWhileTheCompactWindowIsPlacedByHand) {
    ImGui::GetIO().DisplaySize = ImVec2(1180, 1600);  // "Place it by hand" without scrolling
    // The settings screen records where it drew its controls only while this is on. It stays on
    // beyond this test's application, which is why the end of the test turns it off.
    settings_screen::keep_drawn_controls(true);
    settings_screen::forget_placement_rows();
    ASSERT_NO_FATAL_FAILURE(enter_hosted_room(true));
    room_state()->members.at(own).talking = true;
    pop_out_own_screen();
    // Presses a control by name at the place it was last drawn, looking among the placement rows
    // before the other controls. The pointer rests on it for a frame before the button goes down,
    // and the release gets a frame of its own, so the control sees a complete click.
    const auto press = [&](std::string_view name) {
        frame();
        std::optional<ImVec2> at;
        if (auto row = settings_screen::drawn_placement_row(name))
            at = ImVec2((row->min.x + row->max.x) / 2, (row->min.y + row->max.y) / 2);
        else if (auto control = settings_screen::drawn_control(name))
            at = ImVec2((control->min.x + control->max.x) / 2, (control->min.y + control->max.y) / 2);
        ASSERT_TRUE(at) << name;
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = *at;
        frame();
        io.MouseDown[0] = true;
        frame();
        frame();
        io.MouseDown[0] = false;
        frame();
        io.MousePos = ImVec2(-100, -100);
    };
    app->open_settings(settings_screen::SettingsSection::ShortcutsAndWindow);
    ASSERT_NO_FATAL_FAILURE(press("colocar-a-mano"));
    ASSERT_TRUE(app->placing_compact_window());

    // Without the placing in progress, this loss of focus would bring up both windows.
    focused = false;
    frame();
    EXPECT_FALSE(speakers());
    EXPECT_FALSE(shown());
    {
        desktop::CompactOverlayState& state = desktop::compact_overlay_state();
        std::lock_guard lock(state.mutex);
        EXPECT_FALSE(state.thread_started);
    }

    ASSERT_NO_FATAL_FAILURE(press("colocar-hecho"));
    EXPECT_FALSE(app->placing_compact_window());
    // Focus has not come back, so ending the placing is enough for both windows to appear.
    frame();
    ASSERT_TRUE(speakers());
    EXPECT_EQ(speakers()->size(), 1u);
    EXPECT_TRUE(shown());
    settings_screen::keep_drawn_controls(false);
}

TEST_F(CompactApp, WhatTheWindowsReportIsSaved) {
    ASSERT_NO_FATAL_FAILURE(enter_hosted_room(true));
    // An edit not yet saved elsewhere stays unsaved.
    app->settings().name = "Not saved";
    // Two moves in one frame: the second must win. A resize uses only its first number, the width.
    desktop::push_screen_overlay_event({desktop::ScreenOverlayEvent::Kind::Moved, 100, 200});
    desktop::push_screen_overlay_event({desktop::ScreenOverlayEvent::Kind::Moved, 110, 210});
    desktop::push_screen_overlay_event({desktop::ScreenOverlayEvent::Kind::Resized, 640, 0});
    frame();
    settings_store::Stored file = settings_store::read_settings_file(data_folder()).stored;
    ASSERT_TRUE(file.compact_screen_position);
    EXPECT_EQ(*file.compact_screen_position, (settings_store::Point{110, 210}));
    EXPECT_EQ(file.compact_screen_width, 640);
    EXPECT_EQ(file.name, "Ana");
    EXPECT_EQ(app->settings().compact_screen_width, 640);

    // There has to be a compact screen for Close to clear.
    pop_out_own_screen();
    desktop::push_screen_overlay_event({desktop::ScreenOverlayEvent::Kind::Close, 0, 0});
    frame();
    EXPECT_FALSE(room_state()->compact_screen);

    // Compact mode switched off from its window: off, said and saved.
    {
        desktop::CompactOverlayState& state = desktop::compact_overlay_state();
        std::lock_guard lock(state.mutex);
        // Sets what the window's thread would set. The block ends before the next frame, which
        // takes the same mutex.
        state.switched_off = true;
    }
    frame();
    EXPECT_FALSE(app->settings().compact);
    const auto& toasts = room_state()->toasts.items;
    EXPECT_TRUE(std::any_of(toasts.begin(), toasts.end(), [](const auto& toast) {
        return toast.text == "Compact mode is off. You can turn it back on in Settings, Shortcuts and window.";
    }));
    EXPECT_FALSE(settings_store::read_settings_file(data_folder()).stored.compact);
}

// The number after `label` in xwininfo's answer; -1 when missing.
int xwininfo_value(const std::string& info, const std::string& label) {
    // The number may follow spaces, which atoi skips, so "Width: 420" gives 420.
    const auto at = info.find(label);
    return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + label.size());
}

TEST_F(CompactApp, TheScreenWindowIsDraggedAndClosedWithThePointer) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X server";
    ASSERT_TRUE(use_own_display());
    // Compact mode is off on purpose for this room: the screen window must appear without it.
    ASSERT_NO_FATAL_FAILURE(enter_hosted_room(false));
    pop_out_own_screen();
    focused = false;
    {
        std::lock_guard lock(room_state()->video_frames->mutex);
        room_state()->video_frames->frames[{own, false}] =
            gui::Picture{640, 360, std::vector<std::uint8_t>(640u * 360 * 4, 200)};
    }
    std::string info;
    ASSERT_TRUE(frames_until([&] {
        auto out = platform::run_program({"xwininfo", "-name", "Tolvenar \u00B7 pantalla"});
        info = out ? out->output : std::string();
        // Mapped first, then given its size.
        return info.find("IsViewable") != std::string::npos && xwininfo_value(info, "Width:") > 1;
    })) << info;
    const int x = xwininfo_value(info, "Absolute upper-left X:"), y = xwininfo_value(info, "Absolute upper-left Y:");
    EXPECT_EQ(xwininfo_value(info, "Width:"), 420);
    EXPECT_EQ(xwininfo_value(info, "Height:"), 236);
    // Takes the arguments by value so that the program's name can be put in front. True only when
    // xdotool ran and ended with 0.
    const auto xdotool = [](std::vector<std::string> args) {
        args.insert(args.begin(), "xdotool");
        auto ran = platform::run_program(args);
        return ran && ran->exit_code == 0;
    };

    // Dragged by its body: the new place is saved at once.
    ASSERT_TRUE(xdotool(gui::testing::drag(x + 100, y + 100, x, y + 50)));
    ASSERT_TRUE(frames_until([&] { return app->settings().compact_screen_position.has_value(); }));
    EXPECT_EQ(*app->settings().compact_screen_position, (settings_store::Point{float(x - 100), float(y - 50)}));
    const auto file = settings_store::read_settings_file(data_folder()).stored;
    EXPECT_EQ(file.compact_screen_position, app->settings().compact_screen_position);

    // Pressing the cross and letting go elsewhere does nothing; on it, it
    // closes the compact screen.
    const int cross_x = x - 100 + 420 - 20, cross_y = y - 50 + 20;
    ASSERT_TRUE(xdotool(gui::testing::drag(cross_x, cross_y, cross_x - 200, cross_y + 100)));
    // Nothing is expected to happen, so there is no condition to wait for; twenty frames leave
    // room for a wrongly sent Close to arrive.
    for (int i = 0; i < 20; ++i) frame();
    EXPECT_TRUE(room_state()->compact_screen);
    ASSERT_TRUE(xdotool(gui::testing::held_click(cross_x, cross_y)));
    EXPECT_TRUE(frames_until([&] { return !room_state()->compact_screen; }));
    // The Close has cleared the choice; a further frame is drawn before the published record is
    // checked.
    frame();
    EXPECT_FALSE(shown());
}

TEST_F(CompactApp, TheWindowsPlaceFollowsTheAnchor) {
    settings_store::Stored settings;
    const desktop::PixelRect area = primary_work_area();
    settings.compact_anchor = settings_store::CompactAnchor::BottomRight;
    settings.compact_size = 2;
    // Size 2 scales the 300 × 278 box by 1.6, to 480 × 444.8, with 16 left at the edges. On a 1280
    // × 720 area at the origin the corner is at 784 and 259.2.
    EXPECT_EQ(compact_window_position(settings, 1),
              (std::pair{area.x + area.width - 300 * 1.6f - 16, area.y + area.height - 278 * 1.6f - 16}));
    settings.compact_anchor = settings_store::CompactAnchor::Custom;
    // The custom anchor with no position stored yet falls back to the top left corner, 16 in from
    // both edges.
    EXPECT_EQ(compact_window_position(settings, 1), (std::pair{area.x + 16.0f, area.y + 16.0f}));
    settings.compact_position = settings_store::Point{5, 6};
    // A stored position is already in points, so a factor of 2 leaves it at 5 and 6; only the work
    // area is divided.
    EXPECT_EQ(compact_window_position(settings, 2), (std::pair{5.0f, 6.0f}));
}

}  // namespace
}  // namespace tolvenar::shell
