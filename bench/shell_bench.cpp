// The interface pass on the home branch, CPU only (no GL drawing), and the
// frames an idle window draws beyond its scheduled wake-ups (needs DISPLAY).
#include "desktop/tray.h"
#include "gui/gui_shell.h"
#include "shell/app.h"

#include "app_bench_support.h"

#include <benchmark/benchmark.h>
#include <imgui.h>

#include <cstdlib>
#include <thread>

namespace {

using namespace tolvenar;
using bench::answer_at_once;

void BM_HomeInterfacePass(benchmark::State& state) {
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
        std::this_thread::sleep_for(shell::LOADING_MINIMUM + std::chrono::milliseconds(50));
        const std::vector<gui::InputEvent> events;
        auto frame = [&] {
            ImGui::NewFrame();
            gui::GuiFrame f{*context, nullptr, false, true, 0, events, {}, {}, {}};
            app.frame_logic(f);
            app.frame_ui(f);
            ImGui::Render();
        };
        frame();  // leaves the start-up state
        for (auto _ : state) frame();
    }
    ImGui::DestroyContext();
}
BENCHMARK(BM_HomeInterfacePass)->Unit(benchmark::kMicrosecond);

// Counts the frames drawn while nothing happens for TOLVENAR_IDLE_SECONDS
// (60 by default) after the home screen appeared.
class IdleWatch : public gui::ShellObserver {
public:
    bool waits_for_font_builds() const override { return false; }
    shell::App* app = nullptr;
    std::uint64_t home_frames = 0;
    bool after_frame(std::uint64_t, GLFWwindow*) override {
        if (std::holds_alternative<shell::RoomSlotNone>(app->room())) ++home_frames;
        return true;
    }
};

void BM_IdleWindowFrames(benchmark::State& state) {
    if (!std::getenv("DISPLAY")) {
        state.SkipWithError("needs an X server");
        return;
    }
    const char* env = std::getenv("TOLVENAR_IDLE_SECONDS");
    const int seconds = env ? std::atoi(env) : 60;
    for (auto _ : state) {
        IdleWatch watch;
        std::uint64_t at_home = 0;
        std::thread quitter([&] {
            // Start-up (fonts, identity, loading screen) is over by then.
            std::this_thread::sleep_for(std::chrono::seconds(5));
            at_home = watch.home_frames;
            std::this_thread::sleep_for(std::chrono::seconds(seconds));
            desktop::push_tray_action({desktop::TrayAction::Kind::Quit, {}});
        });
        auto result = gui::run_gui_shell(gui::WindowOptions{}, [&](const gui::CreationContext& context) {
            shell::AppOptions options;
            options.start_update = answer_at_once;
            auto app = std::make_unique<shell::App>(context, options);
            watch.app = app.get();
            return app;
        }, &watch);
        quitter.join();
        // The quit itself takes one frame.
        state.counters["idle_frames"] = static_cast<double>(watch.home_frames - at_home - 1);
        state.counters["seconds"] = seconds;
    }
}
BENCHMARK(BM_IdleWindowFrames)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
