// What remote control has pressed on the own desktop, and its release: a
// held button or key must never stay down once control ends.
#pragma once

#include "platform/input_injector.h"
#include "room_screen/screen_records.h"

#include <cstdint>

namespace tolvenar::room_screen {

// The 13 keys injected with the extended flag.
bool is_extended_key(std::uint16_t vk);
// The mouse record flag of a button (0 Left, 1 Right, 2 Middle) going down or up.
std::uint32_t button_flag(std::uint8_t button, bool down);
// A key going down or up, with the extended flag where it belongs.
platform::KeyRecord key_record(std::uint16_t vk, bool down);

// A button-up for each held button, then a key-up for each held key, each
// its own record; both sets end empty. Nothing is sent twice.
void release_injected_input(RemoteInputState& input, platform::InputInjector* injector);

}  // namespace tolvenar::room_screen
