// Naming and raising the audio threads.
#pragma once

namespace tolvenar::audio {

// Names the calling thread (at most 15 characters show).
void name_this_thread(const char* name);
// Raises the calling thread's priority as far as allowed; failures are
// ignored (an unprivileged process keeps its normal priority).
void raise_this_thread_priority();

}  // namespace tolvenar::audio
