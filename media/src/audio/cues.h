// The thirteen sound cues, synthesised once from a table of notes, mixed
// into the call's output or played on a short-lived thread of their own.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tolvenar::audio {

inline constexpr std::size_t CUE_COUNT = 13;

struct CueNote {
    float start;      // seconds from the cue's start
    float frequency;  // Hz
    float amplitude;
    float decay;      // seconds, the fade's time constant
    float bend;       // relative pitch offset at the start, gliding away
};

using CueSamples = std::shared_ptr<const std::vector<float>>;

// Built on first use under a one-time initialiser; shared read-only.
const std::vector<CueSamples>& cue_table();
std::vector<CueSamples> synthesize_cue();

struct ActiveCue {
    CueSamples samples;
    std::size_t position = 0;
    float volume = 1.0f;
};

// Adds the cues into a stereo block and drops those that have ended.
void mix_cues(std::vector<ActiveCue>& cues, std::span<float> stereo_block);

// Plays a cue outside a call on a detached thread "aviso"; at most two at
// once, further requests are dropped.
void start_cue_thread(std::uint8_t cue, float volume, std::optional<std::string> output_device);
// Running cue threads.
int cue_threads_running();
// The body of a cue thread (exposed for tests).
void play_cue(const std::optional<std::string>& output_device, float volume, std::uint8_t cue);

}  // namespace tolvenar::audio
