// A home frame with the direct-call window shown against the same frame
// without it, CPU only under the headless toolkit. Rounds are interleaved
// (alternating which goes first) and report the median per-frame time of
// each with its range, and the ratio of the medians.
#include "shell/app.h"
#include "shell/standins.h"

#include "app_bench_support.h"

#include <benchmark/benchmark.h>
#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using namespace tolvenar;
using bench::answer_at_once;
using Clock = std::chrono::steady_clock;

constexpr int ROUNDS = 9;
constexpr int FRAMES_PER_ROUND = 1500;

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void BM_HomeFrameWithCallWindow(benchmark::State& state) {
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(1180, 760);
    io.DeltaTime = 1.f / 60.f;
    auto context = std::make_shared<gui::GuiContext>([] {});
    shell::AppOptions options;
    options.start_update = answer_at_once;
    {
        shell::App app(gui::CreationContext{context, nullptr}, options);
        app.settings().name = "Ana";
        std::this_thread::sleep_for(shell::LOADING_MINIMUM + std::chrono::milliseconds(50));
        const std::vector<gui::InputEvent> events;
        auto frame = [&] {
            ImGui::NewFrame();
            gui::GuiFrame f{*context, nullptr, false, true, 0, events, {}, {}, {}};
            app.frame_logic(f);
            app.frame_ui(f);
            ImGui::Render();
        };
        const settings_store::UserId caller{7};
        // Per-frame microseconds of a round, with the window shown or not.
        auto round = [&](bool shown) {
            const auto now = Clock::now();
            // The next ring is far off: no cue plays while measuring.
            if (shown) app.incoming_call_for_testing() = links::IncomingCall{"Bruno", caller, 9, "tolvenar2:x", now,
                                                                               now + std::chrono::hours(1)};
            else app.incoming_call_for_testing().reset();
            for (int i = 0; i < 20; ++i) frame();  // settles the window's layout
            const auto start = Clock::now();
            for (int i = 0; i < FRAMES_PER_ROUND; ++i) frame();
            const std::chrono::duration<double, std::micro> spent = Clock::now() - start;
            return spent.count() / FRAMES_PER_ROUND;
        };
        frame();  // leaves the start-up state
        for (auto _ : state) {
            std::vector<double> with, without;
            for (int r = 0; r < ROUNDS; ++r) {
                const bool shown_first = r % 2 == 0;
                const double first = round(shown_first);
                const double second = round(!shown_first);
                with.push_back(shown_first ? first : second);
                without.push_back(shown_first ? second : first);
            }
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
    ImGui::DestroyContext();
}
BENCHMARK(BM_HomeFrameWithCallWindow)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
