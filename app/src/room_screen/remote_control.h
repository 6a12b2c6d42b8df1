// A member the user allows drives the shared screen: requests, the host's
// choice of controller obeyed or refused, the input injected, and taking
// the screen back. Everything held by injection comes up on every exit.
#pragma once

#include "room_screen/screen_state.h"

#include <cstdint>
#include <optional>

namespace tolvenar::room_screen {

void on_control_requested(RoomScreenState& state, std::uint16_t from);
void on_controller(RoomScreenState& state, std::uint16_t sharer, std::optional<std::uint16_t> viewer);
void on_control_input(RoomScreenState& state, std::uint16_t from, const wire::RemoteInput& input);
// Ends control of the own screen and tells the host nobody controls it.
void take_back_screen(RoomScreenState& state);
// Releases what injection holds and stops injecting.
void end_injected_input(RoomScreenState& state);
// Whether Ctrl, Alt and Esc are all down now (asked in that order).
bool take_back_chord_down(RoomScreenState& state);

// The characters a controller may type: none below U+0020 or in
// U+007F..U+009F, at most 64; as UTF-16 code units.
std::u16string typed_units(std::string_view text);

}  // namespace tolvenar::room_screen
