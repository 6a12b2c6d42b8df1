// The call's audio engine: one thread "audio" owns the devices, the voice
// processing, the members' streams and the cues. Others reach it only
// through the command channel and the shared record.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "audio/channel.h"
#include "audio/cues.h"
#include "audio/devices.h"
#include "audio/processor.h"
#include "audio/records.h"
#include "audio/remote.h"
#include "audio/sender.h"
#include "result/result.h"
#include "task/named_thread.h"

namespace tolvenar::audio {

using CommandQueue = MpscQueue<AudioCommand>;

// The call's channels as the engine uses them.
struct CallChannels {
    std::shared_ptr<IncomingAudio> incoming;
    std::shared_ptr<OutgoingAudio> audio_out;
};

struct EngineOptions {
    SuppressorFactory suppressor = make_speex_suppressor;
    std::size_t room_capacity = 16;  // bounds the streams made from packet headers
};

struct AudioEngineState {
    EngineOptions options;
    VoiceProcessor processor;
    AudioSettings settings;
    std::optional<Microphone> microphone;
    std::optional<Resampler> resampler;
    std::optional<AudioOutput> output;
    Instant last_reopen;
    std::shared_ptr<CommandQueue> commands;
    CallChannels channels;
    std::shared_ptr<AudioShared> shared;
    AudioObserver observer;
    SendState send;
    ReceiveState receive;
    std::vector<ActiveCue> active_cues;
    std::uint32_t reopens = 0;  // how many times the devices were reopened

    explicit AudioEngineState(SendState s) : send(std::move(s)) {}
};

// Builds the state the way a call start does (encoder, processor, channels),
// without opening the devices.
Result<AudioEngineState> make_engine_state(AudioSettings settings, CallChannels channels, AudioObserver observer,
                                           std::shared_ptr<AudioShared> shared,
                                           std::shared_ptr<CommandQueue> commands, EngineOptions options, Instant now);
void reopen_devices(AudioEngineState& state);
// One cycle without its sleep, at the given instant.
void engine_cycle(AudioEngineState& state, Instant now);

class AudioEngine {
public:
    // Creates the engine, opens the devices (reporting their errors) and
    // starts the thread. Errors are Opus set-up failures.
    static Result<AudioEngine> start(AudioSettings settings, CallChannels channels, AudioObserver observer,
                                     EngineOptions options = {});
    AudioEngine(AudioEngine&&) noexcept = default;
    AudioEngine& operator=(AudioEngine&&) noexcept;
    ~AudioEngine();

    void set_member_gain(std::uint16_t slot, std::uint8_t kind, float gain);
    void queue_cue(std::uint8_t cue, float volume);
    void forget_member(std::uint16_t slot);
    void configure(AudioSettings settings);
    const std::shared_ptr<AudioShared>& shared() const { return m_shared; }

private:
    AudioEngine() = default;
    void stop();
    std::shared_ptr<CommandQueue> m_commands;
    std::shared_ptr<AudioShared> m_shared;
    task::NamedThread m_thread;
};

}  // namespace tolvenar::audio
