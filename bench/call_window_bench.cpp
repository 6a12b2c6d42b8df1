// A home frame with the direct-call window shown against the same frame
// without it, CPU only under the headless toolkit. Rounds are interleaved
// (alternating which goes first) and report the median per-frame time of
// each with its range, and the ratio of the medians.
#include "shell/app.h"

#include "app_bench_support.h"

#include <benchmark/benchmark.h>
#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using namespace tolvenar;
using bench::median;
using Clock = std::chrono::steady_clock;

constexpr int ROUNDS = 9;
constexpr int FRAMES_PER_ROUND = 1500;

void BM_HomeFrameWithCallWindow(benchmark::State& state) {
    bench::HeadlessApp bench;
    shell::App& app = *bench.app;
    const settings_store::UserId caller{7};
    // Per-frame microseconds of a round, with the window shown or not.
    auto round = [&](bool shown) {
        const auto now = Clock::now();
        // The next ring is far off: no cue plays while measuring.
        if (shown) app.incoming_call_for_testing() = links::IncomingCall{"Bruno", caller, 9, "tolvenar2:x", now,
                                                                           now + std::chrono::hours(1)};
        else app.incoming_call_for_testing().reset();
        return bench::mean_frame_us([&] { bench.frame(); }, FRAMES_PER_ROUND);
    };
    for (auto _ : state) {
        const auto [with, without] = bench::paired_rounds(ROUNDS, round);
        state.counters["with_median_us"] = median(with);
        state.counters["with_min_us"] = *std::min_element(with.begin(), with.end());
        state.counters["with_max_us"] = *std::max_element(with.begin(), with.end());
        state.counters["without_median_us"] = median(without);
        state.counters["without_min_us"] = *std::min_element(without.begin(), without.end());
        state.counters["without_max_us"] = *std::max_element(without.begin(), without.end());
        state.counters["ratio"] = median(with) / median(without);
    }
    app.incoming_call_for_testing().reset();
}
BENCHMARK(BM_HomeFrameWithCallWindow)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
