// Set-up shared by the benchmarks that run the application object: a home
// folder of their own, a start-up check that answers at once, and an App
// drawn headless past its start-up.
#pragma once

#include "shell/app.h"
#include "shell/standins.h"

#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tolvenar::bench {

// The program makes its identity and settings at start: never in the real
// data folder of whoever runs the benchmark. Each benchmark program is one
// unit, which sets it up before main.
[[maybe_unused]] static const bool g_private_home = [] {
    std::string pattern = "/tmp/tolvenar-bench-XXXXXX";
    if (!::mkdtemp(pattern.data())) return false;
    ::setenv("HOME", pattern.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (pattern + "/.config").c_str(), 1);
    return true;
}();

inline bool answer_at_once(std::shared_ptr<shell::UpdateOutcomeChannel> channel,
                           std::shared_ptr<shell::UpdateStatusText>) {
    std::lock_guard lock(channel->mutex);
    channel->outcome = shell::UpdateOutcome{};
    return true;
}

// The middle of the values; of the two middle ones, their mean.
inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// An App named "Ana" in a toolkit context of its own at 1180 x 760, past the
// start-up state; frame() runs both passes.
struct HeadlessApp {
    HeadlessApp() {
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(1180, 760);
        io.DeltaTime = 1.f / 60.f;
        shell::AppOptions options;
        options.start_update = answer_at_once;
        app = std::make_unique<shell::App>(gui::CreationContext{context, nullptr}, options);
        app->settings().name = "Ana";
        std::this_thread::sleep_for(shell::LOADING_MINIMUM + std::chrono::milliseconds(50));
        frame();  // leaves the start-up state
    }
    ~HeadlessApp() {
        app.reset();
        ImGui::DestroyContext();
    }
    HeadlessApp(const HeadlessApp&) = delete;
    HeadlessApp& operator=(const HeadlessApp&) = delete;
    void frame() {
        ImGui::NewFrame();
        gui::GuiFrame f{*context, nullptr, false, true, 0, events, {}, {}, {}};
        app->frame_logic(f);
        app->frame_ui(f);
        ImGui::Render();
    }
    std::shared_ptr<gui::GuiContext> context = std::make_shared<gui::GuiContext>([] {});
    const std::vector<gui::InputEvent> events;
    std::unique_ptr<shell::App> app;
};

}  // namespace tolvenar::bench
