// Audio engine costs: cleaning and encoding one 20 ms voice frame (and what
// it allocates), decoding and mixing eight incoming voices, and the
// mouth-to-ear delay between two engines through the sound server, with the
// gaps heard on the way, next to the server's own tools piped through the
// same sinks (needs PULSE_SERVER, as the tests do).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <pulse/simple.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <new>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio/engine.h"
#include "audio/processor.h"
#include "audio/remote.h"
#include "audio/sender.h"
#include "audio/test_support.h"
#include "audio/thread_util.h"

// Every allocation of the program is counted, so that a benchmark can show
// what its loop allocates.
namespace {
std::atomic<std::uint64_t> g_allocations{0};

void* counted_alloc(std::size_t n, std::size_t align = 0) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (n == 0) n = 1;
    if (align > alignof(std::max_align_t)) return std::aligned_alloc(align, (n + align - 1) / align * align);
    return std::malloc(n);
}

// Out of line, so that the compiler does not pair a free() with a new.
[[gnu::noinline]] void counted_free(void* p) noexcept { std::free(p); }
}  // namespace

void* operator new(std::size_t n) {
    if (void* p = counted_alloc(n)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
    if (void* p = counted_alloc(n)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t n, std::align_val_t a) {
    if (void* p = counted_alloc(n, static_cast<std::size_t>(a))) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n, std::align_val_t a) {
    if (void* p = counted_alloc(n, static_cast<std::size_t>(a))) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return counted_alloc(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return counted_alloc(n); }
void operator delete(void* p) noexcept { counted_free(p); }
void operator delete[](void* p) noexcept { counted_free(p); }
void operator delete(void* p, std::size_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_free(p); }
void operator delete(void* p, std::align_val_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { counted_free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { counted_free(p); }

using namespace tolvenar::audio;

namespace {

std::uint64_t allocations() { return g_allocations.load(std::memory_order_relaxed); }

float voice_sample(long n) {
    const double t = n / 48000.0;
    double v = 0;
    for (int h = 1; h < 12; ++h) v += std::sin(2 * std::numbers::pi * 150.0 * h * t) / h;
    return static_cast<float>(0.08 * v * std::sin(std::numbers::pi * std::fmod(t, 0.25) / 0.25));
}

void share_of_real_time(benchmark::State& state, double seconds_per_iteration) {
    state.counters["share_of_real_time"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * seconds_per_iteration,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void per_frame(benchmark::State& state, const char* name, std::uint64_t count) {
    state.counters[name] = static_cast<double>(count) / static_cast<double>(std::max<std::int64_t>(state.iterations(), 1));
}

// One 20 ms frame of the microphone through processing, gate and encoder,
// the way the engine's capture step runs it. Sent: push-to-talk held, every
// frame is encoded and queued. Held back: the gate stays closed on silence
// and every frame passes through the pre-roll.
void voice_frames(benchmark::State& state, bool sent) {
    AudioSettings settings;  // echo canceller, suppressor and gain all on
    VoiceProcessor processor = processor_config(settings);
    SendState send(make_voice_encoder().release_value());
    AudioShared shared;
    shared.talk_mode = sent ? PUSH_TO_TALK_HELD : VOICE_ACTIVATION;
    test::PacketChannel out(4096);
    std::array<float, BLOCK_SAMPLES> far{};
    long n = 0;
    auto frame = [&] {
        for (int b = 0; b < 2; ++b) {
            for (std::size_t i = 0; i < BLOCK_SAMPLES; ++i, ++n) {
                far[i] = 0.3f * voice_sample(n + 7777);
                send.pending.push_back(sent ? voice_sample(n) : 0.0f);
            }
            process_reverse(processor, far);
        }
        process_pending(processor, send, shared, nullptr, &out.tx, -45.0f);
        while (out.try_take()) {
        }
    };
    for (int i = 0; i < 50; ++i) frame();  // the steady state: buffers have their size
    const auto before = allocations();
    for (auto _ : state) frame();
    per_frame(state, "allocations_per_frame", allocations() - before);
    share_of_real_time(state, 0.020);
}

void BM_VoiceFrameProcessAndEncode(benchmark::State& state) { voice_frames(state, true); }
BENCHMARK(BM_VoiceFrameProcessAndEncode)->Unit(benchmark::kMicrosecond);
void BM_VoiceFrameHeldBack(benchmark::State& state) { voice_frames(state, false); }
BENCHMARK(BM_VoiceFrameHeldBack)->Unit(benchmark::kMicrosecond);

void BM_DecodeAndMixEightVoices(benchmark::State& state) {
    constexpr int VOICES = 8;
    std::vector<EncoderHandle> encoders;
    for (int v = 0; v < VOICES; ++v) encoders.push_back(make_voice_encoder().release_value());
    // Two seconds of packets per voice, replayed with fresh sequence numbers.
    std::vector<std::vector<std::vector<std::uint8_t>>> payloads(VOICES);
    std::array<std::uint8_t, MAX_OPUS_BYTES> opus;
    std::vector<float> frame(FRAME_SAMPLES);
    for (int v = 0; v < VOICES; ++v) {
        for (int k = 0; k < 100; ++k) {
            for (int i = 0; i < FRAME_SAMPLES; ++i) frame[static_cast<std::size_t>(i)] = voice_sample(k * 960 + i + v * 1000);
            const int len = encode_frame(encoders[static_cast<std::size_t>(v)].get(), frame, 1, opus);
            payloads[static_cast<std::size_t>(v)].emplace_back(opus.begin(), opus.begin() + len);
        }
    }
    ReceiveState receive(16);  // a room of 16
    std::vector<ActiveCue> cues;
    std::array<float, 480> reference;
    Instant now = Clock::now();
    std::uint16_t seq = 0;
    std::array<SharedBytes, VOICES> packets;
    std::uint64_t network_side = 0;  // the packets are the call's, not the audio thread's
    auto frame_in = [&] {
        const auto built = allocations();
        for (int v = 0; v < VOICES; ++v) {
            const auto& p = payloads[static_cast<std::size_t>(v)][seq % 100];
            auto packet = tolvenar::wire::build_audio_packet(0, seq, p);
            packets[static_cast<std::size_t>(v)] = tolvenar::wire::stamp_packet_slot(
                *packet, tolvenar::wire::AUDIO_SLOT_OFFSET, static_cast<std::uint16_t>(v + 1));
        }
        network_side += allocations() - built;
        for (auto& packet : packets) receive_packet(receive, packet, now);
        mix_block(receive, cues, false, reference);
        mix_block(receive, cues, false, reference);
        benchmark::DoNotOptimize(receive.mix.data());
        ++seq;
        now += std::chrono::milliseconds(20);
    };
    for (int i = 0; i < 50; ++i) frame_in();
    network_side = 0;
    const auto before = allocations();
    for (auto _ : state) frame_in();
    per_frame(state, "allocations_per_frame", allocations() - before - network_side);
    share_of_real_time(state, 0.020);
}
BENCHMARK(BM_DecodeAndMixEightVoices)->Unit(benchmark::kMicrosecond);

// Finds stretches of at least 1 ms of silence in a steady tone (its own
// zero crossings last a few samples), each by the position of its first
// sample in the whole signal.
class GapCounter {
public:
    // `counting` false still moves the position on.
    void add(const float* x, std::size_t n, bool counting) {
        for (std::size_t i = 0; i < n; ++i, ++m_position) {
            if (std::fabs(x[i]) < 0.002f) {
                if (++m_quiet == 48 && counting) m_starts.push_back(m_position - 47);
            } else {
                m_quiet = 0;
            }
        }
    }
    std::size_t position() const { return m_position; }
    int gaps() const { return static_cast<int>(m_starts.size()); }
    // The gaps that start within [mark - before, mark + after) of a mark.
    int gaps_near(const std::vector<std::size_t>& marks, std::size_t before, std::size_t after) const {
        return static_cast<int>(std::count_if(m_starts.begin(), m_starts.end(), [&](std::size_t start) {
            return std::any_of(marks.begin(), marks.end(),
                               [&](std::size_t mark) { return start + before >= mark && start < mark + after; });
        }));
    }

private:
    std::size_t m_position = 0;
    std::size_t m_quiet = 0;
    std::vector<std::size_t> m_starts;
};

// Where the first sample above `level` lies in a block, if any.
std::optional<std::size_t> first_above(const float* x, std::size_t n, float level) {
    for (std::size_t i = 0; i < n; ++i)
        if (std::fabs(x[i]) > level) return i;
    return std::nullopt;
}

double median(std::vector<double> v) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The speaking person: another program playing into the mouth sink with the
// server's default (large) buffer, so that its own underruns do not count.
// A steady quiet tone (above the gate, so that A keeps sending) with a click
// every second.
class Mouth {
public:
    Mouth(const std::string& sink, long seconds) {
        const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, 48000, 2};
        int error = 0;
        m_stream = pa_simple_new(nullptr, "bench mouth", PA_STREAM_PLAYBACK, sink.c_str(), "mouth", &spec, nullptr,
                                 nullptr, &error);
        if (m_stream) m_thread = std::thread([this, total = seconds * 48000] { play(total); });
    }
    ~Mouth() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
        if (m_stream) pa_simple_free(m_stream);
    }
    bool ok() const { return m_stream != nullptr; }
    long clicks_played() const { return m_clicks.load(); }

private:
    void play(long total) {
        std::vector<float> block(960);
        for (long n = 0; n < total && !m_stop;) {
            for (int i = 0; i < 480; ++i, ++n) {
                float v = 0.02f * static_cast<float>(std::sin(2 * std::numbers::pi * 200.0 * n / 48000.0));
                if (n % 48000 == 24000) ++m_clicks;
                if (n % 48000 >= 24000 && n % 48000 < 24240) v = 0.9f;
                block[2 * i] = block[2 * i + 1] = v;
            }
            int error = 0;
            if (pa_simple_write(m_stream, block.data(), block.size() * sizeof(float), &error) < 0) return;
        }
    }
    pa_simple* m_stream = nullptr;
    std::atomic<bool> m_stop{false};
    std::atomic<long> m_clicks{0};
    std::thread m_thread;
};

// What the two monitors heard while the mouth played: the delay of each
// click from mouth to ear, and the gaps in the tone at either end.
struct Heard {
    std::vector<double> delays;
    GapCounter mouth_gaps, ear_gaps;
    std::vector<std::size_t> ear_clicks;  // positions in the ear's signal
    long clicks_played = 0;
};

// Plays the mouth for `seconds` and listens at both monitors until every
// click has been heard (or a guard passes); `pump` runs between reads.
template <typename Pump>
bool listen(const std::string& mouth_sink, long seconds, Microphone& at_mouth, Microphone& at_ear, Pump pump,
            Heard& heard_out) {
    using namespace std::chrono;
    Mouth speaker(mouth_sink, seconds);
    if (!speaker.ok()) return false;
    std::vector<float> got(4096);
    std::vector<steady_clock::time_point> sent;
    std::size_t heard = 0;
    bool in_click_mouth = false, in_click_ear = false;
    const auto deadline = steady_clock::now() + std::chrono::seconds(seconds + 5);
    while (steady_clock::now() < deadline && (sent.size() < static_cast<std::size_t>(seconds) || heard < sent.size())) {
        pump();
        const bool playing = sent.size() < static_cast<std::size_t>(seconds);
        for (std::size_t k; (k = at_mouth.samples.pop(got)) > 0;) {
            const bool click = test::peak(got.data(), k) > 0.5f;
            if (click && !in_click_mouth) sent.push_back(steady_clock::now());
            in_click_mouth = click;
            heard_out.mouth_gaps.add(got.data(), k, !sent.empty() && playing);
        }
        for (std::size_t k; (k = at_ear.samples.pop(got)) > 0;) {
            const auto onset = first_above(got.data(), k, 0.3f);
            const bool click = onset.has_value();
            if (click && !in_click_ear) {
                heard_out.ear_clicks.push_back(heard_out.ear_gaps.position() + *onset);
                // Clicks are a second apart: a click heard belongs to the
                // latest one played, so a click lost on the way shifts nothing.
                const auto now = steady_clock::now();
                if (heard < sent.size() && now - sent.back() < milliseconds(900)) {
                    heard_out.delays.push_back(duration<double, std::milli>(now - sent.back()).count());
                    heard = sent.size();
                }
            }
            in_click_ear = click;
            heard_out.ear_gaps.add(got.data(), k, heard > 0 && playing);
        }
        std::this_thread::sleep_for(microseconds(500));
    }
    heard_out.clicks_played = speaker.clicks_played();
    return true;
}

// The server's own recorder piped into its own player: the mouth's monitor
// into the ear, with the buffer sizes the engine asks for. Stopped (by its
// two process ids) when dropped.
class ToolPipe {
public:
    ToolPipe(const std::string& from_monitor, const std::string& to_sink) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        const std::string format = "--format=float32le", rate = "--rate=48000", channels = "--channels=2";
        m_record = spawn({"parec", "--device=" + from_monitor, format, rate, channels, "--raw", "--latency-msec=5"},
                         -1, fds[1]);
        m_play = spawn({"pacat", "--device=" + to_sink, format, rate, channels, "--raw", "--latency-msec=20"},
                       fds[0], -1);
        close(fds[0]);
        close(fds[1]);
    }
    ~ToolPipe() {
        for (const pid_t pid : {m_record, m_play}) {
            if (pid <= 0) continue;
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
    bool ok() const { return m_record > 0 && m_play > 0; }

private:
    static pid_t spawn(const std::vector<std::string>& args, int in, int out) {
        const pid_t pid = fork();
        if (pid != 0) return pid;
        if (in >= 0) dup2(in, 0);
        if (out >= 0) dup2(out, 1);
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    pid_t m_record = -1, m_play = -1;
};

void report(benchmark::State& state, const std::string& prefix, const Heard& heard) {
    const auto& delays = heard.delays;
    state.counters[prefix + "delay_ms"] = median(delays);
    state.counters[prefix + "delay_min_ms"] = delays.empty() ? -1.0 : *std::min_element(delays.begin(), delays.end());
    state.counters[prefix + "delay_max_ms"] = delays.empty() ? -1.0 : *std::max_element(delays.begin(), delays.end());
    state.counters[prefix + "clicks_heard"] = static_cast<double>(delays.size());
    state.counters[prefix + "clicks_played"] = static_cast<double>(heard.clicks_played);
    // From the frame before a click to two frames after it.
    const int at_clicks = heard.ear_gaps.gaps_near(heard.ear_clicks, 960, 2 * 960);
    state.counters[prefix + "ear_gaps"] = heard.ear_gaps.gaps() - at_clicks;
    state.counters[prefix + "ear_gaps_at_clicks"] = at_clicks;
    state.counters[prefix + "mouth_gaps"] = heard.mouth_gaps.gaps();
}

constexpr long TOOL_SECONDS = 15;

// Engine A's microphone hears the mouth; its packets go to engine B in
// process. The delay is the time from a click on A's microphone to the same
// click on B's output; both are observed through monitor streams of the same
// kind, whose own delay cancels out. A gap is 1 ms of silence in the tone:
// heard at the ear, it is an underrun somewhere on the way (at the mouth,
// the mouth's own, which the ear then hears too). Beside a click, though,
// the codec may code the quiet tone of the click's frame or the next as
// near silence, whatever the buffers do: those are counted apart. Then, in
// the same run, the server's own tools carry the mouth to the ear (counters
// "tools_…"): what the server's buffers alone cost on that way.
void BM_MouthToEar(benchmark::State& state) {
    if (!std::getenv("PULSE_SERVER")) {
        state.SkipWithError("PULSE_SERVER is not set");
        return;
    }
    const long seconds_to_run = state.range(0);
    test::ScopedNullSink mouth, a_out, ear;
    auto warm_mouth = test::warm_up(mouth);
    auto warm_ear = test::warm_up(ear);
    auto warm_a = test::warm_up(a_out);
    AudioSettings sa;
    sa.input_device = device_id_for(mouth.monitor());
    sa.output_device = device_id_for(a_out.name());
    sa.noise_suppression = false;
    sa.echo_cancellation = false;
    sa.auto_gain = false;
    AudioSettings sb = sa;
    sb.input_device = device_id_for(a_out.monitor());
    sb.output_device = device_id_for(ear.name());
    test::PacketChannel packets(1024), incoming(1024);
    auto a = AudioEngine::start(sa, CallChannels{{}, packets.tx}, 16, nullptr, StartMuted::No);
    auto b = AudioEngine::start(sb, CallChannels{std::move(incoming.rx), {}}, 16, nullptr, StartMuted::No);
    auto at_mouth = open_microphone(device_id_for(mouth.monitor()), make_device_lost());
    auto at_ear = open_microphone(device_id_for(ear.monitor()), make_device_lost());
    if (!a || !b || !at_mouth || !at_ear || !warm_mouth || !warm_ear || !warm_a) {
        state.SkipWithError("could not open the devices");
        return;
    }
    // This thread stands in for the call's network side; it hands packets on
    // at the engines' priority so that its own delays do not count.
    raise_this_thread_priority();
    Heard engines, tools;
    for (auto _ : state) {
        auto forward = [&] {
            while (auto p = packets.try_take()) (void)incoming.tx.try_send(*p);
        };
        if (!listen(mouth.name(), seconds_to_run, *at_mouth, *at_ear, forward, engines)) {
            state.SkipWithError("could not play into the mouth");
            return;
        }
        state.SetIterationTime(median(engines.delays) / 1000.0);
        // The engines leave the sinks to the tools.
        {
            AudioEngine stop_a = a.release_value(), stop_b = b.release_value();
        }
        ToolPipe pipe(mouth.monitor(), ear.name());
        if (!pipe.ok() || !listen(mouth.name(), TOOL_SECONDS, *at_mouth, *at_ear, [] {}, tools)) {
            state.SkipWithError("could not run parec and pacat");
            return;
        }
    }
    report(state, "", engines);
    // Before the first stall of a loaded machine: each one that empties the
    // jitter buffer leaves it deeper for good (until it trims), by its rules.
    state.counters["delay_first5_ms"] = median(std::vector<double>(
        engines.delays.begin(),
        engines.delays.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(5, engines.delays.size()))));
    report(state, "tools_", tools);
    // The engine's own budget: jitter depth at its floor (2 × 20 ms) plus the
    // 40–50 ms output lead.
    state.counters["budget_ms"] = 2 * 20 + 50;
}
BENCHMARK(BM_MouthToEar)->Arg(10)->Arg(60)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
