// The sound of several captured programs mixed into one stereo stream. Each
// program's samples stay in line from cycle to cycle: a cycle takes from
// every running program only what all of them have delivered, so that a
// program whose data comes a little later is waited for rather than padded
// with silence. A program more than MIX_LAG_SAMPLES behind the others has
// stalled: it is left out until it delivers again.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "audio/ring.h"

namespace tolvenar::audio {

inline constexpr std::size_t SOURCE_RING_SAMPLES = 19200;  // 200 ms of stereo per program
inline constexpr std::size_t MIX_LAG_SAMPLES = 9600;       // 100 ms of stereo

enum class SourceState : std::uint8_t { Free, Active, Ended };

// One captured program. The capture side fills the ring and sets the state
// (Active while it plays, Ended when it went away); the mixer reads the
// ring, frees an ended source once it is drained, and alone touches joined.
struct SoundSource {
    std::atomic<SourceState> state{SourceState::Free};
    SampleRingCore ring{SOURCE_RING_SAMPLES};
    bool joined = false;  // in the mix: has delivered since it started or stalled
};

// Appends to `mix` the interleaved stereo sum of what the sources allow this
// cycle; the rest waits in their rings.
void mix_sources(std::span<SoundSource> sources, std::vector<float>& mix);

}  // namespace tolvenar::audio
