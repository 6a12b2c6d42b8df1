// Raising the audio threads' priority.
#pragma once

namespace tolvenar::audio {

// Raises the calling thread's priority as far as allowed; failures are
// ignored (an unprivileged process keeps its normal priority).
void raise_this_thread_priority();

}  // namespace tolvenar::audio
