// The microphone test: a 5 s take through the call's processing and gate,
// played back as the others would hear it, with a live level meter.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "audio/channel.h"
#include "audio/devices.h"
#include "audio/processor.h"
#include "audio/records.h"
#include "audio/voice_gate.h"
#include "result/result.h"
#include "task/named_thread.h"

namespace tolvenar::audio {

enum class MicTestPhase : std::uint8_t { Idle = 0, Recording = 1, Playing = 2, NothingHeard = 3 };

inline constexpr std::size_t TAKE_SAMPLES = 240000;  // 5 s at 48 kHz

struct MicTestStatus {
    std::mutex error_lock;
    std::optional<std::string> error;
    std::atomic<float> level_db{-100.0f};
    std::atomic<float> progress{0.0f};
    std::atomic<bool> running{true};
    std::atomic<std::uint8_t> phase{0};
};

struct ApplySettings {
    AudioSettings settings;
};
struct RecordTake {};
using MicTestCommand = std::variant<ApplySettings, RecordTake>;

// Everything the test thread owns.
struct MicTestState {
    Microphone microphone;
    Resampler resampler;
    AudioSettings settings;
    VoiceProcessor processor;
    SuppressorFactory suppressor = make_speex_suppressor;
    std::vector<float> scratch = std::vector<float>(4096);
    std::vector<float> buffer;  // 48 kHz samples not yet cut into blocks
    std::optional<std::vector<float>> take;
    std::deque<std::pair<std::array<float, BLOCK_SAMPLES>, bool>> preroll;
    VoiceGate gate;
    bool heard = false;
    std::optional<AudioOutput> output;
    std::optional<std::vector<float>> playback;
    std::size_t position = 0;
    std::shared_ptr<MicTestStatus> status;
    std::shared_ptr<MpscQueue<MicTestCommand>> commands;

    MicTestState(Microphone mic, AudioSettings s, SuppressorFactory factory);
};

// One cycle of the test thread, without its sleep.
void mic_test_cycle(MicTestState& state);

class MicTest {
public:
    MicTest(MicTest&&) noexcept = default;
    MicTest& operator=(MicTest&&) noexcept;
    ~MicTest();

    void apply_settings(AudioSettings settings);
    void record();
    // The error text the test left, once.
    std::optional<std::string> take_status();
    const std::shared_ptr<MicTestStatus>& status() const { return m_status; }

private:
    friend Result<MicTest> start_mic_test(AudioSettings, SuppressorFactory);
    MicTest() = default;
    void stop();
    std::shared_ptr<MpscQueue<MicTestCommand>> m_commands;
    std::shared_ptr<MicTestStatus> m_status;
    task::NamedThread m_thread;
};

Result<MicTest> start_mic_test(AudioSettings settings, SuppressorFactory suppressor = make_speex_suppressor);

}  // namespace tolvenar::audio
