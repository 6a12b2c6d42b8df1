/*
 * Runs a microphone test on its own thread: it records a take of processed, gated voice and then
 * plays it back through the chosen output. start_mic_test opens the microphone and hands the whole
 * MicTestState to the thread; the MicTest handle shares just the status and the command queue with
 * it. Each mic_test_cycle handles commands, then the captured samples in whole blocks, then
 * playback. Sound moves from the pre-roll to the take and, once that is full, to playback.
 */
#include "audio/mic_check.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "audio/thread_util.h"

namespace tolvenar::audio {

namespace {

void set_phase(MicTestStatus& status, MicTestPhase phase, float progress) {
    status.phase.store(static_cast<std::uint8_t>(phase));
    status.progress.store(progress);
}

// Runs once the take is full. The output device is opened at this point, and if that fails the
// take is dropped.
void finish_take(MicTestState& s) {
    if (!s.heard) {
        set_phase(*s.status, MicTestPhase::NothingHeard, 0.0f);
        s.take.reset();
        return;
    }
    auto output = open_audio_output(s.settings.output_device, make_device_lost());
    if (!output) {
        {
            // The text is stored before the phase turns Idle, so a reader that sees Idle can
            // already fetch the reason.
            std::lock_guard lock(s.status->error_lock);
            s.status->error = "Audio output unavailable: " + output.error().text;
        }
        set_phase(*s.status, MicTestPhase::Idle, 0.0f);
        s.take.reset();
        return;
    }
    s.output.emplace(output.release_value());
    s.playback = std::move(s.take);
    // A moved-from optional still holds a value. Without this reset a new RecordTake would be
    // refused after playback.
    s.take.reset();
    s.position = 0;
    set_phase(*s.status, MicTestPhase::Playing, 0.0f);
}

// A closed block goes in as silence of equal length, so pauses keep their duration and the take
// fills at the same rate whether or not anyone speaks.
void append_to_take(MicTestState& s, const std::array<float, BLOCK_SAMPLES>& block, bool open) {
    if (open) s.take->insert(s.take->end(), block.begin(), block.end());
    else s.take->insert(s.take->end(), BLOCK_SAMPLES, 0.0f);
    if (s.take->size() < TAKE_SAMPLES) {
        set_phase(*s.status, MicTestPhase::Recording,
                  std::min(static_cast<float>(s.take->size()) / static_cast<float>(TAKE_SAMPLES), 1.0f));
    } else {
        finish_take(s);
    }
}

void handle_block(MicTestState& s, std::span<float, BLOCK_SAMPLES> block) {
    if (s.playback) {
        // The canceller hears the playback coming back; nothing else happens.
        process_stage1_only(s.processor, block);
        return;
    }
    const BlockResult r = process_block(s.processor, block);
    const float level = block_level_db(block);
    s.status->level_db.store(level);
    const bool passes = s.gate.judge(r, level, s.settings.gate_db);
    static constexpr std::array<float, BLOCK_SAMPLES> zeros{};
    process_reverse(s.processor, zeros);
    if (!s.take) return;
    if (passes) {
        s.heard = true;
        // The gate may open after a word has begun, so the blocks still held are opened too. If
        // block 10 is the first to pass, blocks 4 to 9 keep their sound, while block 3 has already
        // gone into the take as silence.
        for (auto& entry : s.preroll) entry.second = true;
    }
    std::array<float, BLOCK_SAMPLES> copy;
    std::copy(block.begin(), block.end(), copy.begin());
    s.preroll.emplace_back(copy, passes);
    if (s.preroll.size() > 6) {
        auto oldest = s.preroll.front();
        s.preroll.pop_front();
        append_to_take(s, oldest.first, oldest.second);
    }
}

void play(MicTestState& s) {
    if (!s.playback || !s.output) return;
    auto& take = *s.playback;
    std::array<float, 960> stereo;
    std::array<float, BLOCK_SAMPLES> mono;
    // The ring counts the floats of both channels. Refilling below 3840 with 960 at a time keeps
    // at most 4799 queued, so a take is spread over many cycles.
    while (s.output->samples.len() <= 3839 && s.position < take.size()) {
        const std::size_t n = std::min<std::size_t>(BLOCK_SAMPLES, take.size() - s.position);
        stereo.fill(0.0f);
        mono.fill(0.0f);
        for (std::size_t i = 0; i < n; ++i) {
            const float v = soft_clip(take[s.position + i]);
            mono[i] = v;
            stereo[2 * i] = stereo[2 * i + 1] = v;
        }
        s.output->samples.push(stereo);
        process_reverse(s.processor, mono);
        s.position += n;
    }
    // The last samples are still queued when position reaches the end; closing the output then
    // would cut them off.
    if (s.position < take.size() || s.output->samples.len() > 0) {
        set_phase(*s.status, MicTestPhase::Playing,
                  std::min(static_cast<float>(s.position) / static_cast<float>(std::max<std::size_t>(take.size(), 1)),
                           1.0f));
    } else {
        s.playback.reset();
        s.output.reset();
        set_phase(*s.status, MicTestPhase::Idle, 0.0f);
    }
}

}  // namespace

// Later initialisers read the members microphone and settings, as both parameters have been moved
// from. Those members must therefore be declared before resampler and processor.
MicTestState::MicTestState(Microphone mic, AudioSettings s, SuppressorFactory factory)
    : microphone(std::move(mic)), resampler(microphone.sample_rate), settings(std::move(s)),
      processor(processor_config(settings, factory)), suppressor(factory) {
    buffer.reserve(1920);
}

void mic_test_cycle(MicTestState& s) {
    while (auto command = s.commands ? s.commands->try_take() : std::nullopt) {
        if (std::holds_alternative<RecordTake>(*command)) {
            if (s.take || s.playback) continue;
            s.take.emplace();
            s.take->reserve(TAKE_SAMPLES);
            s.preroll.clear();
            s.heard = false;
            set_phase(*s.status, MicTestPhase::Recording, 0.0f);
        } else {
            auto& next = std::get<ApplySettings>(*command).settings;
            // Equal settings must not replace the processor. Changed ones leave the open
            // microphone as it is, even if input_device differs; a new output_device counts from
            // the next finished take.
            if (next == s.settings) continue;
            s.processor = processor_config(next, s.suppressor);
            s.settings = std::move(next);
        }
    }
    for (;;) {
        const std::size_t n = s.microphone.samples.pop(s.scratch);
        if (n == 0) break;
        s.resampler.process(std::span<const float>(s.scratch.data(), n), s.buffer);
    }
    std::size_t offset = 0;
    for (; offset + BLOCK_SAMPLES <= s.buffer.size(); offset += BLOCK_SAMPLES)
        handle_block(s, std::span<float, BLOCK_SAMPLES>(s.buffer.data() + offset, BLOCK_SAMPLES));
    // Only whole blocks are consumed: of two and a half, the half stays at the front for the next
    // cycle.
    s.buffer.erase(s.buffer.begin(), s.buffer.begin() + static_cast<std::ptrdiff_t>(offset));
    play(s);
}

Result<MicTest> start_mic_test(AudioSettings settings, SuppressorFactory suppressor) {
    auto mic = open_microphone(settings.input_device, make_device_lost());
    if (!mic) return fail(Error{"Microphone unavailable: " + mic.error().text});
    auto state = std::make_unique<MicTestState>(mic.release_value(), std::move(settings), suppressor);
    MicTest test;
    test.m_status = std::make_shared<MicTestStatus>();
    test.m_commands = std::make_shared<MpscQueue<MicTestCommand>>();
    state->status = test.m_status;
    state->commands = test.m_commands;
    auto thread = task::start_thread("prueba-micro", 0, [state = std::move(state)] {
        raise_this_thread_priority();
        while (state->status->running.load()) {
            mic_test_cycle(*state);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        state->commands->close();
    });
    if (!thread) return fail(thread.release_error());
    test.m_thread = thread.release_value();
    return test;
}

MicTest& MicTest::operator=(MicTest&& other) noexcept {
    // The old thread is joined before its handle is replaced.
    if (this != &other) {
        stop();
        m_commands = std::move(other.m_commands);
        m_status = std::move(other.m_status);
        m_thread = std::move(other.m_thread);
    }
    return *this;
}

MicTest::~MicTest() { stop(); }

// The flag must be cleared before the join, or the thread would never leave its loop. The caller
// waits for the current cycle and its 10 ms sleep.
void MicTest::stop() {
    if (m_status) m_status->running.store(false);
    if (m_thread.joinable()) m_thread.join();
}

void MicTest::apply_settings(AudioSettings settings) {
    if (m_commands) m_commands->send(ApplySettings{std::move(settings)});
}

void MicTest::record() {
    if (m_commands) m_commands->send(RecordTake{});
}

// Hands out each error once: the exchange clears it under the lock. A moved-from handle has no
// status and gives nullopt.
std::optional<std::string> MicTest::take_status() {
    if (!m_status) return std::nullopt;
    std::lock_guard lock(m_status->error_lock);
    return std::exchange(m_status->error, std::nullopt);
}

}  // namespace tolvenar::audio
