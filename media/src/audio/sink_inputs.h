// What the sound server says of a program that plays: the process behind a
// sink-input, read the same way by the screen-sound capture and the list of
// programs playing sound.
#pragma once

#include <pulse/proplist.h>
#include <sys/types.h>

#include <optional>

namespace tolvenar::audio {

// The sink-input's "application.process.id"; none when it is absent or not
// a positive decimal number.
std::optional<pid_t> sink_input_process_id(const pa_proplist* properties);

}  // namespace tolvenar::audio
