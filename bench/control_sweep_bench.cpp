// A pointer sweep over a controlled screen: the ControlInput messages a
// second the controlling side sends for a mouse reporting at 125, 500 and
// 1000 Hz, drawn at 60 frames a second, and how many of them the host's
// control-input bucket (480 burst, 240 a second) turns away. Every move
// to a new position goes out, as it happened.
#include "room/token_bucket.h"
#include "room_screen/control_input.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <optional>
#include <vector>

namespace {

using namespace tolvenar;

constexpr double SWEEP_SECONDS = 4;
constexpr double FRAME_RATE = 60;
constexpr float PICTURE_WIDTH = 1280, PICTURE_HEIGHT = 720;

void BM_PointerSweep(benchmark::State& bench) {
    const double report_rate = static_cast<double>(bench.range(0));
    double messages = 0, refused = 0;
    for (auto _ : bench) {
        room_screen::ControlSurface surface{room_screen::PictureRect{0, 0, PICTURE_WIDTH, PICTURE_HEIGHT},
                                     [](float, float) { return true; }, true, true, {}};
        std::optional<std::pair<std::uint16_t, std::uint16_t>> last_pointer;
        room_screen::SentModifiers sent;
        const task::SteadyTime start{};
        room::MemberBuckets buckets(start);
        const auto reports = static_cast<long>(report_rate * SWEEP_SECONDS);
        const auto frames = static_cast<long>(FRAME_RATE * SWEEP_SECONDS);
        long report = 0;
        std::vector<gui::InputEvent> events;
        for (long frame = 0; frame < frames; ++frame) {
            // The reports that arrived before this frame, back and forth across the picture.
            events.clear();
            const double frame_end = (frame + 1) / FRAME_RATE;
            for (; report < reports && report / report_rate < frame_end; ++report) {
                const double t = report / report_rate;
                const double phase = std::fmod(t, 1.0);
                const float x = static_cast<float>((phase < 0.5 ? phase * 2 : 2 - phase * 2) * PICTURE_WIDTH);
                events.push_back(gui::PointerMoveEvent{x, static_cast<float>(t / SWEEP_SECONDS) * PICTURE_HEIGHT});
            }
            room_screen::ControlFrame out = room_screen::control_frame_inputs(events, surface, last_pointer, sent);
            const auto at = start + std::chrono::duration_cast<task::SteadyTime::duration>(
                                        std::chrono::duration<double>(frame_end));
            for (std::size_t i = 0; i < out.inputs.size(); ++i) {
                messages += 1;
                if (!buckets.take(room::Bucket::ControlInputs, at)) refused += 1;
            }
            benchmark::DoNotOptimize(out.inputs.data());
        }
    }
    const double runs = static_cast<double>(bench.iterations());
    bench.counters["messages_per_s"] = messages / runs / SWEEP_SECONDS;
    bench.counters["refused_per_s"] = refused / runs / SWEEP_SECONDS;
    bench.counters["bucket_rate_per_s"] = 240;
}
BENCHMARK(BM_PointerSweep)
    ->ArgsProduct({{125, 500, 1000}})
    ->ArgNames({"report_hz"})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
