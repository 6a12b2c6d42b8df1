// The call's audio engine: one thread "audio" owns the devices, the voice
// processing, the members' streams and the cues. Others reach it only
// through the command channel and the shared record.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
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
#include "task/channel.h"
#include "task/named_thread.h"
#include "wire/media_packet.h"

namespace tolvenar::audio {

using CommandQueue = MpscQueue<AudioCommand>;

// The call's channels as the engine uses them: the others' voice, bounded
// by the session (a full channel drops packets there), and the own voice,
// whose packets are dropped when the session falls behind.
struct CallChannels {
    task::Receiver<wire::PacketBytes> incoming;
    task::Sender<wire::PacketBytes> audio_out;
};

// Whether the microphone starts muted: a quiet channel sends no voice frame
// before the room has heard the own voice state.
enum class StartMuted : std::uint8_t { No, Yes };

struct EngineOptions {
    SuppressorFactory suppressor = make_speex_suppressor;
    // The voice encoder; tests make it fail.
    std::function<Result<EncoderHandle>()> make_encoder = make_voice_encoder;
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

    AudioEngineState(SendState s, std::size_t room_capacity) : send(std::move(s)), receive(room_capacity) {}
};

// Builds the state the way a call start does (encoder, processor, channels),
// without opening the devices. room_capacity is the call's room size: it
// bounds the members' streams.
Result<AudioEngineState> make_engine_state(AudioSettings settings, CallChannels channels, std::size_t room_capacity,
                                           AudioObserver observer, std::shared_ptr<AudioShared> shared,
                                           std::shared_ptr<CommandQueue> commands, EngineOptions options, Instant now);
void reopen_devices(AudioEngineState& state);
// One cycle without its sleep, at the given instant.
void engine_cycle(AudioEngineState& state, Instant now);

class AudioEngine {
public:
    // Creates the engine for a call in a room of room_capacity members,
    // opens the devices and starts the thread "audio". A device that does not
    // open is reported to the observer and the call goes on without it;
    // errors are Opus set-up failures and a thread that cannot start.
    static Result<AudioEngine> start(AudioSettings settings, CallChannels channels, std::size_t room_capacity,
                                     AudioObserver observer, StartMuted muted, EngineOptions options = {});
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
