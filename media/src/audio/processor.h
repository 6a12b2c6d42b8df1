// Voice cleaning of one 10 ms block: echo canceller, noise suppressor with a
// noise-floor gate of its own, then automatic gain. Shared by the call and
// the microphone test so that both sound the same.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <span>

#include "audio/records.h"

namespace tolvenar::audio {

inline constexpr std::size_t BLOCK_SAMPLES = 480;  // 10 ms at 48 kHz

// A noise suppressor on 480-sample frames in 16-bit scale (as floats),
// processed in place; gives the frame's voice probability, 0 … 1.
class Suppressor {
public:
    virtual ~Suppressor() = default;
    virtual float process(std::span<float, BLOCK_SAMPLES> frame) = 0;
};

// The suppressor the program uses (speexdsp's preprocessor).
std::unique_ptr<Suppressor> make_speex_suppressor();
using SuppressorFactory = std::unique_ptr<Suppressor> (*)();

class EchoStage;  // the voice-processing library's first stage (processor.cpp)
class GainStage;  // the adaptive digital gain (processor.cpp)
struct EchoStageDeleter {
    void operator()(EchoStage*) const;
};
struct GainStageDeleter {
    void operator()(GainStage*) const;
};

struct VoiceProcessor {
    std::unique_ptr<EchoStage, EchoStageDeleter> stage1;
    std::unique_ptr<GainStage, GainStageDeleter> stage2;
    std::unique_ptr<Suppressor> suppressor;
    // The suppressor's noise-floor gate.
    std::array<float, 150> history;
    std::size_t history_index = 0;
    float gain = 1.0f;
    std::uint32_t hold = 20;
    std::uint32_t run = 0;
    float peak = -60.0f;
    std::array<float, BLOCK_SAMPLES> scratch{};

    VoiceProcessor() { history.fill(-60.0f); }
};

struct BlockResult {
    bool suppressed = false;
    float voice = 0.0f;
};

VoiceProcessor processor_config(const AudioSettings& settings, SuppressorFactory suppressor = make_speex_suppressor);
BlockResult process_block(VoiceProcessor& processor, std::span<float, BLOCK_SAMPLES> block);
// Only the first stage's capture processing (muted, or a test playback).
void process_stage1_only(VoiceProcessor& processor, std::span<float, BLOCK_SAMPLES> block);
// What the output played, as the echo canceller's reference.
void process_reverse(VoiceProcessor& processor, std::span<const float, BLOCK_SAMPLES> played);

// 10 · log10 of the mean square, at least −100 dB.
float block_level_db(std::span<const float, BLOCK_SAMPLES> block);

}  // namespace tolvenar::audio
