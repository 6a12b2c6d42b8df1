// The room screen's frame under software GL in a real window (needs
// DISPLAY): the host alone in the empty room, and 16 or 64 members with
// four watched 1080p screens, next to shell_bench's home interface pass.
// Each row draws frames back to back and reports the mean frame time.
#include "gui/gui_shell.h"
#include "shell/app.h"

#include "app_bench_support.h"

#include <benchmark/benchmark.h>
#include <imgui.h>

#include <chrono>
#include <cstdlib>

namespace {

using namespace tolvenar;

gui::Picture screen_picture(std::uint8_t shade) {
    gui::Picture p{1920, 1080, std::vector<std::uint8_t>(1920u * 1080u * 4u, shade)};
    for (std::size_t i = 3; i < p.rgba.size(); i += 4) p.rgba[i] = 255;
    return p;
}

class FrameTimer : public gui::ShellObserver {
public:
    bool waits_for_font_builds() const override { return false; }
    shell::App* app = nullptr;
    std::shared_ptr<gui::GuiContext> context;
    int members = 0, screens = 0;
    static constexpr int WARM = 20, MEASURED = 300;
    double seconds = 0;
    bool after_frame(std::uint64_t, GLFWwindow*) override {
        context->request_repaint_after(std::chrono::nanoseconds(0));
        if (!m_entered) {
            if (!std::holds_alternative<shell::RoomSlotNone>(app->room())) return true;
            auto room = bench::bench_room(context, members, screens);
            for (std::uint16_t slot : room->watched_screens)
                room->screen_textures.emplace(slot, gui::Texture::named("transmision-" + std::to_string(slot),
                                                                        screen_picture(static_cast<std::uint8_t>(slot * 30))));
            app->room_slot_for_testing() = shell::RoomSlotInRoom{std::move(room)};
            m_entered = true;
            return true;
        }
        ++m_frames;
        if (m_frames == WARM) m_start = std::chrono::steady_clock::now();
        if (m_frames == WARM + MEASURED) {
            seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
            return false;
        }
        return true;
    }

private:
    bool m_entered = false;
    int m_frames = 0;
    std::chrono::steady_clock::time_point m_start;
};

void BM_StageFrame(benchmark::State& state) {
    if (!std::getenv("DISPLAY")) {
        state.SkipWithError("needs an X server");
        return;
    }
    for (auto _ : state) {
        FrameTimer timer;
        timer.members = static_cast<int>(state.range(0));
        timer.screens = static_cast<int>(state.range(1));
        auto result = gui::run_gui_shell(gui::WindowOptions{}, [&](const gui::CreationContext& creation) {
            shell::AppOptions options;
            options.start_update = bench::answer_at_once;
            auto app = std::make_unique<shell::App>(creation, options);
            timer.app = app.get();
            timer.context = creation.context;
            return app;
        }, &timer);
        if (result.is_error()) {
            state.SkipWithError(result.error().text.c_str());
            return;
        }
        state.SetIterationTime(timer.seconds / FrameTimer::MEASURED);
        state.counters["frame_ms"] = timer.seconds / FrameTimer::MEASURED * 1000;
    }
}
// The host alone (the empty room), then 16 and 64 members with four watched screens.
BENCHMARK(BM_StageFrame)->Args({1, 0})->Args({16, 4})->Args({64, 4})->Iterations(1)->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
