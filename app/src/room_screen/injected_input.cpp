/*
 * Builds the mouse and key records for remote control and releases whatever RemoteInputState still
 * lists as held.
 */
#include "room_screen/injected_input.h"

#include <algorithm>
#include <array>
#include <utility>

namespace tolvenar::room_screen {

namespace {

constexpr std::array<std::uint16_t, 13> EXTENDED_KEYS = {0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27,
                                                         0x28, 0x2D, 0x2E, 0x5B, 0x5C, 0x6F};

}  // namespace

bool is_extended_key(std::uint16_t vk) {
    return std::find(EXTENDED_KEYS.begin(), EXTENDED_KEYS.end(), vk) != EXTENDED_KEYS.end();
}

// Any value other than 1 or 2 counts as the left button, so 0 and 7 give the same flag.
std::uint32_t button_flag(std::uint8_t button, bool down) {
    switch (button) {
        case 1: return down ? platform::MOUSE_RIGHT_DOWN : platform::MOUSE_RIGHT_UP;
        case 2: return down ? platform::MOUSE_MIDDLE_DOWN : platform::MOUSE_MIDDLE_UP;
        default: return down ? platform::MOUSE_LEFT_DOWN : platform::MOUSE_LEFT_UP;
    }
}

// Key 0x25 going up carries both the extended and the up flag; 0x41 going up carries only the up
// flag.
platform::KeyRecord key_record(std::uint16_t vk, bool down) {
    std::uint32_t flags = is_extended_key(vk) ? platform::KEY_EXTENDED : 0;
    if (!down) flags |= platform::KEY_UP;
    return platform::KeyRecord{vk, 0, flags};
}

void release_injected_input(RemoteInputState& input, platform::InputInjector* injector) {
    // Both sets are emptied before anything is sent, even without an injector, so a second call
    // finds nothing to release.
    const auto buttons = std::exchange(input.held_buttons, {});
    const auto keys = std::exchange(input.held_keys, {});
    if (!injector) return;
    for (std::uint8_t button : buttons) injector->send(platform::MouseRecord{0, 0, 0, button_flag(button, false)});
    for (std::uint16_t key : keys) injector->send(key_record(key, false));
}

}  // namespace tolvenar::room_screen
