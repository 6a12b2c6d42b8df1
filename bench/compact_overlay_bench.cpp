// The compact call window's frame: painting seven talkers with pictures at
// the largest size, against handing that same canvas to the X server once
// (a private Xvfb). The paint should cost no more than the upload.
#include "desktop/compact_overlay.h"
#include "desktop/overlay_window.h"
#include "netlab/x_server.h"

#include <benchmark/benchmark.h>

namespace {

using namespace tolvenar;

// The people are appended to the caller's list and only the content is returned; painting needs
// both, so the list should start empty.
desktop::CompactContent seven_talkers(std::vector<desktop::CompactPerson>& people) {
    desktop::CompactContent content;
    content.size = 1.6f;
    content.opacity = 0.85f;
    content.more_text = "and 1 more";
    for (int i = 0; i < 7; ++i) {
        auto picture = std::make_shared<std::vector<std::uint8_t>>(desktop::COMPACT_PICTURE_BYTES);
        // The bytes wrap at 256 and are shifted by the person's number: for person 0, byte 1 is 7
        // and byte 37 is 259 - 256 = 3. No two people share the same picture.
        for (std::size_t b = 0; b < picture->size(); ++b) (*picture)[b] = static_cast<std::uint8_t>(b * 7 + i);
        people.push_back({"Talker number " + std::to_string(i), static_cast<std::uint16_t>(i), std::move(picture)});
    }
    return content;
}

void BM_CompactPaintSevenWithPictures(benchmark::State& state) {
    std::vector<desktop::CompactPerson> people;
    const desktop::CompactContent content = seven_talkers(people);
    // One renderer serves all the paints, so creating it is not part of the measured frame.
    desktop::TextMaskRenderer renderer;
    int pixels = 0;
    for (auto _ : state) {
        desktop::CompactPaint paint = desktop::paint_compact(content, people, {0, 0, 1920, 1080}, renderer, 3);
        pixels = paint.canvas.width * paint.canvas.height;
        benchmark::DoNotOptimize(paint.canvas.pixels.data());
    }
    state.counters["canvas_pixels"] = pixels;
}
BENCHMARK(BM_CompactPaintSevenWithPictures)->Unit(benchmark::kMicrosecond);

void BM_CompactUploadOfTheSameCanvas(benchmark::State& state) {
    // The server is declared before the window, so it outlives it when the function ends. If
    // either cannot be had, the run is reported as skipped.
    auto server = netlab::XServer::start();
    if (!server) return state.SkipWithError(server.error().text.c_str());
    auto window = desktop::OverlayWindow::open("TolvenarCompacto", "bench", server->display().c_str());
    if (!window) return state.SkipWithError("no window");
    std::vector<desktop::CompactPerson> people;
    const desktop::CompactContent content = seven_talkers(people);
    desktop::TextMaskRenderer renderer;
    // Painted once before the loop, with the same arguments as the paint benchmark, so only the
    // handing over is timed.
    const desktop::CompactPaint paint = desktop::paint_compact(content, people, {0, 0, 1920, 1080}, renderer, 3);
    for (auto _ : state) {
        window->present(paint.canvas, paint.x, paint.y, paint.alpha);
        benchmark::DoNotOptimize(window.get());
    }
    // The last upload reached the server.
    window->pointer();
}
BENCHMARK(BM_CompactUploadOfTheSameCanvas)->Unit(benchmark::kMicrosecond);

}  // namespace
