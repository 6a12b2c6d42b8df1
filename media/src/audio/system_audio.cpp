/*
 * Captures either the sound of one process tree or all sound except that of this program's own
 * tree, and sends it as 20 ms stereo frames. On the sound server's loop thread, MonitorCapture
 * opens a recording stream for each wanted sink-input while slots last and pushes the samples into
 * that slot's source. A worker thread mixes the sources about every 10 ms, cuts the mix into
 * frames and queues those that aren't silent. The two threads meet in the sources and an atomic
 * failure flag. SystemAudio keeps the worker's flags and thread, and stopping it waits for the
 * worker to end.
 */
#include "audio/system_audio.h"

#include <pulse/pulseaudio.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "audio/pulse_client.h"
#include "audio/sink_inputs.h"
#include "audio/sound_mix.h"
#include "audio/thread_util.h"

namespace tolvenar::audio {

namespace {

constexpr std::size_t SLOTS = 8;
// 48000 samples a second times 0.02 s times 2 channels gives 1920 floats.
constexpr std::size_t SOUND_FRAME_SAMPLES = 1920;  // 20 ms of stereo

// A captured program's monitor stream, on the loop thread; its samples go to
// the source the mixer reads.
class MonitorCapture;

// Ties one server stream to one source. The slots lie in a fixed array, so their addresses can
// serve as callback userdata.
struct Slot {
    MonitorCapture* owner = nullptr;  // the capture the loop's callbacks reach through the slot
    SoundSource* source = nullptr;
    pa_stream* stream = nullptr;
    // Means something only while `stream` is set; dropping a stream leaves the old index behind,
    // so the code tests `stream` first.
    std::uint32_t input = PA_INVALID_INDEX;
};

// Gives 0 when the process is gone or its line can't be read, which ends the climb in
// in_process_tree.
pid_t parent_of(pid_t pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    FILE* f = std::fopen(path, "re");
    if (!f) return 0;
    char buf[512];
    // One byte is left free for the terminator set below.
    const std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    buf[n] = 0;
    // The command name may hold spaces and parentheses: skip to the last ')'.
    const char* close = std::strrchr(buf, ')');
    if (!close) return 0;
    char state;
    int ppid = 0;
    // For "42 (a) b) S 7" the text after the last parenthesis is " S 7": state S, parent 7.
    if (std::sscanf(close + 1, " %c %d", &state, &ppid) != 2) return 0;
    return ppid;
}

// Everything of one capture that the loop thread's callbacks reach.
class MonitorCapture {
public:
    // The slots and the server callbacks keep this object's address, so it must stay where it was
    // built.
    MonitorCapture(bool include, pid_t target)
        : m_include(include), m_target(target), m_client([this] { m_failed.store(true); }) {
        for (std::size_t i = 0; i < SLOTS; ++i) {
            m_slots[i].owner = this;
            m_slots[i].source = &m_sources[i];
        }
    }
    ~MonitorCapture() { close(); }

    Result<void> open() {
        Result<void> r = m_client.connect("Tolvenar screen sound");
        if (r) {
            pa_context* c = m_client.context();
            // The callback and the subscription come before the first listing, so a program that
            // starts in between isn't missed. One reported by both is caught by the index check in
            // on_input_info.
            pa_context_set_subscribe_callback(c, on_event, this);
            if (auto* op = pa_context_subscribe(c, PA_SUBSCRIPTION_MASK_SINK_INPUT, nullptr, nullptr))
                pa_operation_unref(op);
            if (auto* op = pa_context_get_sink_input_info_list(c, on_input_info, this)) pa_operation_unref(op);
        }
        // Reached on success and on failure alike, so the loop isn't left locked.
        m_client.unlock();
        return r;
    }

    bool failed() const { return m_failed.load(); }
    std::span<SoundSource> sources() { return m_sources; }

    void close() {
        m_client.close([this] {
            for (auto& slot : m_slots) drop_stream(slot);
        });
    }

private:
    bool wanted(const pa_sink_input_info& info) const {
        const std::optional<pid_t> pid = sink_input_process_id(info.proplist);
        // A stream without a process id can't be shown to belong to the target: it is left out
        // when one program is wanted, and heard when all but our own are.
        if (!pid) return !m_include;
        const bool ours = in_process_tree(*pid, m_target);
        return m_include ? ours : !ours;
    }

    void drop_stream(Slot& slot) {
        if (slot.stream) {
            // The callbacks are removed first, so that disconnecting doesn't lead back into this
            // function through on_stream_state.
            pa_stream_set_read_callback(slot.stream, nullptr, nullptr);
            pa_stream_set_state_callback(slot.stream, nullptr, nullptr);
            pa_stream_disconnect(slot.stream);
            pa_stream_unref(slot.stream);
            slot.stream = nullptr;
        }
        // Ended is not Free: on_input_info won't reuse the slot until its source has become Free
        // again. A second call on the same slot changes nothing.
        if (slot.source->state.load() == SourceState::Active) slot.source->state.store(SourceState::Ended);
    }

    static void on_event(pa_context* c, pa_subscription_event_type_t t, std::uint32_t index, void* userdata) {
        auto* self = static_cast<MonitorCapture*>(userdata);
        if ((t & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SINK_INPUT) return;
        const auto type = t & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
        if (type == PA_SUBSCRIPTION_EVENT_NEW) {
            // The event carries only an index, so the details are fetched and go the same way as
            // those of the first listing.
            if (auto* op = pa_context_get_sink_input_info(c, index, on_input_info, self)) pa_operation_unref(op);
        } else if (type == PA_SUBSCRIPTION_EVENT_REMOVE) {
            for (auto& slot : self->m_slots)
                if (slot.stream && slot.input == index) self->drop_stream(slot);
        }
    }

    static void on_input_info(pa_context* c, const pa_sink_input_info* info, int eol, void* userdata) {
        auto* self = static_cast<MonitorCapture*>(userdata);
        if (eol != 0 || !info || self->m_client.closing() || !self->wanted(*info)) return;
        // The first listing and a "new" event can both report the same sink-input; a second stream
        // would make it twice as loud.
        for (auto& slot : self->m_slots)
            if (slot.stream && slot.input == info->index) return;
        Slot* free_slot = nullptr;
        for (auto& slot : self->m_slots)
            if (!slot.stream && slot.source->state.load() == SourceState::Free) {
                free_slot = &slot;
                break;
            }
        if (!free_slot) return;  // more programs than slots: the rest is not heard
        const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, 48000, 2};
        pa_stream* s = pa_stream_new(c, "screen sound", &spec, nullptr);
        if (!s) return;
        // Restricts the recording to this one sink-input instead of the sink's whole mix. It has
        // to be set before the stream is connected.
        if (pa_stream_set_monitor_stream(s, info->index) < 0) {
            pa_stream_unref(s);
            return;
        }
        // The slot is filled before the lookup starts, because the lookup's callback finds the
        // stream through it.
        free_slot->stream = s;
        free_slot->input = info->index;
        free_slot->source->state.store(SourceState::Active);
        pa_stream_set_read_callback(s, on_read, free_slot->source);
        pa_stream_set_state_callback(s, on_stream_state, self);
        // The monitor of the sink that the program plays on. The slot is the
        // lookup's state: an operation cut short by a dying context never
        // calls back, so nothing may be allocated for it.
        pa_operation* op = pa_context_get_sink_info_by_index(
            c, info->sink,
            [](pa_context*, const pa_sink_info* sink, int eol, void* userdata) {
                Slot& slot = *static_cast<Slot*>(userdata);
                // The program may have gone between the question and the answer, leaving the slot
                // without a stream.
                if (eol != 0 || !sink || !slot.stream || slot.owner->m_client.closing()) return;
                // The value -1 leaves a field to the server. Fragments of 3840 bytes hold 960
                // floats, which is 10 ms of stereo at 48 kHz.
                pa_buffer_attr attr{static_cast<std::uint32_t>(-1), static_cast<std::uint32_t>(-1),
                                    static_cast<std::uint32_t>(-1), static_cast<std::uint32_t>(-1), 3840};
                if (pa_stream_connect_record(slot.stream, sink->monitor_source_name, &attr,
                                             PA_STREAM_ADJUST_LATENCY) < 0)
                    slot.owner->drop_stream(slot);
            },
            free_slot);
        // Without the lookup the stream would never be connected, so it is given up at once.
        if (op) pa_operation_unref(op);
        else self->drop_stream(*free_slot);
    }

    static void on_stream_state(pa_stream* s, void* userdata) {
        auto* self = static_cast<MonitorCapture*>(userdata);
        const pa_stream_state_t st = pa_stream_get_state(s);
        if (st == PA_STREAM_FAILED || st == PA_STREAM_TERMINATED) {
            // The program went away: its slot ends, the capture goes on.
            for (auto& slot : self->m_slots)
                if (slot.stream == s) self->drop_stream(slot);
        }
    }

    static void on_read(pa_stream* s, std::size_t, void* userdata) {
        auto* source = static_cast<SoundSource*>(userdata);
        for (;;) {
            const void* data = nullptr;
            std::size_t bytes = 0;
            // Zero bytes means that the buffer is empty, and then nothing may be dropped. A null
            // pointer with a length is a hole instead.
            if (pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0) return;
            if (data) {
                source->ring.push(std::span<const float>(static_cast<const float*>(data), bytes / sizeof(float)));
            } else {
                // A hole is silence of that length.
                static constexpr std::array<float, 256> zeros{};
                // A hole of 2400 bytes is 600 samples, pushed as 256, 256 and 88. Skipping it
                // would shift this program's sound against the others.
                for (std::size_t left = bytes / sizeof(float); left > 0;) {
                    const std::size_t n = std::min(left, zeros.size());
                    source->ring.push(std::span<const float>(zeros.data(), n));
                    left -= n;
                }
            }
            // Needed for data and holes alike: without it the next peek would return the same
            // fragment again.
            pa_stream_drop(s);
        }
    }

    bool m_include;
    pid_t m_target;
    // Set from the client's callback and read by the worker thread, hence atomic.
    std::atomic<bool> m_failed{false};
    std::array<SoundSource, SLOTS> m_sources;  // outlive the loop: its callbacks write them
    std::array<Slot, SLOTS> m_slots;
    // Declared last and so destroyed first, while the sources and slots that its callbacks use
    // still exist.
    PulseClient m_client;
};

}  // namespace

// Climbs from `pid` through its parents: with 42 started by 30, a root of 30 matches in the second
// round. The limit of 128 steps ends the climb even if the process table changes under it.
bool in_process_tree(pid_t pid, pid_t root) {
    for (int depth = 0; depth < 128 && pid > 0; ++depth) {
        // Tested before the stop at process 1, so a root of 1 can match as well.
        if (pid == root) return true;
        if (pid == 1) return false;
        pid = parent_of(pid);
    }
    return false;
}

void send_sound_frame(SendState& send, std::uint8_t kind, std::span<const float> frame,
                      task::Sender<wire::PacketBytes>* out) {
    // NaN samples don't count towards the peak, so a frame of nothing else is treated as silence.
    float peak = 0.0f;
    for (float x : frame)
        if (!std::isnan(x)) peak = std::max(peak, std::fabs(x));
    // 0.0001 of full scale is about -80 dB; quieter frames are neither encoded nor sent.
    if (peak <= 0.0001f) return;
    encode_and_queue_audio(send, out, frame, kind);
}

Result<SystemAudio> start_system_audio(task::Sender<wire::PacketBytes> out, std::uint8_t kind, bool include,
                                       std::uint32_t process_id) {
    // Made before the thread, so that a failure here returns with nothing to undo.
    auto encoder = TRY(make_sound_encoder());
    SystemAudio handle;
    handle.m_running = std::make_shared<std::atomic<bool>>(true);
    handle.m_stopped = std::make_shared<std::atomic<bool>>(false);
    // Carries the outcome of opening the capture back from the worker: an error text, or nullopt
    // on success.
    std::promise<std::optional<std::string>> started;
    auto report = started.get_future();
    // When excluding, the target is this program itself and `process_id` isn't used.
    const pid_t target = include ? static_cast<pid_t>(process_id) : getpid();
    auto thread = task::start_thread(
        "audio-sistema", 0,
        [out = std::move(out), kind, include, target, running = handle.m_running, stopped = handle.m_stopped,
         started = std::move(started), encoder = std::move(encoder)]() mutable {
            raise_this_thread_priority();
            // Lives on the worker's stack, so every way out of the thread closes the streams
            // before it ends.
            MonitorCapture capture(include, target);
            if (auto r = capture.open(); !r) {
                started.set_value(r.error().text);
                return;
            }
            // Reported before the loop begins, so the caller waits only for the opening.
            started.set_value(std::nullopt);
            SendState send(std::move(encoder));
            send.channels = 2;
            std::vector<float> queue;
            queue.reserve(61440 / sizeof(float));
            while (running->load()) {
                if (capture.failed()) {
                    // Set only when the capture failed, not on a requested stop, so a holder of
                    // the handle can tell the two apart.
                    stopped->store(true);
                    break;
                }
                mix_sources(capture.sources(), queue);
                std::size_t offset = 0;
                // With 5000 floats queued, two frames go out and `offset` ends at 3840; the
                // remaining 1160 stay at the front for the next round.
                for (; offset + SOUND_FRAME_SAMPLES <= queue.size(); offset += SOUND_FRAME_SAMPLES)
                    send_sound_frame(send, kind, std::span<const float>(queue.data() + offset, SOUND_FRAME_SAMPLES), &out);
                queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(offset));
                // Half a frame's length, which also bounds how long a stop request goes unnoticed
                // while sleeping.
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
    if (!thread) return fail(thread.release_error());
    handle.m_thread = thread.release_value();
    std::optional<std::string> error;
    try {
        // Waits for the worker's report. If the worker ended without giving one, the broken
        // promise throws and is turned into an error text.
        error = report.get();
    } catch (const std::future_error&) {
        error = "audio capture ended unexpectedly";
    }
    if (error) return fail(Error{*error});  // the thread has ended; the handle joins it
    return handle;
}

SystemAudio& SystemAudio::operator=(SystemAudio&& other) noexcept {
    if (this != &other) {
        // The old worker is stopped while its flag is still held here; once the flag is replaced,
        // nothing could tell that worker to end.
        stop();
        m_running = std::move(other.m_running);
        m_stopped = std::move(other.m_stopped);
        m_thread = std::move(other.m_thread);
    }
    return *this;
}

SystemAudio::~SystemAudio() { stop(); }

// The flag is cleared before joining, as the worker would otherwise run on and the join never
// return. Repeated calls and a moved-from handle are covered by the two checks.
void SystemAudio::stop() {
    if (m_running) m_running->store(false);
    if (m_thread.joinable()) m_thread.join();
}

}  // namespace tolvenar::audio
