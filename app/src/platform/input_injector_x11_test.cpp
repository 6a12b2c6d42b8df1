// The injector on a private X server, with a window that records the
// events it receives.
#include "platform/input_injector.h"

#include "netlab/child.h"
#include "netlab/x_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/x_injection_test_support.h"

namespace tolvenar::platform {
namespace {

using namespace std::chrono_literals;
using testing::XInjection;
using testing::XInjectionTwoMonitors;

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

// The key symbols a run of text should arrive as, each character pressed
// and released, the surrogate pairs as one character.
std::vector<std::string> typed_events(std::u32string_view text) {
    std::vector<std::string> events;
    for (char32_t c : text) {
        const std::string name =
            tolvenar::testing::keysym_name(c < 0x100 ? static_cast<KeySym>(c) : static_cast<KeySym>(0x01000000 | c));
        events.push_back("press " + name);
        events.push_back("release " + name);
    }
    return events;
}

// Key codes with no symbol on the server: what typed text can borrow.
int spare_keycodes(const std::string& display) {
    Display* connection = XOpenDisplay(display.c_str());
    if (!connection) return 0;
    int min = 0, max = 0, per = 0, spare = 0;
    XDisplayKeycodes(connection, &min, &max);
    KeySym* map = XGetKeyboardMapping(connection, static_cast<KeyCode>(min), max - min + 1, &per);
    for (int code = 0; map && code <= max - min; ++code)
        spare += std::all_of(map + code * per, map + (code + 1) * per, [](KeySym s) { return s == NoSymbol; });
    if (map) XFree(map);
    XCloseDisplay(connection);
    return spare;
}

TEST_F(XInjection, AFastRunOfMixedTextArrivesIntact) {
    // ASCII, accented letters, CJK and an emoji outside the basic plane,
    // over and over, typed as fast as the records come, as the surrogates
    // the controller's text arrives in; nothing is read until all of it has
    // gone in.
    const std::u32string phrase = U"Olá ñu, çé! 日本語 😀 ";
    std::u32string text;
    for (int i = 0; i < 8; ++i) text += phrase;
    // Fewer characters than spare key codes: none needs to be given up.
    const std::set<char32_t> distinct(phrase.begin(), phrase.end());
    ASSERT_LE(distinct.size(), static_cast<std::size_t>(spare_keycodes(server->display())));
    auto type = [&](char16_t unit) {
        injector->send(KeyRecord{0, static_cast<std::uint16_t>(unit), KEY_UNICODE});
        injector->send(KeyRecord{0, static_cast<std::uint16_t>(unit), KEY_UNICODE | KEY_UP});
    };
    for (char32_t c : text) {
        if (c >= 0x10000) {
            type(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
            type(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            type(static_cast<char16_t>(c));
        }
    }
    // F5 marks the end.
    injector->send(KeyRecord{0x74, 0, 0});
    injector->send(KeyRecord{0x74, 0, KEY_UP});
    std::vector<std::string> expected = typed_events(text);
    expected.push_back("press F5");
    expected.push_back("release F5");
    EXPECT_EQ(window->until("release F5"), expected);
}

TEST_F(XInjectionTwoMonitors, AbsolutePositionsLandOnTheirPixel) {
    const VirtualDesktop desk = injector->virtual_desktop();
    ASSERT_EQ(desk.width, 2560);
    ASSERT_EQ(desk.height, 1080);
    struct Row {
        const char* name;
        int x, y;
    };
    const Row rows[] = {
        {"the desktop's origin", 0, 0},
        {"the left monitor's last pixel", 1279, 719},
        {"the right monitor's left and top edge", 1280, 360},
        {"one in from that edge", 1281, 361},
        {"the right monitor's centre", 1920, 720},
        {"the desktop's last pixel", 2559, 1079},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // As a pixel is sent: its place across the desktop in 0..65535, truncated.
        const auto x = static_cast<std::int32_t>(std::int64_t{row.x} * 65535 / (desk.width - 1));
        const auto y = static_cast<std::int32_t>(std::int64_t{row.y} * 65535 / (desk.height - 1));
        injector->send(MouseRecord{x, y, 0, MOUSE_MOVE | MOUSE_ABSOLUTE | MOUSE_VIRTUAL_DESK});
        EXPECT_EQ(window->pointer(), std::make_pair(row.x, row.y));
    }
}

// A call's injector: its own thread and connection, opened on first use;
// the calls return at once and what it reads of the desktop is its last look.
TEST_F(XInjection, TheInjectorThreadTypesOnItsOwnAndReadsTheDesktopThere) {
    InjectorThread threaded(server->display());
    EXPECT_TRUE(threaded.wait_settled(60s));
    EXPECT_EQ(threaded.virtual_desktop().width, 1280);
    threaded.send(MouseRecord{65535, 65535, 0, MOUSE_MOVE | MOUSE_ABSOLUTE | MOUSE_VIRTUAL_DESK});
    ASSERT_TRUE(threaded.wait_settled(60s));
    EXPECT_EQ(window->pointer(), std::make_pair(1279, 719));

    // Held keys and the active window as the thread last saw them.
    threaded.send(KeyRecord{0x11, 0, 0});
    ASSERT_TRUE(threaded.wait_settled(60s));
    EXPECT_TRUE(threaded.key_down(0x11));
    threaded.send(KeyRecord{0x11, 0, KEY_UP});
    window->set_active(window->window());
    ASSERT_TRUE(threaded.wait_settled(60s));
    EXPECT_FALSE(threaded.key_down(0x11));
    EXPECT_EQ(threaded.active_window(), window->window());
    EXPECT_EQ(window->until("release Control_L"), (std::vector<std::string>{"press Control_L", "release Control_L"}));

    // More different characters than spare key codes: the thread waits for
    // codes to be free again, and every character goes in. (A code given up
    // is read under its new symbol by a late reader: only the count and the
    // end are checked.)
    std::u32string text;
    const int spares = spare_keycodes(server->display());
    for (int i = 0; i < spares + 12; ++i) text.push_back(static_cast<char32_t>(0x4E00 + i));
    for (char32_t c : text) {
        threaded.send(KeyRecord{0, static_cast<std::uint16_t>(c), KEY_UNICODE});
        threaded.send(KeyRecord{0, static_cast<std::uint16_t>(c), KEY_UNICODE | KEY_UP});
    }
    threaded.send(KeyRecord{0x74, 0, 0});
    threaded.send(KeyRecord{0x74, 0, KEY_UP});
    const auto seen = window->until("release F5");
    ASSERT_EQ(seen.size(), 2 * text.size() + 2);
    EXPECT_EQ(seen[seen.size() - 2], "press F5");
    EXPECT_EQ(std::count_if(seen.begin(), seen.end(), [](const std::string& e) { return e.starts_with("press "); }),
              static_cast<std::ptrdiff_t>(text.size() + 1));

    InjectorThread nowhere(":999");
    nowhere.send(KeyRecord{0x41, 0, 0});
    EXPECT_TRUE(nowhere.wait_settled(60s));
    EXPECT_EQ(nowhere.virtual_desktop().width, 0);
    EXPECT_FALSE(nowhere.key_down(0x41));
    EXPECT_FALSE(nowhere.active_window());
}

}  // namespace
}  // namespace tolvenar::platform
