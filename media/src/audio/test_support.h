// Helpers for the tests that run against the PulseAudio test server: each
// test loads null sinks of its own, so that tests running side by side never
// hear each other.
#pragma once

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "audio/channel.h"
#include "audio/devices.h"
#include "audio/opus_codec.h"
#include "task/channel.h"
#include "wire/media_packet.h"

extern char** environ;

namespace tolvenar::audio::test {

// A bounded packet channel with both ends, for the engine's own packets or
// the ones it is fed.
struct PacketChannel {
    explicit PacketChannel(std::size_t capacity = 256) {
        auto [t, r] = task::make_channel<wire::PacketBytes>(capacity);
        tx = std::move(t);
        rx = std::move(r);
    }
    std::optional<SharedBytes> try_take() {
        auto packet = rx.try_recv();
        if (!packet) return std::nullopt;
        return std::move(*packet);
    }
    task::Sender<wire::PacketBytes> tx;
    task::Receiver<wire::PacketBytes> rx;
};

// Runs a program with an argument vector and returns its standard output,
// or nothing when it fails.
inline std::optional<std::string> run_program(std::vector<std::string> argv) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    std::string out;
    if (rc == 0) {
        char buf[256];
        ssize_t n;
        while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    if (rc != 0) return std::nullopt;
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return out;
}

inline bool have_pulse_server() { return std::getenv("PULSE_SERVER") != nullptr; }

// Ends a child the test started, and reaps it.
inline void end_child(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}

#define TOLVENAR_REQUIRE_PULSE()                                                   \
    do {                                                                           \
        if (!::tolvenar::audio::test::have_pulse_server())                         \
            GTEST_SKIP() << "PULSE_SERVER is not set (run through scripts/test.sh)"; \
    } while (0)

// Unique on the sound server for the whole suite: process ids come round
// again within a run, and a sink an ended process left behind keeps its name.
inline std::string unique_name(const char* stem) {
    static std::atomic<int> counter{0};
    static const unsigned run = std::random_device{}();
    return std::string(stem) + "_" + std::to_string(getpid()) + "_" + std::to_string(run) + "_" +
           std::to_string(counter++);
}

// A null sink of its own; unloaded when it goes out of scope (or earlier).
class ScopedNullSink {
public:
    explicit ScopedNullSink(std::string extra = "rate=48000 channels=2") : m_name(unique_name("tsink")) {
        std::vector<std::string> argv{"pactl", "load-module", "module-null-sink", "sink_name=" + m_name};
        std::size_t pos = 0;
        while (pos < extra.size()) {
            auto end = extra.find(' ', pos);
            if (end == std::string::npos) end = extra.size();
            if (end > pos) argv.push_back(extra.substr(pos, end - pos));
            pos = end + 1;
        }
        // Many tests connect at once, and the server takes 64 clients at most:
        // a refused connection is tried again, for up to half a minute.
        for (int attempt = 0; attempt < 300 && m_module < 0; ++attempt) {
            if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
            auto out = run_program(argv);
            if (out) m_module = std::stoi(*out);
        }
    }
    ~ScopedNullSink() { unload(); }
    ScopedNullSink(const ScopedNullSink&) = delete;
    ScopedNullSink& operator=(const ScopedNullSink&) = delete;

    bool ok() const { return m_module >= 0; }
    const std::string& name() const { return m_name; }
    std::string monitor() const { return m_name + ".monitor"; }
    void unload() {
        if (m_module >= 0) run_program({"pactl", "unload-module", std::to_string(m_module)});
        m_module = -1;
    }

private:
    std::string m_name;
    int m_module = -1;
};

// A source that plays a loud 440 Hz tone, loaded for the test and unloaded
// by its module number.
class ScopedSineSource {
public:
    ScopedSineSource() : m_name(unique_name("tseno")) {
        auto out = run_program({"pactl", "load-module", "module-sine-source", "source_name=" + m_name,
                                "rate=48000", "frequency=440"});
        if (out) m_module = std::stoi(*out);
    }
    ~ScopedSineSource() {
        if (m_module >= 0) run_program({"pactl", "unload-module", std::to_string(m_module)});
    }
    ScopedSineSource(const ScopedSineSource&) = delete;
    ScopedSineSource& operator=(const ScopedSineSource&) = delete;
    bool ok() const { return m_module >= 0; }
    const std::string& name() const { return m_name; }

private:
    std::string m_name;
    int m_module = -1;
};

// Polls until pred holds, a bounded number of 5 ms steps; no timing is
// asserted, the bound only keeps a broken build from hanging.
template <class Pred>
bool eventually(Pred pred, int steps = 2000) {
    for (int i = 0; i < steps; ++i) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return pred();
}

// A fresh null sink renders far ahead until a stream asks for low latency;
// this keeps such a stream on it and waits until its monitor delivers, so
// that what a test plays next is heard at once.
struct WarmSink {
    AudioOutput keep_alive;
};
inline std::optional<WarmSink> warm_up(const ScopedNullSink& sink) {
    auto out = open_audio_output(device_id_for(sink.name()), make_device_lost());
    auto mic = open_microphone(device_id_for(sink.monitor()), make_device_lost());
    if (!out || !mic) return std::nullopt;
    std::vector<float> got(4096);
    if (!eventually([&] { return mic->samples.pop(got) > 0; })) return std::nullopt;
    return WarmSink{out.release_value()};
}

inline float rms(const float* x, std::size_t n) {
    double s = 0;
    for (std::size_t i = 0; i < n; ++i) s += static_cast<double>(x[i]) * x[i];
    return n ? static_cast<float>(std::sqrt(s / static_cast<double>(n))) : 0.0f;
}

inline float peak(const float* x, std::size_t n) {
    float p = 0;
    for (std::size_t i = 0; i < n; ++i) p = std::max(p, std::fabs(x[i]));
    return p;
}

// Real voice packets of a steady tone, stamped with a member slot.
class VoiceSource {
public:
    explicit VoiceSource(float amplitude = 0.3f, int channels = 1)
        : m_encoder((channels == 1 ? make_voice_encoder() : make_sound_encoder()).release_value()),
          m_amplitude(amplitude), m_channels(channels) {}
    SharedBytes next(std::uint8_t kind, std::uint16_t slot, std::uint16_t seq) {
        std::vector<float> frame(static_cast<std::size_t>(FRAME_SAMPLES * m_channels));
        for (int i = 0; i < FRAME_SAMPLES; ++i, ++m_n) {
            const float v = m_amplitude * static_cast<float>(std::sin(2 * std::numbers::pi * 300.0 * m_n / 48000.0));
            for (int c = 0; c < m_channels; ++c) frame[static_cast<std::size_t>(i * m_channels + c)] = v;
        }
        std::array<std::uint8_t, MAX_OPUS_BYTES> out;
        const int n = encode_frame(m_encoder.get(), frame, m_channels, out);
        auto p = wire::build_audio_packet(kind, seq, std::span(out.data(), static_cast<std::size_t>(n)));
        return wire::stamp_packet_slot(*p, wire::AUDIO_SLOT_OFFSET, slot);  // as the host relays it
    }

private:
    EncoderHandle m_encoder;
    float m_amplitude;
    int m_channels;
    long m_n = 0;
};

// A sound server of the test's own on a private socket, for tests that
// stop or kill it; the shared server is never touched. Stopped by its
// process id when it goes out of scope.
class PrivatePulseServer {
public:
    PrivatePulseServer() : m_dir(std::filesystem::temp_directory_path() / unique_name("tolvenar-pulse")) {
        std::filesystem::create_directories(m_dir);
        m_server = "unix:" + (m_dir / "pulse.sock").string();
        std::vector<std::string> argv{"pulseaudio",
                                      "--daemonize=no",
                                      "--exit-idle-time=-1",
                                      "-n",
                                      "--use-pid-file=no",
                                      "--disable-shm=yes",
                                      "--load=module-native-protocol-unix socket=" + (m_dir / "pulse.sock").string() +
                                          " auth-anonymous=1",
                                      "--load=module-null-sink sink_name=own_sink rate=48000 channels=2",
                                      "--log-target=file:" + (m_dir / "pa.log").string()};
        std::vector<std::string> env{"HOME=" + m_dir.string(), "XDG_RUNTIME_DIR=" + m_dir.string(),
                                     "PULSE_RUNTIME_PATH=" + m_dir.string(), "PATH=/usr/bin:/bin"};
        std::vector<char*> args, envp;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        if (posix_spawnp(&m_pid, args[0], nullptr, nullptr, args.data(), envp.data()) != 0) m_pid = 0;
        if (m_pid > 0)
            m_ready = eventually([&] { return run_program({"pactl", "-s", m_server, "info"}).has_value(); }, 1000);
    }
    ~PrivatePulseServer() {
        stop();
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }
    PrivatePulseServer(const PrivatePulseServer&) = delete;
    PrivatePulseServer& operator=(const PrivatePulseServer&) = delete;

    bool ready() const { return m_ready; }
    pid_t pid() const { return m_pid; }
    // The PULSE_SERVER value that reaches it.
    const std::string& server() const { return m_server; }
    // Kills it (a stopped one too) and reaps it.
    void stop() {
        if (m_pid <= 0) return;
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
        m_pid = 0;
    }

private:
    std::filesystem::path m_dir;
    std::string m_server;
    pid_t m_pid = 0;
    bool m_ready = false;
};

}  // namespace tolvenar::audio::test
