// What the painters cost every frame: allocations per call (the target for
// animated_frame_now is none) and time per call against a 16 ms frame.
#include "alloc_counter.h"

#include "avatar/card_colors.h"
#include "gui/gui_context.h"
#include "widgets/animated_image.h"

#include <benchmark/benchmark.h>

namespace {

using namespace tolvenar;

constexpr double FRAME_NS = 16e6;

// The floor of 1 avoids a division by zero when no iteration ran. A call of 8,000 ns gives a share
// of 8,000 / 16,000,000 = 0.0005.
void report(benchmark::State& state, std::size_t allocations, double ns_per_call) {
    state.counters["allocs_per_call"] =
        static_cast<double>(allocations) / static_cast<double>(std::max<std::int64_t>(state.iterations(), 1));
    state.counters["share_of_16ms_frame"] = ns_per_call / FRAME_NS;
}

void BM_AnimatedFrameNow(benchmark::State& state) {
    // The library may call this function several times while it looks for an iteration count; the
    // static initialiser sets the context on the first call alone.
    static const bool context = [] {
        gui::set_gui_context(std::make_shared<gui::GuiContext>([] {}));
        return true;
    }();
    (void)context;
    widgets::AnimatedImage image;
    // Delays of unequal length, 1,120 ms in sum, are added to the total together with their frames
    // so that the two agree.
    for (std::uint32_t delay : {100u, 50u, 850u, 40u, 40u, 40u}) {
        image.frames.push_back({gui::Texture{}, delay});
        image.total_ms += delay;
    }
    std::size_t allocations = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        // Reading the counter right around the call leaves out allocations made elsewhere in the
        // loop. The time below covers the whole loop, these reads included.
        const std::size_t before = bench::heap().allocations.load();
        benchmark::DoNotOptimize(widgets::animated_frame_now(image));
        allocations += bench::heap().allocations.load() - before;
    }
    const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    report(state, allocations, ns / static_cast<double>(std::max<std::int64_t>(state.iterations(), 1)));
}
BENCHMARK(BM_AnimatedFrameNow);

void BM_CardColorsOfABanner(benchmark::State& state) {
    std::vector<std::uint8_t> banner(600 * 240 * 4);
    for (std::size_t i = 0; i < banner.size(); i += 4) {
        // i / 4 is the pixel number, so red climbs along a row: column 300 gives 127, column 599
        // gives 254. Green is the row number, as a row takes 2,400 bytes; with 240 rows it never
        // wraps.
        banner[i] = static_cast<std::uint8_t>(i / 4 % 600 * 255 / 600);
        banner[i + 1] = static_cast<std::uint8_t>(i / 2400 % 256);
        banner[i + 2] = 140;
        banner[i + 3] = 255;
    }
    std::size_t allocations = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        const std::size_t before = bench::heap().allocations.load();
        benchmark::DoNotOptimize(avatar::card_colors(0, std::span<const std::uint8_t>(banner)));
        allocations += bench::heap().allocations.load() - before;
    }
    const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    report(state, allocations, ns / static_cast<double>(std::max<std::int64_t>(state.iterations(), 1)));
}
BENCHMARK(BM_CardColorsOfABanner)->Unit(benchmark::kMicrosecond);

}  // namespace
