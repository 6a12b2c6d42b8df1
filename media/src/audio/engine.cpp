/*
 * Runs the audio side of a call as one repeated cycle on a thread of its own. start builds the
 * state, opens the devices and hands the state to that thread; from then on the public methods
 * reach it through the command queue and the shared flags. engine_cycle applies queued commands,
 * reopens lost devices, takes in packets, fills the output and then processes the microphone. stop
 * lowers the running flag and joins, and both the destructor and move assignment go through it.
 */
#include "audio/engine.h"

#include <algorithm>
#include <thread>

#include "audio/thread_util.h"

namespace tolvenar::audio {

namespace {

void report(const AudioEngineState& state, AudioEvent event) {
    if (state.observer) state.observer(event);
}

void apply(AudioEngineState& state, AudioCommand& command) {
    if (auto* c = std::get_if<SetGain>(&command)) {
        set_gain(state.receive, c->slot, c->kind, c->gain);
    } else if (auto* c = std::get_if<ForgetMember>(&command)) {
        forget_member(state.receive, c->slot);
    } else if (auto* c = std::get_if<PlayCue>(&command)) {
        const float volume = std::clamp(c->volume, 0.0f, 1.0f);
        // clamp passes a NaN through, and the negated comparison then rejects it along with 0.
        if (!(volume > 0.0f) || c->cue >= CUE_COUNT) return;
        // At most 4 cues sound at once: a fifth pushes out the oldest. The vector thus stays
        // within the room reserved in make_engine_state.
        if (state.active_cues.size() >= 4) state.active_cues.erase(state.active_cues.begin());
        state.active_cues.push_back({cue_table()[c->cue], 0, volume});
    } else if (auto* c = std::get_if<Configure>(&command)) {
        // Has to be compared before the settings are moved below. Other changes, such as the gate
        // level, leave the streams running.
        const bool devices_changed = c->settings.input_device != state.settings.input_device ||
                                     c->settings.output_device != state.settings.output_device;
        state.processor = processor_config(c->settings, state.options.suppressor);
        state.settings = std::move(c->settings);
        if (devices_changed) reopen_devices(state);
    }
}

}  // namespace

Result<AudioEngineState> make_engine_state(AudioSettings settings, CallChannels channels, std::size_t room_capacity,
                                           AudioObserver observer, std::shared_ptr<AudioShared> shared,
                                           std::shared_ptr<CommandQueue> commands, EngineOptions options,
                                           Instant now) {
    auto encoder = TRY(options.make_encoder ? options.make_encoder() : make_voice_encoder());
    AudioEngineState state{SendState(std::move(encoder)), room_capacity};
    state.options = options;
    state.processor = processor_config(settings, options.suppressor);
    state.settings = std::move(settings);
    state.last_reopen = now;
    state.commands = std::move(commands);
    state.channels = std::move(channels);
    state.shared = std::move(shared);
    state.observer = std::move(observer);
    state.active_cues.reserve(4);
    return state;
}

// Closes both streams before opening new ones. The flag is cleared first, so a failure of a new
// stream is not wiped out. Each side may fail alone: the observer is told and the other side is
// still tried.
void reopen_devices(AudioEngineState& state) {
    ++state.reopens;
    state.shared->device_lost->store(false);
    state.microphone.reset();
    state.resampler.reset();
    state.output.reset();
    if (auto mic = open_microphone(state.settings.input_device, state.shared->device_lost)) {
        // Reads the rate before the result is released. Microphone and resampler are set and reset
        // together, which engine_cycle relies on when it checks the microphone alone.
        state.resampler.emplace(mic->sample_rate);
        state.microphone.emplace(mic.release_value());
    } else {
        report(state, DeviceError{"Microphone unavailable: " + mic.error().text});
    }
    if (auto out = open_audio_output(state.settings.output_device, state.shared->device_lost)) {
        state.output.emplace(out.release_value());
    } else {
        report(state, DeviceError{"Audio output unavailable: " + out.error().text});
    }
    // Samples left from the old microphone must not run into the new one's.
    state.send.pending.clear();
}

void engine_cycle(AudioEngineState& state, Instant now) {
    if (state.commands) {
        while (auto command = state.commands->try_take()) apply(state, *command);
    }
    // Spaces these retries two seconds apart: a loss 0.5 s after last_reopen waits another 1.5 s,
    // with the flag left set meanwhile.
    if (state.shared->device_lost->load() && now - state.last_reopen >= std::chrono::seconds(2)) {
        state.last_reopen = now;
        reopen_devices(state);
    }
    while (auto packet = state.channels.incoming.try_recv()) receive_packet(state.receive, *packet, now);
    // With nowhere to play, streams and cues are dropped so that they do not pile up or sound late
    // once an output returns.
    if (!state.output) {
        state.receive.streams.clear();
        state.active_cues.clear();
    } else {
        fill_output(state.receive, state.active_cues, *state.output, state.processor, *state.shared);
    }
    if (state.microphone) {
        capture_step(state.processor, *state.microphone, *state.resampler, state.send, *state.shared, state.observer,
                     &state.channels.audio_out, state.settings.gate_db);
    }
    update_talking(state.receive, state.observer, now);
}

Result<AudioEngine> AudioEngine::start(AudioSettings settings, CallChannels channels, std::size_t room_capacity,
                                       AudioObserver observer, StartMuted muted, EngineOptions options) {
    auto commands = std::make_shared<CommandQueue>();
    auto shared = std::make_shared<AudioShared>();
    shared->muted.store(muted == StartMuted::Yes);
    auto state = std::make_unique<AudioEngineState>(TRY(make_engine_state(std::move(settings), std::move(channels),
                                                                          room_capacity, std::move(observer), shared,
                                                                          commands, std::move(options), Clock::now())));
    // Runs on the caller's thread before the audio thread exists, so the observer gets device
    // errors from there, and they do not make start fail.
    reopen_devices(*state);
    AudioEngine engine;
    engine.m_commands = commands;
    engine.m_shared = shared;
    auto thread = task::start_thread("audio", task::DEFAULT_THREAD_STACK_BYTES, [state = std::move(state)]() mutable {
        raise_this_thread_priority();
        while (state->shared->running.load()) {
            engine_cycle(*state, Clock::now());
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        state->commands->close();
    });
    if (!thread) return fail(Error{"Failed to start the audio thread: " + thread.error().text});
    engine.m_thread = thread.release_value();
    return engine;
}

AudioEngine& AudioEngine::operator=(AudioEngine&& other) noexcept {
    if (this != &other) {
        stop();
        m_commands = std::move(other.m_commands);
        m_shared = std::move(other.m_shared);
        m_thread = std::move(other.m_thread);
    }
    return *this;
}

AudioEngine::~AudioEngine() { stop(); }

// Waits for the current cycle and its 10 ms sleep to end, so it must not be called on the audio
// thread, for example from the observer. A second call finds nothing to join.
void AudioEngine::stop() {
    if (m_shared) m_shared->running.store(false);
    if (m_thread.joinable()) m_thread.join();
}

// Without a queue, as in a moved-from engine, the call is ignored. Otherwise the gain is sanitized
// here and applied when a later cycle takes the command.
void AudioEngine::set_member_gain(std::uint16_t slot, std::uint8_t kind, float gain) {
    if (m_commands) m_commands->send(SetGain{slot, kind, sanitize_gain(gain)});
}
void AudioEngine::queue_cue(std::uint8_t cue, float volume) {
    if (m_commands) m_commands->send(PlayCue{cue, volume});
}
void AudioEngine::forget_member(std::uint16_t slot) {
    if (m_commands) m_commands->send(ForgetMember{slot});
}
void AudioEngine::configure(AudioSettings settings) {
    if (m_commands) m_commands->send(Configure{std::move(settings)});
}

}  // namespace tolvenar::audio
