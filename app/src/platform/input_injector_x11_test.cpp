// The injector on a private X server, with a window that records the
// events it receives.
#include "platform/input_injector.h"

#include "netlab/child.h"
#include "netlab/x_server.h"

#include <gtest/gtest.h>

#include "platform/x_injection_test_support.h"

namespace tolvenar::platform {
namespace {

using namespace std::chrono_literals;
using testing::XInjection;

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

}  // namespace
}  // namespace tolvenar::platform
