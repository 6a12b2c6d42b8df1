// The shortcut thread's cost: its CPU time while it polls in a call, as a
// share of the wall time, and its context switches with no call (none, as
// it then sleeps without a time-out). Each runs for state.range(0) seconds
// on a private X server.
#include "desktop/hotkeys.h"
#include "netlab/x_server.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

using namespace tolvenar;

// Finds the thread by the name the kernel keeps for it, so the thread must already run and have
// set that name. The first match wins. The path it returns is good only while that thread lives.
std::optional<std::filesystem::path> atajos_task() {
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream in(entry.path() / "comm");
        std::string comm;
        // getline drops the newline that ends comm, so the comparison below can be exact.
        std::getline(in, comm);
        if (comm == "atajos") return entry.path();
    }
    return std::nullopt;
}

// utime + stime, in clock ticks.
double cpu_seconds(const std::filesystem::path& task) {
    std::ifstream in(task / "stat");
    std::string stat;
    std::getline(in, stat);
    // The second field, the name in parentheses, may itself hold spaces or a parenthesis, so
    // counting starts after the last one. Skipping ") " lands on field 3, which is why the loop
    // starts at 3.
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    // With 100 ticks a second, utime 30 and stime 12 give 0.42 s.
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The scheduler's own run time of the task, in nanoseconds: not sampled at
// clock ticks as utime and stime are.
double run_seconds(const std::filesystem::path& task) {
    std::ifstream in(task / "schedstat");
    unsigned long long ns = 0;
    in >> ns;
    return static_cast<double>(ns) / 1e9;
}

unsigned long long switches(const std::filesystem::path& task) {
    std::ifstream in(task / "status");
    unsigned long long total = 0;
    // Two lines of status match, the voluntary and the nonvoluntary count, and their sum is
    // returned. stoull skips the tab after the colon.
    for (std::string line; std::getline(in, line);)
        if (line.find("ctxt_switches:") != std::string::npos) total += std::stoull(line.substr(line.find(':') + 1));
    return total;
}

settings_store::Stored shortcuts() {
    settings_store::Stored settings;
    settings.hotkey_mute = settings_store::Hotkey{0x4D, true, false, false, false};
    settings.hotkey_deafen = settings_store::Hotkey{0x44, true, false, false, false};
    settings.push_to_talk = true;
    settings.hotkey_talk = settings_store::Hotkey{0x20, true, false, false, false};
    return settings;
}

void BM_AtajosCpuWhilePollingInACall(benchmark::State& state) {
    auto server = netlab::XServer::start();
    if (!server) return state.SkipWithError(server.error().text.c_str());
    // Declared after the server, so it is destroyed first, while its display still exists.
    desktop::Hotkeys hotkeys(server->display());
    hotkeys.apply_settings(shortcuts());
    hotkeys.attach_call(std::make_shared<audio::AudioShared>());
    // Two more cycles must pass before the lookup and the first reading, which keeps start-up out
    // of the figures.
    hotkeys.wait_for_cycles(hotkeys.cycles() + 2, std::chrono::seconds(10));
    const auto task = atajos_task();
    if (!task) return state.SkipWithError("no atajos thread");
    double fraction = 0, run_fraction = 0;
    for (auto _ : state) {
        const double cpu = cpu_seconds(*task), run = run_seconds(*task);
        const auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(state.range(0)));
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // Divided by the measured time, since sleep_for may overshoot. At 100 ticks a second, one
        // tick in 60 s is about 0.017 %, the finest step this figure can show.
        fraction = (cpu_seconds(*task) - cpu) / wall;
        run_fraction = (run_seconds(*task) - run) / wall;
    }
    state.counters["cpu_percent"] = fraction * 100;
    state.counters["run_percent"] = run_fraction * 100;
}
// One iteration of 60 s: the fractions are assigned, not summed, so a further iteration would
// replace them.
BENCHMARK(BM_AtajosCpuWhilePollingInACall)->Arg(60)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_AtajosContextSwitchesWithoutACall(benchmark::State& state) {
    auto server = netlab::XServer::start();
    if (!server) return state.SkipWithError(server.error().text.c_str());
    desktop::Hotkeys hotkeys(server->display());
    hotkeys.apply_settings(shortcuts());
    // No call is attached here, and the pause keeps the switches of start-up out of the first
    // reading.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // it reaches its wait
    const auto task = atajos_task();
    if (!task) return state.SkipWithError("no atajos thread");
    unsigned long long count = 0;
    for (auto _ : state) {
        const unsigned long long before = switches(*task);
        std::this_thread::sleep_for(std::chrono::seconds(state.range(0)));
        // The kernel's counts run from the thread's start, so only the difference belongs to the
        // interval.
        count = switches(*task) - before;
    }
    state.counters["context_switches"] = static_cast<double>(count);
}
BENCHMARK(BM_AtajosContextSwitchesWithoutACall)->Arg(60)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
