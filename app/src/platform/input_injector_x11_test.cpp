// The injector on a private X server, with a window that records the
// events it receives, and the room's control of the own screen on top.
#include "platform/input_injector.h"

#include "netlab/child.h"
#include "netlab/x_server.h"
#include "room/remote_control.h"
#include "room/room_events.h"
#include "room/room_test_support.h"

#include <gtest/gtest.h>

#include "testing/x_recording_window.h"

namespace tolvenar::platform {
namespace {

using namespace std::chrono_literals;
using tolvenar::testing::RecordingWindow;

struct XInjection : ::testing::Test {
    void SetUp() override {
        auto started = netlab::XServer::start({"-screen", "0", "1280x720x24"});
        ASSERT_TRUE(started) << started.error().text;
        server.emplace(started.release_value());
        window.emplace(server->display());
        ASSERT_TRUE(*window);
        auto opened = open_x11_injector(server->display());
        ASSERT_TRUE(opened) << opened.error().text;
        injector = std::shared_ptr<InputInjector>(opened.release_value());
    }
    std::optional<netlab::XServer> server;
    std::optional<RecordingWindow> window;
    std::shared_ptr<InputInjector> injector;
};

TEST_F(XInjection, PositionsButtonsKeysAndAstralTextArrive) {
    constexpr auto ABS = MOUSE_MOVE | MOUSE_ABSOLUTE | MOUSE_VIRTUAL_DESK;
    const VirtualDesktop desk = injector->virtual_desktop();
    EXPECT_EQ(desk.width, 1280);
    injector->send(MouseRecord{65535, 65535, 0, ABS});
    EXPECT_EQ(window->pointer(), std::make_pair(1279, 719));
    injector->send(MouseRecord{0, 0, 0, ABS});
    EXPECT_EQ(window->pointer(), std::make_pair(0, 0));

    injector->send(MouseRecord{0, 0, 0, MOUSE_RIGHT_DOWN});
    injector->send(MouseRecord{0, 0, 0, MOUSE_RIGHT_UP});
    injector->send(MouseRecord{0, 0, 240, MOUSE_WHEEL});
    injector->send(KeyRecord{0x41, 0, 0});
    injector->send(KeyRecord{0x41, 0, KEY_UP});
    injector->send(KeyRecord{0x25, 0, KEY_EXTENDED});
    injector->send(KeyRecord{0x25, 0, KEY_EXTENDED | KEY_UP});
    EXPECT_EQ(window->until("release Left"),
              (std::vector<std::string>{"button 3 down", "button 3 up", "button 4 down", "button 4 up", "button 4 down",
                                        "button 4 up", "press a", "release a", "press Left", "release Left"}));

    // U+1F600 as its two surrogates reaches the window as one character.
    for (char16_t unit : {char16_t(0xD83D), char16_t(0xDE00)}) {
        injector->send(KeyRecord{0, static_cast<std::uint16_t>(unit), KEY_UNICODE});
        injector->send(KeyRecord{0, static_cast<std::uint16_t>(unit), KEY_UNICODE | KEY_UP});
    }
    EXPECT_EQ(window->until("release U+1F600"), (std::vector<std::string>{"press U+1F600", "release U+1F600"}));

    EXPECT_FALSE(injector->active_window());
    window->set_active(window->window());
    EXPECT_EQ(injector->active_window(), window->window());
}

// A call's injector reaches the server only once something is injected.
TEST_F(XInjection, TheLazyInjectorOpensOnFirstUseAndOneWithoutServerInjectsNothing) {
    const auto lazy = lazy_x11_injector(server->display());
    EXPECT_EQ(lazy->virtual_desktop().width, 1280);
    lazy->send(MouseRecord{65535, 65535, 0, MOUSE_MOVE | MOUSE_ABSOLUTE | MOUSE_VIRTUAL_DESK});
    EXPECT_EQ(window->pointer(), std::make_pair(1279, 719));

    const auto nowhere = lazy_x11_injector(":999");
    nowhere->send(KeyRecord{0x41, 0, 0});
    EXPECT_EQ(nowhere->virtual_desktop().width, 0);
    EXPECT_FALSE(nowhere->key_down(0x41));
    EXPECT_FALSE(nowhere->active_window());
}

TEST_F(XInjection, TheTakeBackChordIsReadAndEverythingComesUp) {
    room::testing::ScriptedRoom room;
    room.state->injector = injector;
    room.state->screen_share_stop = std::make_unique<room::testing::FakeShare>();
    room.state->share_target = room::ScreenTarget{1};
    room.state->accepted_controller = 3;
    room::handle_room_event(*room.state, wire::host::Controller{2, 3});
    room::handle_room_event(*room.state, wire::host::ControlInput{3, wire::remote::Key{0x10, true}});
    room::handle_room_event(*room.state, wire::host::ControlInput{3, wire::remote::Button{wire::MouseButton::Left, true}});
    EXPECT_FALSE(room::take_back_chord_down(*room.state));

    auto held = netlab::run_command({"xdotool", "keydown", "ctrl", "alt", "Escape"},
                                    netlab::SpawnOptions{.environment = {server->display_variable()}});
    ASSERT_TRUE(held) << held.error().text;
    EXPECT_TRUE(room::take_back_chord_down(*room.state));
    room::take_back_screen(*room.state);
    ASSERT_TRUE(netlab::run_command({"xdotool", "keyup", "ctrl", "alt", "Escape"},
                                    netlab::SpawnOptions{.environment = {server->display_variable()}}));
    EXPECT_FALSE(window->any_key_held());
    EXPECT_EQ(window->buttons(), 0u);
}

TEST_F(XInjection, AControllerWhoLeavesAndRefusedChordsLeaveNothingHeld) {
    room::testing::ScriptedRoom room;
    room.state->injector = injector;
    room.state->screen_share_stop = std::make_unique<room::testing::FakeShare>();
    room.state->share_target = room::ScreenTarget{1};
    room.state->accepted_controller = 3;
    room::handle_room_event(*room.state, wire::host::Controller{2, 3});
    auto key = [&](std::uint16_t vk, bool down) {
        room::handle_room_event(*room.state, wire::host::ControlInput{3, wire::remote::Key{vk, down}});
    };
    // Ctrl+Alt+F1 and Ctrl+Alt+Backspace: the F1 and Backspace never arrive.
    key(0x11, true);
    key(0x12, true);
    key(0x70, true);
    key(0x08, true);
    key(0x12, false);
    key(0x41, true);
    key(0x41, false);
    EXPECT_EQ(window->until("release a"), (std::vector<std::string>{"press Control_L", "press Alt_L", "release Alt_L",
                                                                    "press a", "release a"}));
    room::handle_room_event(*room.state, wire::host::ControlInput{3, wire::remote::Button{wire::MouseButton::Left, true}});
    EXPECT_NE(window->buttons(), 0u);
    EXPECT_TRUE(window->any_key_held());
    room::handle_room_event(*room.state, wire::host::PeerLeft{3});
    EXPECT_EQ(window->until("release Control_L"), (std::vector<std::string>{"button 1 down", "button 1 up", "release Control_L"}));
    EXPECT_FALSE(window->any_key_held());
    EXPECT_EQ(window->buttons(), 0u);
}

}  // namespace
}  // namespace tolvenar::platform
