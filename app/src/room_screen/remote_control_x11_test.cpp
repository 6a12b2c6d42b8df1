// The room's control of the own screen, injected on a private X server
// into a window that records the events it receives.
#include <gtest/gtest.h>

#include "netlab/child.h"
#include "room_screen/remote_control.h"
#include "room_screen/room_events.h"
#include "room_screen/room_test_support.h"

// Last: the X headers define macros that clash with names in the others.
#include "platform/x_injection_test_support.h"

namespace tolvenar::room_screen {
namespace {

using platform::testing::XInjection;
using platform::testing::XInjectionTwoMonitors;

// The room is set up by hand with a fake share and slot 3 as accepted controller, so the
// Controller event can hand over control without a request first. Slot 3 then leaves one key and
// the left button down, which gives take_back_screen something to release.
TEST_F(XInjection, TheTakeBackChordIsReadAndEverythingComesUp) {
    testing::ScriptedRoom room;
    room.state->injector = injector;
    room.state->screen_share_stop = std::make_unique<testing::FakeShare>();
    room.state->share_target = ScreenTarget{1};
    room.state->accepted_controller = 3;
    handle_room_event(*room.state, wire::host::Controller{2, 3});
    handle_room_event(*room.state, wire::host::ControlInput{3, wire::remote::Key{0x10, true}});
    handle_room_event(*room.state,
                                   wire::host::ControlInput{3, wire::remote::Button{wire::MouseButton::Left, true}});
    // The injected key and button are down by now, and they must not read as the chord.
    EXPECT_FALSE(take_back_chord_down(*room.state));

    // The chord is pressed on the private server from outside the room's injector, as a user at
    // the keyboard would, and stays down until the keyup below.
    auto held = netlab::run_command({"xdotool", "keydown", "ctrl", "alt", "Escape"},
                                    netlab::SpawnOptions{.environment = {server->display_variable()}});
    ASSERT_TRUE(held) << held.error().text;
    EXPECT_TRUE(take_back_chord_down(*room.state));
    take_back_screen(*room.state);
    // The outside keys go up before the window is asked, so a key still held could only be one
    // left over from the injection.
    ASSERT_TRUE(netlab::run_command({"xdotool", "keyup", "ctrl", "alt", "Escape"},
                                    netlab::SpawnOptions{.environment = {server->display_variable()}}));
    EXPECT_FALSE(window->any_key_held());
    // xdotool touched keys only, so an empty button state means take_back_screen let go of the
    // injected left button.
    EXPECT_EQ(window->buttons(), 0u);
}

// Two endings are covered: a refused key leaves no trace in the window, and a controller who
// leaves while holding Ctrl and the left button has both released by peer_left.
TEST_F(XInjection, AControllerWhoLeavesAndRefusedChordsLeaveNothingHeld) {
    testing::ScriptedRoom room;
    room.state->injector = injector;
    room.state->screen_share_stop = std::make_unique<testing::FakeShare>();
    room.state->share_target = ScreenTarget{1};
    room.state->accepted_controller = 3;
    handle_room_event(*room.state, wire::host::Controller{2, 3});
    auto key = [&](std::uint16_t vk, bool down) {
        handle_room_event(*room.state, wire::host::ControlInput{3, wire::remote::Key{vk, down}});
    };
    // Ctrl+Alt+F1 and Ctrl+Alt+Backspace: the F1 and Backspace never arrive.
    key(0x11, true);
    key(0x12, true);
    key(0x70, true);
    key(0x08, true);
    // Alt goes up before the letter is sent, so Ctrl alone stays held and is the one key left for
    // the PeerLeft step.
    key(0x12, false);
    key(0x41, true);
    key(0x41, false);
    // The whole list is compared, so a press of either refused key would show up as an extra
    // entry.
    EXPECT_EQ(window->until("release a"), (std::vector<std::string>{"press Control_L", "press Alt_L", "release Alt_L",
                                                                    "press a", "release a"}));
    handle_room_event(*room.state,
                                   wire::host::ControlInput{3, wire::remote::Button{wire::MouseButton::Left, true}});
    EXPECT_NE(window->buttons(), 0u);
    EXPECT_TRUE(window->any_key_held());
    handle_room_event(*room.state, wire::host::PeerLeft{3});
    EXPECT_EQ(window->until("release Control_L"),
              (std::vector<std::string>{"button 1 down", "button 1 up", "release Control_L"}));
    EXPECT_FALSE(window->any_key_held());
    EXPECT_EQ(window->buttons(), 0u);
}

// The pointer of the controller at a corner of the picture of either
// monitor lands on that monitor's corner pixel, not beside it.
TEST_F(XInjectionTwoMonitors, MovesLandOnTheSharedMonitorsEdges) {
    struct Row {
        const char* name;
        std::uint32_t screen;
        wire::remote::Move move;
        std::pair<int, int> pixel;
    };
    // Move coordinates run from 0 to 65535 across the shared monitor. In the middle row 32768 /
    // 65535 of 1279 steps is about 639.5 and of 719 steps about 359.5, and the expected pixel is
    // the lower one, 639 and 359.
    const Row rows[] = {
        {"left monitor, top left", 1, {0, 0}, {0, 0}},
        {"left monitor, bottom right", 1, {65535, 65535}, {1279, 719}},
        {"right monitor, top left", 2, {0, 0}, {1280, 360}},
        {"right monitor, middle", 2, {32768, 32768}, {1280 + 639, 360 + 359}},
        {"right monitor, bottom right", 2, {65535, 65535}, {2559, 1079}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row gets a fresh room, so no controller or share target carries over from the row
        // before.
        testing::ScriptedRoom room;
        room.state->injector = injector;
        room.state->screen_share_stop = std::make_unique<testing::FakeShare>();
        // Right and bottom lie one past the last pixel: a monitor from 0 to 1280 ends at pixel
        // 1279. The second monitor sits 360 pixels lower, so a mapping that forgets the vertical
        // offset fails.
        room.state->share_services.target_rect = [](const CaptureTarget& target) -> std::optional<TargetRect> {
            if (std::get<ScreenTarget>(target).number == 1) return TargetRect{0, 0, 1280, 720};
            return TargetRect{1280, 360, 2560, 1080};
        };
        room.state->share_target = ScreenTarget{row.screen};
        room.state->accepted_controller = 3;
        handle_room_event(*room.state, wire::host::Controller{2, 3});
        handle_room_event(*room.state, wire::host::ControlInput{3, row.move});
        EXPECT_EQ(window->pointer(), row.pixel);
    }
}

}  // namespace
}  // namespace tolvenar::room_screen
