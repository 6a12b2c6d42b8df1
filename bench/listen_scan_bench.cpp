// The listen-together scan with 20 programs playing, against a 16.7 ms
// frame: what a refresh costs the frame thread (starting the scan's thread,
// then one look per frame until the list is in), how long the scan takes
// on its own thread, and what it would stall a frame that waited for it.
// A sound server of the benchmark's own, stopped by its process id.
#include "audio/sound_programs.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using namespace tolvenar;
using Clock = std::chrono::steady_clock;

constexpr int PROGRAMS = 20;
constexpr double FRAME_MS = 1000.0 / 60.0;

pid_t spawn(std::vector<std::string> argv, char** envp) {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), envp) != 0) return 0;
    return pid;
}

// Runs a helper with its output dropped; true when it succeeded.
bool run(std::vector<std::string> argv) {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    if (posix_spawnp(&pid, args[0], &quiet, nullptr, args.data(), environ) != 0) pid = 0;
    posix_spawn_file_actions_destroy(&quiet);
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void end(pid_t pid, int signal) {
    if (pid <= 0) return;
    kill(pid, signal);
    waitpid(pid, nullptr, 0);
}

// A sound server on a socket of its own with a null sink as its output,
// and 20 players on it; the scan reaches it through PULSE_SERVER.
struct SoundScene {
    std::filesystem::path dir;
    pid_t server = 0;
    std::vector<pid_t> players;
    bool ok = false;

    SoundScene() {
        dir = std::filesystem::temp_directory_path() / ("tolvenar-escaneo-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
        const std::string socket = (dir / "pulse.sock").string();
        std::vector<std::string> env_text{"HOME=" + dir.string(), "XDG_RUNTIME_DIR=" + dir.string(),
                                          "PULSE_RUNTIME_PATH=" + dir.string(), "PATH=/usr/bin:/bin"};
        std::vector<char*> env;
        for (auto& e : env_text) env.push_back(e.data());
        env.push_back(nullptr);
        server = spawn({"pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "-n", "--use-pid-file=no",
                        "--disable-shm=yes",
                        "--load=module-native-protocol-unix socket=" + socket + " auth-anonymous=1",
                        "--load=module-null-sink sink_name=banco rate=48000 channels=2",
                        "--log-target=file:" + (dir / "pa.log").string()},
                       env.data());
        if (server <= 0) return;
        ::setenv("PULSE_SERVER", ("unix:" + socket).c_str(), 1);
        bool up = false;
        for (int i = 0; i < 1000 && !up; ++i) {
            up = run({"pactl", "info"});
            if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        const std::string tone = (dir / "tono.wav").string();
        if (!up || !run({"sox", "-n", "-r", "48000", "-c", "2", "-b", "16", tone, "synth", "600", "sine", "440", "vol",
                         "0.1"}))
            return;
        for (int i = 0; i < PROGRAMS; ++i)
            players.push_back(spawn({"paplay", "--client-name=Reproductor " + std::to_string(i), tone}, environ));
        // The players connect in their own time.
        for (int i = 0; i < 3000 && !ok; ++i) {
            ok = audio::scan_audio_sessions().size() == PROGRAMS;
            if (!ok) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ~SoundScene() {
        for (pid_t player : players) end(player, SIGTERM);
        end(server, SIGKILL);
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
};

SoundScene& scene() {
    static SoundScene made;
    return made;
}

// The scan run where the frame would wait for it.
void BM_ListenScanWaitedFor(benchmark::State& state) {
    if (!scene().ok) {
        state.SkipWithError("the sound server or its 20 players did not start");
        return;
    }
    double total_ms = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        auto programs = audio::scan_audio_sessions();
        total_ms += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (programs.size() != PROGRAMS) state.SkipWithError("a player left");
        benchmark::DoNotOptimize(programs);
    }
    const double mean = total_ms / static_cast<double>(state.iterations());
    state.counters["frames_stalled"] = mean / FRAME_MS;
}
BENCHMARK(BM_ListenScanWaitedFor)->Unit(benchmark::kMillisecond);

// A refresh as the window does it: the frame thread starts the scan's
// thread and looks once a frame; the time is the frame thread's own.
void BM_ListenRefreshFrameThread(benchmark::State& state) {
    if (!scene().ok) {
        state.SkipWithError("the sound server or its 20 players did not start");
        return;
    }
    struct Done {
        std::mutex mutex;
        std::condition_variable changed;
        bool done = false;
    };
    double worst_frame_us = 0, start_us = 0, scan_ms = 0;
    std::uint64_t looks = 0, slow = 0;
    // A slice of the frame thread above 1 ms.
    const auto note = [&](double us) {
        worst_frame_us = std::max(worst_frame_us, us);
        if (us > 1000) ++slow;
    };
    for (auto _ : state) {
        auto done = std::make_shared<Done>();
        const auto started = Clock::now();
        auto scan = audio::start_sound_program_scan([done] {
            {
                std::lock_guard lock(done->mutex);
                done->done = true;
            }
            done->changed.notify_all();
        });
        double frame_side = std::chrono::duration<double, std::micro>(Clock::now() - started).count();
        start_us += frame_side;
        note(frame_side);
        if (!scan) {
            state.SkipWithError("no scan thread");
            break;
        }
        for (;;) {
            const auto look = Clock::now();
            auto programs = audio::take_sound_programs(*scan, task::SteadyTime{}, task::SteadyTime{});
            const double cost = std::chrono::duration<double, std::micro>(Clock::now() - look).count();
            frame_side += cost;
            note(cost);
            ++looks;
            if (programs) {
                if (programs->size() != PROGRAMS) state.SkipWithError("a player left");
                break;
            }
            // The next frame comes with the scan's repaint request.
            std::unique_lock lock(done->mutex);
            done->changed.wait(lock, [&] { return done->done; });
        }
        scan_ms += std::chrono::duration<double, std::milli>(Clock::now() - started).count();
        state.SetIterationTime(frame_side / 1e6);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["start_us"] = start_us / n;
    state.counters["worst_frame_us"] = worst_frame_us;
    state.counters["scan_ms"] = scan_ms / n;
    state.counters["looks"] = static_cast<double>(looks) / n;
    state.counters["slow_per_1000"] = 1000.0 * static_cast<double>(slow) / n;
}
BENCHMARK(BM_ListenRefreshFrameThread)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
