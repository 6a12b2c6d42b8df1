// The screens the user watches, what fills the call area, and ending the
// control of another member's screen. Every view changes these through
// the operations here; the host hears the whole watched list after each
// change.
#pragma once

#include "room_screen/screen_state.h"

#include <cstdint>

namespace tolvenar::room_screen {

// Whether the user watches the member's screen.
bool is_watched(const RoomScreenState& state, std::uint16_t slot);
// Starts watching a member's screen; nothing for the own slot, a member
// who is not sharing or one already watched. A host that cannot hold
// several screens keeps only the newest.
void watch_screen(RoomScreenState& state, std::uint16_t slot);
// The local half, then the host hears the remaining list.
void stop_watching_screen(RoomScreenState& state, std::uint16_t slot);
// Forgets the screen locally: its texture, zoom, overlay and focus.
void forget_watched_screen(RoomScreenState& state, std::uint16_t slot);
// Forgets every watched screen locally; a camera focus stays.
void clear_watched_screens(RoomScreenState& state);
// Forgets them all and tells the host.
void stop_watching_all_screens(RoomScreenState& state);
// Focuses the screen, or leaves the focus when it is the one focused.
void toggle_screen_focus(RoomScreenState& state, std::uint16_t slot);
// Lets go of the screen this device controls: the modifiers it holds
// there come up, then the host hears the release.
void stop_controlling_screen(RoomScreenState& state);
// Sends the whole watched list.
void send_watching(RoomScreenState& state);

}  // namespace tolvenar::room_screen
