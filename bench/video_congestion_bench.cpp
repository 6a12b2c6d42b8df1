// A shared screen's encoder thread while the other side of the call has
// stopped reading: its video channel stays full. Beside it the same source
// with a reader that takes and throws away every packet, so that the channel
// always has room: that is the work every picture cost under congestion when
// each one was encoded and then dropped. 1280 × 720 pictures with a moving
// region come at 30 a second, in real time, for three seconds.
#include <benchmark/benchmark.h>

#include <thread>

#include "net/member_channels.h"
#include "video/encoder_thread.h"
#include "video/pattern.h"

namespace {

using namespace tolvenar;
using namespace tolvenar::video;

constexpr std::uint32_t WIDTH = 1280, HEIGHT = 720;
constexpr auto PICTURE_SPACING = std::chrono::microseconds(33'333);

void BM_EncoderUnderCongestion(benchmark::State& state) {
    const bool full = state.range(0) == 1;
    auto shared = std::make_shared<VideoShared>();
    shared->watched.store(true);
    auto clock = real_thread_clock();
    SourceChannels channels = make_source_channels(shared, clock);
    auto [video_tx, video_rx] = task::make_channel<wire::PacketBytes>(net::CALL_VIDEO_CAPACITY);
    auto filler = std::make_shared<const std::vector<std::uint8_t>>(64, 0);
    if (full)
        while (video_tx.try_send(filler)) {
        }
    std::atomic<bool> reading{!full};
    std::thread reader([&] {
        while (reading.load()) {
            std::optional<wire::PacketBytes> packet;
            recv_blocking(video_rx, *clock, clock->now() + std::chrono::milliseconds(50), packet);
        }
    });

    EncoderParts parts{SoftwareEncoder::create(30, 2'500'000, EncoderUsage::Screen).release_value(),
                       std::move(channels.frames),
                       std::move(channels.buffers),
                       shared,
                       std::move(video_tx),
                       nullptr,
                       clock,
                       nullptr};
    auto encoder = start_video_encoder("video", std::move(parts), EncoderConfig{}).release_value();

    const std::vector<std::uint8_t> base = make_pattern_picture(WIDTH, HEIGHT);
    std::uint32_t step = 0;
    const auto started = std::chrono::steady_clock::now();
    auto next = started;
    for (auto _ : state) {
        CapturedFrame frame{channels.capture.take_buffer(), WIDTH, HEIGHT, PixelFormat::Bgra};
        frame.pixels.assign(base.begin(), base.end());
        const std::uint32_t x0 = (step * 16) % (WIDTH - 256);
        for (std::uint32_t y = HEIGHT / 2; y < HEIGHT / 2 + 144; ++y)
            for (std::uint32_t x = x0; x < x0 + 256; ++x)
                frame.pixels[(std::size_t{y} * WIDTH + x) * 4] = static_cast<std::uint8_t>(x + step);
        ++step;
        channels.capture.frames.try_send(frame);  // a busy encoder drops it, as a capture does
        next += PICTURE_SPACING;
        std::this_thread::sleep_until(next);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    shared->running.store(false);
    channels.capture = CaptureEnds{};
    encoder.join();
    reading.store(false);
    reader.join();

    state.counters["encodes_per_s"] = static_cast<double>(shared->frames_encoded.load()) / seconds;
    state.counters["encode_ms_per_s"] = static_cast<double>(shared->encode_micros.load()) / 1000.0 / seconds;
    state.counters["drops_per_s"] = static_cast<double>(shared->frames_dropped.load()) / seconds;
}
// 0: the channel always has room; 1: full, nobody reads it.
BENCHMARK(BM_EncoderUnderCongestion)
    ->ArgName("full")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(90)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
