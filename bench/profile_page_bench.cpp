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
using Clock = std::chrono::steady_clock;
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
        for (int i = 0; i < 20; ++i) bench.frame();  // settles the layout
        const auto start = Clock::now();
        for (int i = 0; i < FRAMES_PER_ROUND; ++i) bench.frame();
        const std::chrono::duration<double, std::micro> spent = Clock::now() - start;
        bench.app->settings_state_for_testing().reset();
        return spent.count() / FRAMES_PER_ROUND;
    };
    for (auto _ : state) {
        std::vector<double> profile, voice;
        for (int r = 0; r < ROUNDS; ++r) {
            const bool profile_first = r % 2 == 0;
            const double first = round(profile_first);
            const double second = round(!profile_first);
            profile.push_back(profile_first ? first : second);
            voice.push_back(profile_first ? second : first);
        }
        state.counters["profile_median_us"] = median(profile);
        state.counters["voice_median_us"] = median(voice);
        state.counters["ratio"] = median(profile) / median(voice);
    }
}
BENCHMARK(BM_ProfilePageAgainstVoicePage)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
