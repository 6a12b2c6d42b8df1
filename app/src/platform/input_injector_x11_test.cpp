// The injector on a private X server, with a window that records the
// events it receives, and the room's control of the own screen on top.
#include "platform/input_injector.h"

#include "netlab/child.h"
#include "netlab/x_server.h"
#include "room/remote_control.h"
#include "room/room_events.h"
#include "room/room_test_support.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/keysym.h>
#include <poll.h>

#include <cstdio>

namespace tolvenar::platform {
namespace {

using namespace std::chrono_literals;

// Xlib allocates the names of character key symbols and never frees them,
// so those are spelled here.
std::string keysym_name(KeySym sym) {
    if ((sym & 0xFF000000) == 0x01000000) {
        char text[16] = {};
        std::snprintf(text, sizeof text, "U+%04lX", static_cast<unsigned long>(sym & 0x00FFFFFF));
        return text;
    }
    const char* name = XKeysymToString(sym);
    return name ? name : "?";
}

// A window over the whole screen that has the focus and keeps what it gets.
class RecordingWindow {
public:
    explicit RecordingWindow(const std::string& display) : m_display(XOpenDisplay(display.c_str())) {
        if (!m_display) return;
        const int screen = DefaultScreen(m_display);
        m_window = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 0, 0, DisplayWidth(m_display, screen),
                                       DisplayHeight(m_display, screen), 0, 0, 0);
        XSelectInput(m_display, m_window,
                     KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | StructureNotifyMask);
        XMapWindow(m_display, m_window);
        XEvent event;
        while (next(event) && event.type != MapNotify) {
        }
        XSetInputFocus(m_display, m_window, RevertToParent, CurrentTime);
        XSync(m_display, False);
    }
    ~RecordingWindow() {
        if (m_display) XCloseDisplay(m_display);
    }
    explicit operator bool() const { return m_display != nullptr; }

    // The next event; false after the guard (a broken test must not hang).
    bool next(XEvent& event) {
        while (!XPending(m_display)) {
            pollfd fd{ConnectionNumber(m_display), POLLIN, 0};
            if (poll(&fd, 1, 30'000) <= 0) return false;
        }
        XNextEvent(m_display, &event);
        return true;
    }
    // Key and button events as "press a", "release Control_L", "button 3 down"…,
    // until `last` has been seen.
    std::vector<std::string> until(const std::string& last) {
        std::vector<std::string> seen;
        XEvent event;
        while (next(event)) {
            std::string line;
            if (event.type == KeyPress || event.type == KeyRelease) {
                // Asked of the server: the client's copy of the map lags
                // behind the spare key's remapping.
                int per = 0;
                KeySym* map = XGetKeyboardMapping(m_display, static_cast<KeyCode>(event.xkey.keycode), 1, &per);
                const KeySym sym = map && per > 0 ? map[0] : NoSymbol;
                if (map) XFree(map);
                line = std::string(event.type == KeyPress ? "press " : "release ") + keysym_name(sym);
            } else if (event.type == ButtonPress || event.type == ButtonRelease) {
                line = "button " + std::to_string(event.xbutton.button) + (event.type == ButtonPress ? " down" : " up");
            } else {
                continue;
            }
            seen.push_back(line);
            if (line == last) break;
        }
        return seen;
    }
    std::pair<int, int> pointer() {
        Window root, child;
        int rx = 0, ry = 0, wx = 0, wy = 0;
        unsigned mask = 0;
        XQueryPointer(m_display, DefaultRootWindow(m_display), &root, &child, &rx, &ry, &wx, &wy, &mask);
        return {rx, ry};
    }
    unsigned buttons() {
        Window root, child;
        int rx = 0, ry = 0, wx = 0, wy = 0;
        unsigned mask = 0;
        XQueryPointer(m_display, DefaultRootWindow(m_display), &root, &child, &rx, &ry, &wx, &wy, &mask);
        return mask & (Button1Mask | Button2Mask | Button3Mask);
    }
    bool any_key_held() {
        char keys[32] = {};
        XQueryKeymap(m_display, keys);
        for (char k : keys)
            if (k) return true;
        return false;
    }
    void set_active(Window window) {
        XChangeProperty(m_display, DefaultRootWindow(m_display), XInternAtom(m_display, "_NET_ACTIVE_WINDOW", False),
                        XA_WINDOW, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&window), 1);
        XSync(m_display, False);
    }
    Window window() const { return m_window; }

private:
    Display* m_display = nullptr;
    Window m_window = 0;
};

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
