// The desktop integration's share of an idle logic pass in a room: the tray
// menu state, the shortcut presses, game and idle detection and the sleep
// inhibitors, against the same frames with those steps skipped. Target:
// under 10 % added.
#include "app_bench_support.h"
#include "call/hosting.h"
#include "shell/app.h"
#include "task/runtime.h"

#include <benchmark/benchmark.h>
#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using namespace tolvenar;
using Clock = std::chrono::steady_clock;

// Odd on purpose: with 11 values, median() picks index 5, which has five values on either side.
constexpr int ROUNDS = 11;

// Sorts its own copy, so the caller's order is kept. The list must not be empty; with an even
// count the upper of the two middle values is returned.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Mean time of one call in microseconds. The clock is read only around the whole loop, so its own
// cost is spread over the calls; calls must be above zero.
template <class F>
double time_per_call(int calls, F&& call) {
    const auto start = Clock::now();
    for (int i = 0; i < calls; ++i) call();
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / calls;
}

void BM_IdleRoomFrameLogicWithDesktopSteps(benchmark::State& state) {
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(1180, 760);
    io.DeltaTime = 1.f / 60.f;
    auto context = std::make_shared<gui::GuiContext>([] {});
    shell::AppOptions options;
    options.start_update = bench::answer_at_once;
    task::Runtime runtime{task::RuntimeOptions{}};
    {
        // The inner scope ends the App before the ImGui context is destroyed, and runtime,
        // declared outside it, outlives the App and the room it hosts.
        shell::App app(gui::CreationContext{context, nullptr}, options);
        app.settings().name = "Ana";
        app.settings().share_activity = true;
        const std::vector<gui::InputEvent> events;
        auto frame = [&] {
            gui::GuiFrame f{*context, nullptr, false, true, 0, events, {}, {}, {}};
            app.frame_logic(f);
        };
        for (int i = 0; i < 100; ++i) frame();
        net::RelaySettings relay;
        relay.relay = net::NoRelay{};
        auto hosted = runtime.block_on(
            call::host_and_attach(std::nullopt, std::move(relay), false, wire::Profile{"Ana", std::nullopt}, {}));
        if (!hosted) {
            state.SkipWithError("no room");
            return;
        }
        // The opened call is queued before the App gets the receiving end, so the frames below
        // find it waiting.
        auto [tx, rx] = shell::make_room_start_channel();
        (void)tx.try_send(call::OpenedCall(hosted.release_value()));
        app.set_room_start_for_testing(std::move(rx), false);
        // Gives the App up to 200 frames, about a second of sleeps, to take the call. The check
        // after the loop tells success from running out of tries.
        for (int i = 0; i < 200 && !std::holds_alternative<shell::RoomSlotInRoom>(app.room()); ++i) {
            frame();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (!std::holds_alternative<shell::RoomSlotInRoom>(app.room())) {
            state.SkipWithError("the room did not start");
            return;
        }
        for (int i = 0; i < 100; ++i) frame();
        constexpr int CALLS = 20000;
        std::vector<double> ratios, on_times, off_times;
        for (auto _ : state) {
            // Both variants run back to back within a round, so slow drift of the machine weighs
            // on both halves of a ratio alike.
            for (int round = 0; round < ROUNDS; ++round) {
                app.set_desktop_steps_off_for_testing(false);
                const double on = time_per_call(CALLS, frame);
                app.set_desktop_steps_off_for_testing(true);
                const double off = time_per_call(CALLS, frame);
                on_times.push_back(on);
                off_times.push_back(off);
                // A ratio of 1.10 means the steps add 10 %, the limit to stay under.
                ratios.push_back(on / off);
            }
        }
        // The median of the per-round ratios drops a disturbed round, and need not equal
        // steps_on_us / steps_off_us.
        state.counters["ratio_median"] = median(ratios);
        state.counters["steps_on_us"] = median(on_times);
        state.counters["steps_off_us"] = median(off_times);
        app.leave_room(*context, room_screen::LeaveQuiet{});
    }
    ImGui::DestroyContext();
}
BENCHMARK(BM_IdleRoomFrameLogicWithDesktopSteps)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
