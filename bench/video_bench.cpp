// The cost of a shared screen's picture on one core: the BT.709 converter
// next to libyuv's BT.601 one on the same 1080p frame, OpenH264 encoding
// screen content at 1080p, and the whole 2560 × 1440 → 1080p step (scale,
// convert, encode) at the 30 and 60 frames-per-second presets, whose frame
// budgets are 33.3 ms and 16.7 ms.
#include <benchmark/benchmark.h>
#include <libyuv.h>

#include <random>

#include "video/h264_encoder.h"
#include "video/i420.h"
#include "video/pattern.h"
#include "video/share.h"

namespace {

using namespace tolvenar;
using namespace tolvenar::video;

// A desktop-like picture: the coloured blocks of the test pattern, a light
// panel of text (lines of 8 × 16 character cells, each one of a few glyph
// shapes), and a region that moves from frame to frame.
struct ScreenContent {
    std::uint32_t width, height;
    std::vector<std::uint8_t> base;
    std::vector<std::uint8_t> frame;
    std::uint32_t step = 0;

    ScreenContent(std::uint32_t w, std::uint32_t h) : width(w), height(h), base(make_pattern_picture(w, h)) {
        static constexpr std::uint8_t GLYPHS[6][8] = {
            {0x18, 0x24, 0x42, 0x7E, 0x42, 0x42, 0x42, 0x00}, {0x7C, 0x42, 0x7C, 0x42, 0x42, 0x7C, 0x00, 0x00},
            {0x3C, 0x42, 0x40, 0x40, 0x42, 0x3C, 0x00, 0x00}, {0x00, 0x3C, 0x02, 0x3E, 0x42, 0x3E, 0x00, 0x00},
            {0x40, 0x40, 0x7C, 0x42, 0x42, 0x7C, 0x00, 0x00}, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}};
        std::mt19937 random(5);
        for (std::uint32_t line = h / 4; line + 16 <= h * 3 / 4; line += 16)
            for (std::uint32_t cell = w / 8; cell + 8 <= w / 2; cell += 8) {
                const auto& glyph = GLYPHS[random() % 6];
                for (std::uint32_t y = 0; y < 16; ++y)
                    for (std::uint32_t x = 0; x < 8; ++x) {
                        std::uint8_t* p = &base[(std::size_t{line + y} * w + cell + x) * 4];
                        const bool ink = y >= 4 && y < 12 && (glyph[y - 4] >> (7 - x)) & 1;
                        p[0] = p[1] = p[2] = ink ? 30 : 240;
                    }
            }
        frame = base;
    }
    // The next capture: a 256 × 144 window moved a little.
    const std::vector<std::uint8_t>& next() {
        frame = base;
        const std::uint32_t x0 = (step * 16) % (width - 256), y0 = height / 2;
        for (std::uint32_t y = y0; y < y0 + 144; ++y)
            for (std::uint32_t x = x0; x < x0 + 256; ++x) {
                std::uint8_t* p = &frame[(std::size_t{y} * width + x) * 4];
                p[0] = static_cast<std::uint8_t>(x + step);
                p[1] = static_cast<std::uint8_t>(y);
                p[2] = 128;
            }
        ++step;
        return frame;
    }
};

void BM_ConvertBt709_1080p(benchmark::State& state) {
    ScreenContent screen(1920, 1080);
    I420Frame planes;
    size_i420_buffers(planes, 1920, 1080);
    for (auto _ : state) {
        convert_to_i420(screen.frame.data(), 1920 * 4, 1920, 1080, PixelFormat::Bgra, planes.y.data(), planes.u.data(),
                        planes.v.data());
        benchmark::DoNotOptimize(planes.y.data());
    }
}
BENCHMARK(BM_ConvertBt709_1080p)->Unit(benchmark::kMillisecond);

void BM_LibyuvARGBToI420_1080p(benchmark::State& state) {
    ScreenContent screen(1920, 1080);
    I420Frame planes;
    size_i420_buffers(planes, 1920, 1080);
    for (auto _ : state) {
        libyuv::ARGBToI420(screen.frame.data(), 1920 * 4, planes.y.data(), 1920, planes.u.data(), 960, planes.v.data(),
                           960, 1920, 1080);
        benchmark::DoNotOptimize(planes.y.data());
    }
}
BENCHMARK(BM_LibyuvARGBToI420_1080p)->Unit(benchmark::kMillisecond);

void BM_EncodeScreen1080p(benchmark::State& state) {
    ScreenContent screen(1920, 1080);
    auto encoder = SoftwareEncoder::create(30, 4'500'000, EncoderUsage::Screen).release_value();
    I420Frame planes;
    std::size_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        (void)scale_to_i420(planes, screen.next(), 1920, 1080, 1920, 1080, PixelFormat::Bgra);
        state.ResumeTiming();
        auto kind = encoder.encode(planes, 4'500'000, 30);
        if (kind) bytes += encoder.output().size();
    }
    state.counters["bytes_per_frame"] = static_cast<double>(bytes) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_EncodeScreen1080p)->Unit(benchmark::kMillisecond);

// The part of the step below before the encoder: scaling and conversion.
void BM_ScaleConvert1440pTo1080p(benchmark::State& state) {
    ScreenContent screen(2560, 1440);
    I420Frame planes;
    for (auto _ : state) {
        (void)scale_to_i420(planes, screen.frame, 2560, 1440, 1920, 1080, PixelFormat::Bgra);
        benchmark::DoNotOptimize(planes.y.data());
    }
}
BENCHMARK(BM_ScaleConvert1440pTo1080p)->Unit(benchmark::kMillisecond);

// One shared picture of a 2560 × 1440 screen as the encoder thread handles it.
void BM_ShareStep1440pTo1080p(benchmark::State& state) {
    const ShareQuality& preset = SHARE_QUALITIES[static_cast<std::size_t>(state.range(0))];
    ScreenContent screen(2560, 1440);
    auto encoder = SoftwareEncoder::create(preset.frame_rate, preset.bit_rate,
                                           state.range(0) == FAST_QUALITY ? EncoderUsage::Camera : EncoderUsage::Screen)
                       .release_value();
    I420Frame planes;
    for (auto _ : state) {
        state.PauseTiming();
        const auto& captured = screen.next();
        state.ResumeTiming();
        (void)scale_to_i420(planes, captured, 2560, 1440, preset.max_width, preset.max_height, PixelFormat::Bgra);
        auto kind = encoder.encode(planes, preset.bit_rate, preset.frame_rate);
        benchmark::DoNotOptimize(kind);
    }
    state.counters["frame_budget_ms"] = 1000.0 / preset.frame_rate;
    state.SetLabel(preset.label);
}
BENCHMARK(BM_ShareStep1440pTo1080p)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);

}  // namespace
