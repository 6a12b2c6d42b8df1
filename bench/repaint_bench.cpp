// Frames the widget gallery draws on its own private X server: with two
// animated pictures it should draw once per frame change (a ratio of 1.0),
// and with nothing moving it should draw nothing at all.
#include "netlab/x_server.h"
#include "widgets/widget_gallery.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <thread>

namespace {

using namespace tolvenar;

constexpr auto WARM_UP = std::chrono::seconds(1);
constexpr auto WINDOW = std::chrono::seconds(6);

// The clock thread writes only the two atomics. The plain counters belong to the frame callback
// and are read once the shell has returned. The gallery pointer must be set before the first
// frame, as after_frame follows it unchecked.
class FrameWatch : public gui::ShellObserver {
public:
    bool waits_for_font_builds() const override { return false; }
    widgets::testing::WidgetGallery* gallery = nullptr;
    std::atomic<bool> measuring{false}, stopping{false};
    std::uint64_t drawn = 0, changed = 0;

    bool after_frame(std::uint64_t, GLFWwindow*) override {
        if (stopping) return false;
        const auto& now = gallery->shown_frames;
        // Compares the whole list of shown frames, so two pictures that advance in the same drawn
        // frame count as one change.
        const bool differs = now != m_last;
        // Updated during the warm-up as well, so the first measured frame is compared with the one
        // drawn just before it.
        m_last = now;
        if (measuring) {
            ++drawn;
            if (differs) ++changed;
        }
        return true;
    }

private:
    std::vector<const widgets::AnimatedFrame*> m_last;
};

void run_gallery(benchmark::State& state, int animations) {
    auto server = netlab::XServer::start();
    if (!server) {
        state.SkipWithError(server.error().text.c_str());
        return;
    }
    ::setenv("DISPLAY", server->display().c_str(), 1);
    for (auto _ : state) {
        FrameWatch watch;
        widgets::testing::GalleryValues values;
        std::shared_ptr<gui::GuiContext> context;
        std::thread clock([&] {
            std::this_thread::sleep_for(WARM_UP);
            watch.measuring = true;
            std::this_thread::sleep_for(WINDOW);
            watch.measuring = false;
            watch.stopping = true;
            // An idle gallery may have no other reason to draw, and without a frame after_frame
            // would not run to see the stop flag.
            if (context) context->request_repaint();  // the frame that ends the loop is not counted
        });
        auto result = gui::run_gui_shell(gui::WindowOptions{}, [&](const gui::CreationContext& creation) {
            context = creation.context;
            widgets::testing::GalleryOptions options;
            options.still = false;
            options.only_static = true;
            options.animations = animations;
            auto gallery = std::make_unique<widgets::testing::WidgetGallery>(creation, options, values);
            watch.gallery = gallery.get();
            return gallery;
        }, &watch);
        // Joined before the error check, because the thread refers to locals of this pass and
        // destroying a joinable thread terminates the program. A shell that fails early still
        // waits out the full seven seconds.
        clock.join();
        if (result.is_error()) {
            state.SkipWithError(result.error().text.c_str());
            return;
        }
        state.counters["frames_drawn"] = static_cast<double>(watch.drawn);
        state.counters["frame_changes_shown"] = static_cast<double>(watch.changed);
        // Left out for the idle gallery, where no change is expected. 360 frames for 360 changes
        // would give 1.0.
        if (animations > 0)
            state.counters["frames_per_change"] =
                watch.changed ? static_cast<double>(watch.drawn) / static_cast<double>(watch.changed) : 0;
        state.counters["seconds"] = std::chrono::duration<double>(WINDOW).count();
    }
}

void BM_GalleryWithTwoAnimations(benchmark::State& state) { run_gallery(state, 2); }
void BM_IdleGallery(benchmark::State& state) { run_gallery(state, 0); }

BENCHMARK(BM_GalleryWithTwoAnimations)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_IdleGallery)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
