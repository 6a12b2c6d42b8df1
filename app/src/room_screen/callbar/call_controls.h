// The call's control rules, the same wherever a button stands (the call
// bar, the capsule, the compact row): microphone and deafen with their cues,
// leaving, listening together, and the own status line.
#pragma once

#include "room_screen/room_outcome.h"
#include "room_screen/screen_state.h"
#include "theme/theme_colors.h"

#include <chrono>
#include <string>

namespace tolvenar::room_screen {

// Unmutes, or mutes; a click while deafened also undeafens. Plays the cue.
void click_microphone(RoomScreenState& state);
// Undeafens back to the mute state from before deafening, or deafens (and
// mutes), keeping that state. Plays the cue.
void click_deafen(RoomScreenState& state);
// A host with company is asked first (`leave_prompt`); anyone else leaves.
void click_leave(RoomScreenState& state, RoomUiOutcome& outcome);
// Once leaving was confirmed in the room dialogs, every frame leaves.
void keep_leave_confirmed(const RoomScreenState& state, RoomUiOutcome& outcome);
// Stops the own music, or starts the scan of the programs playing sound
// that the listen-together dialog shows; a host that cannot take music
// gets a warning instead.
void click_music(RoomScreenState& state);
// Starts the scan into `music_scan`, replacing an earlier one; its result
// is read with audio::take_sound_programs, which gives up after 2 s.
void start_music_scan(RoomScreenState& state);

// Lists the microphones anew into `input_devices` (a round trip to the
// sound server with no limit: only when the device menu opens).
void refresh_input_devices(RoomScreenState& state);

struct StatusLine {
    std::string text;
    theme::Slot color = theme::Text3;
};
// Sharing (with the viewers), music, deafened, muted or on.
StatusLine call_status_line(const RoomScreenState& state);

// Whole seconds as "mm:ss" below an hour, else "h:mm:ss".
std::string call_duration_text(std::chrono::seconds elapsed);
// Whole seconds since the call started; 0 before it.
std::chrono::seconds call_elapsed(const RoomScreenState& state);

}  // namespace tolvenar::room_screen
