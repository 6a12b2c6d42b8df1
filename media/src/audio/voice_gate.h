// The voice gate of the call and of the microphone check, so that the check
// passes exactly what a call would send.
#pragma once

#include <cstdint>

#include "audio/processor.h"

namespace tolvenar::audio {

inline constexpr std::uint32_t GATE_HOLD_BLOCKS = 40;   // 400 ms after the last opening block
inline constexpr std::uint32_t VOICED_BLOCKS_TO_OPEN = 3;
inline constexpr float VOICE_PROBABILITY_TO_OPEN = 0.5f;

// With the suppressor's voice probability, the third voiced block in a row
// above the threshold opens the gate; without it, any block above the
// threshold does. An opening holds the gate open for 40 blocks.
struct VoiceGate {
    std::uint32_t hold = 0;       // blocks the gate stays open
    std::uint32_t voice_run = 0;  // voiced blocks in a row

    // Judges one processed block at its level; true while the gate is open.
    bool judge(const BlockResult& block, float level_db, float gate_db) {
        bool open;
        if (block.suppressed) {
            const bool voiced = level_db > gate_db && block.voice >= VOICE_PROBABILITY_TO_OPEN;
            voice_run = voiced ? voice_run + 1 : 0;
            open = voice_run >= VOICED_BLOCKS_TO_OPEN;
        } else {
            open = level_db > gate_db;
        }
        hold = open ? GATE_HOLD_BLOCKS : (hold > 0 ? hold - 1 : 0);
        return hold > 0;
    }
    void reset() { *this = VoiceGate{}; }
};

}  // namespace tolvenar::audio
