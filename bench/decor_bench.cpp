// What decorations cost: each frame at 96 px through the draw-list painter,
// still (t = 2.6) and moving, against one filled circle of the same size;
// and a frame of 50 decorated rows (frame, plate, styled name) against the
// same rows plain, with the allocations an idle decorated frame makes
// (the target is none beyond the draw list's own buffers).
#include "alloc_counter.h"

#include "decor/painters.h"
#include "decor/unlocks.h"
#include "gui/fonts.h"
#include "theme/draw_list_painter.h"

#include <benchmark/benchmark.h>
#include <imgui.h>

#include <chrono>

namespace {

using namespace tolvenar;

constexpr std::pair<gui::Rgba, gui::Rgba> COLORS{gui::Rgba{0x3D, 0xD6, 0x8C, 255}, gui::Rgba{0x80, 0x40, 0xC0, 255}};

// One toolkit context with the program's fonts, made once.
ImDrawList& draw_list() {
    // The frame begun here is never ended, which keeps the foreground list usable for the whole
    // process. Everything that draws in these benchmarks goes through this one list.
    static ImDrawList* list = [] {
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(1920, 1080);
        gui::install_fonts(io);
        io.Fonts->Build();
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        ImGui::NewFrame();
        return ImGui::GetForegroundDrawList();
    }();
    return *list;
}

// The reset empties the list but keeps the memory of its buffers, so repeated frames of the same
// size need not grow them again. It also clears the clip and texture stacks, which is why both are
// pushed anew before anything is drawn.
void fresh(ImDrawList& list) {
    list._ResetForNewFrame();
    list.PushClipRectFullScreen();
    list.PushTextureID(ImGui::GetIO().Fonts->TexID);
}

// The yardstick for the ratios, measured on the first call and remembered. Its rounds include the
// same list reset as the frame benchmark, so both sides of the ratio carry that cost. The radius
// of 48 gives the 96 px circle.
double circle_ns() {
    static const double ns = [] {
        ImDrawList& list = draw_list();
        theme::DrawListPainter painter(&list);
        constexpr int ROUNDS = 20000;
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < ROUNDS; ++i) {
            fresh(list);
            painter.disc(ImVec2(100, 100), 48, COLORS.first);
        }
        return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() / ROUNDS;
    }();
    return ns;
}

void BM_OneCircle(benchmark::State& state) {
    ImDrawList& list = draw_list();
    theme::DrawListPainter painter(&list);
    for (auto _ : state) {
        fresh(list);
        painter.disc(ImVec2(100, 100), 48, COLORS.first);
        benchmark::DoNotOptimize(list.VtxBuffer.Size);
    }
}
BENCHMARK(BM_OneCircle);

// Arg 0: the frame id; arg 1: 1 while it moves.
void BM_Frame(benchmark::State& state) {
    ImDrawList& list = draw_list();
    theme::DrawListPainter painter(&list);
    const auto kind = static_cast<std::uint8_t>(state.range(0));
    const bool moving = state.range(1) != 0;
    float t = 2.6f;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        fresh(list);
        // A moving frame is painted at 2.633, 2.666 and so on, while a still one stays at 2.6.
        if (moving) t += 0.033f;
        decor::paint_avatar_frame(painter, kind, 100, 100, 48, COLORS, t);
        benchmark::DoNotOptimize(list.VtxBuffer.Size);
    }
    // The elapsed time is taken before circle_ns is called: its first call runs 20000 circles,
    // which would otherwise be counted as part of this frame. A frame of 9600 ns against a circle
    // of 4800 gives a ratio of 2.
    const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() /
                      static_cast<double>(std::max<std::int64_t>(state.iterations(), 1));
    state.counters["ratio_to_circle"] = ns / circle_ns();
}
// The ids come from the catalogue, so a frame added there is measured without a change here, once
// still and once moving.
void frame_args(benchmark::internal::Benchmark* bench) {
    for (const std::uint8_t kind : decor::decor_item_ids(decor::DecorCategory::Frame))
        for (const int moving : {0, 1}) bench->Args({kind, moving});
}
BENCHMARK(BM_Frame)->Apply(frame_args);

// Arg: 1 for decorated rows, 0 for plain ones.
void BM_FiftyRows(benchmark::State& state) {
    ImDrawList& list = draw_list();
    theme::DrawListPainter painter(&list);
    const bool decorated = state.range(0) != 0;
    const gui::TextFont font{gui::Family::Medium, 14};
    const gui::Rgba surface{30, 32, 36, 255}, text{230, 230, 230, 255};
    std::size_t allocations = 0;
    for (auto _ : state) {
        fresh(list);
        // Read after the list reset and again after the last row, so the difference covers the
        // drawing of the rows alone.
        const std::size_t before = bench::heap().allocations.load();
        for (int row = 0; row < 50; ++row) {
            const float y = 10 + 48.f * static_cast<float>(row);
            // Frame ids run from 1 to 32 and then start over, plates after 19, styles after 15 and
            // fonts after 7. As 32 and 19 share no factor, no two of the 50 rows have the same
            // frame and plate together.
            const std::uint8_t frame = static_cast<std::uint8_t>(1 + row % 32);
            if (decorated)
                decor::paint_name_plate(painter, static_cast<std::uint8_t>(1 + row % 19), ImVec2(10, y), ImVec2(330, y + 44),
                                        surface, COLORS, 2.6f);
            // The disc belongs to both kinds of row. Later shapes cover earlier ones, so the plate
            // has to come before it and the frame, 3 px wider in radius, after it.
            painter.disc(ImVec2(35, y + 22), 16, COLORS.second);
            if (decorated) {
                decor::paint_avatar_frame(painter, frame, 35, y + 22, 19, COLORS, 2.6f);
                decor::paint_styled_name(painter, ImVec2(64, y + 13), "Somebody Decorated", 14, font, text,
                                         decor::NameLook{COLORS.first, COLORS.second,
                                                         static_cast<std::uint8_t>(1 + row % 15),
                                                         static_cast<std::uint8_t>(row % 7)},
                                         2.6f, 200);
            } else {
                painter.text(ImVec2(64, y + 13), font, "Somebody Decorated", text, 200);
            }
        }
        allocations += bench::heap().allocations.load() - before;
        benchmark::DoNotOptimize(list.VtxBuffer.Size);
    }
    // The list is reset at the start of an iteration, not at its end, so these are the sizes of
    // the last frame. The allocations are an average over all iterations, with any early buffer
    // growth spread among them.
    state.counters["vertices"] = static_cast<double>(list.VtxBuffer.Size);
    state.counters["indices"] = static_cast<double>(list.IdxBuffer.Size);
    state.counters["allocs_per_frame"] =
        static_cast<double>(allocations) / static_cast<double>(std::max<std::int64_t>(state.iterations(), 1));
}
BENCHMARK(BM_FiftyRows)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
