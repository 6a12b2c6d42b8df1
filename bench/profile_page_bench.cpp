// The Profile page's cost, CPU only under the headless toolkit: a frame of
// the settings open on Profile, wearing a moving name style and with the
// pointer resting on a style of the chooser (the animated cell), against a
// frame of the settings open on Voice and audio (rounds interleaved,
// medians and their ratio).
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
using settings_screen::SettingsSection;

constexpr int ROUNDS = 9;
constexpr int FRAMES_PER_ROUND = 300;

void BM_ProfilePageAgainstVoicePage(benchmark::State& state) {
    bench::HeadlessApp bench;
    documents::Progress progress;
    progress.level = 1000;  // every level item unlocked
    bench.app->settings().levels = progress;
    bench.app->settings().decor.name_style = 1;
    auto round = [&](bool profile) {
        bench.app->open_settings(profile ? SettingsSection::Profile : SettingsSection::VoiceAndAudio);
        if (profile) bench.app->settings_state_for_testing()->profile.decor_tab = 3;
        // The pointer rests in the page's column, over the cards.
        ImGui::GetIO().MousePos = ImVec2(560, 420);
        const double us = bench::mean_frame_us([&] { bench.frame(); }, FRAMES_PER_ROUND);
        bench.app->settings_state_for_testing().reset();
        return us;
    };
    for (auto _ : state) {
        const auto [profile, voice] = bench::paired_rounds(ROUNDS, round);
        state.counters["profile_median_us"] = median(profile);
        state.counters["voice_median_us"] = median(voice);
        state.counters["ratio"] = median(profile) / median(voice);
    }
}
BENCHMARK(BM_ProfilePageAgainstVoicePage)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
