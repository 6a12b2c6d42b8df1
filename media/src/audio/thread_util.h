// Raising the audio threads' priority.
#pragma once

namespace tolvenar::audio {

// Raises the calling thread to real-time round robin where the process may,
// else to a lower nice value; failures are ignored (an unprivileged process
// keeps its normal priority).
void raise_this_thread_priority();

}  // namespace tolvenar::audio
