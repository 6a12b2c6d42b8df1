// The settings screen's cost, CPU only under the headless toolkit:
// - a frame of a room with the settings open on Voice and audio against the
//   same room's frame with them closed (rounds interleaved, medians and
//   their ratio);
// - the frames an idle window draws in a minute with the settings open on
//   Notifications and untouched, against the same minute with them closed:
//   the loop sleeps until the earliest repaint the frames asked for, as the
//   shell's event loop does.
#include "settings_screen/settings_state.h"
#include "shell/app.h"

#include "app_bench_support.h"

#include <benchmark/benchmark.h>
#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace {

using namespace tolvenar;
using bench::median;
using Clock = std::chrono::steady_clock;
using settings_screen::SettingsSection;

constexpr int ROUNDS = 9;
constexpr int FRAMES_PER_ROUND = 600;

void BM_SettingsFrameAgainstRoomFrame(benchmark::State& state) {
    bench::HeadlessApp bench;
    bench.app->room_slot_for_testing() = shell::RoomSlotInRoom{std::make_unique<shell::RoomScreenState>()};
    auto round = [&](bool open) {
        if (open) bench.app->open_settings(SettingsSection::VoiceAndAudio);
        else bench.app->settings_state_for_testing().reset();
        return bench::mean_frame_us([&] { bench.frame(); }, FRAMES_PER_ROUND);
    };
    for (auto _ : state) {
        const auto [with, without] = bench::paired_rounds(ROUNDS, round);
        state.counters["settings_median_us"] = median(with);
        state.counters["room_median_us"] = median(without);
        state.counters["ratio"] = median(with) / median(without);
    }
    bench.app->settings_state_for_testing().reset();
}
BENCHMARK(BM_SettingsFrameAgainstRoomFrame)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_IdleMinuteWithSettingsOpen(benchmark::State& state) {
    bench::HeadlessApp bench;
    auto minute = [&](bool open) {
        if (open) bench.app->open_settings(SettingsSection::Notifications);
        else bench.app->settings_state_for_testing().reset();
        // The opening frames settle; then nothing is touched.
        for (int i = 0; i < 5; ++i) bench.frame();
        bench.context->take_due(Clock::now() + std::chrono::hours(24 * 365));
        bench.context->request_repaint();
        int frames = 0;
        const auto end = Clock::now() + std::chrono::seconds(60);
        while (Clock::now() < end) {
            const auto deadline = bench.context->next_deadline();
            if (!deadline || *deadline >= end) break;
            std::this_thread::sleep_until(*deadline);
            bench.context->take_due(Clock::now());
            bench.frame();
            ++frames;
        }
        return frames;
    };
    for (auto _ : state) {
        state.counters["frames_open"] = minute(true);
        state.counters["frames_closed"] = minute(false);
    }
    bench.app->settings_state_for_testing().reset();
}
BENCHMARK(BM_IdleMinuteWithSettingsOpen)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

