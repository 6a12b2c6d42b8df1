// The listen-together dialog's rules apart from its drawing: the order of
// the programs, the scan that lists them and the start of one program's
// sound as the room's music.
#pragma once

#include "room_screen/screen_state.h"

#include <chrono>
#include <vector>

namespace tolvenar::room_screen {

// A scan that has not answered by then gives the empty list.
inline constexpr std::chrono::seconds SOUND_SCAN_LIMIT = audio::SOUND_PROGRAM_SCAN_LIMIT;

// Lists the programs with sound on a thread of its own into `music_scan`;
// false when the thread cannot start.
bool start_sound_program_scan(RoomScreenState& state);
// Once the scan answered, or its time is up, opens the dialog with the
// sorted list.
void take_sound_program_scan(RoomScreenState& state);

// Captures the program's sound (and its children's) as music: the room is
// told its name and a share already running stops. An error toast, and
// nothing else, when the capture cannot start.
void share_program_sound(RoomScreenState& state, const audio::SoundProgram& program);

}  // namespace tolvenar::room_screen
