// Re-encoding picked animations: a 60-frame talking GIF and a 48-frame
// banner, with the peak heap of the re-encode, beside ImageMagick's convert
// re-encoding the same file to the same size in the same run (its peak is
// its resident set). Run with --benchmark_repetitions=5
// --benchmark_enable_random_interleaving=true and compare the medians.
#include "alloc_counter.h"

#include "pictures/gif.h"
#include "pictures/gif_test_support.h"

#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

// Draws each synthetic animation once per process and keeps it both in memory and as a temporary
// file, so the in-process encoder and the spawned convert work on identical bytes. Each benchmark
// fetches its source before its loop starts, which keeps the drawing of frames out of the timing.
// Both loops hold on to the largest peak over their iterations and publish it, with the output
// size, as counters once the loop is done.
extern char** environ;

namespace {

using namespace tolvenar;

// Moving colour bands over a gradient: what a short clip of a face or a
// game looks like to a palette, not flat colour.
std::vector<std::uint8_t> source_gif(int frames, int width, int height) {
    std::vector<pictures::testing::TestFrame> list;
    for (int f = 0; f < frames; ++f) {
        pictures::testing::TestFrame frame{0, 0, width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height), 4};
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                // From one frame to the next the sine moves 4 pixels left and the cosine 3 pixels
                // down, so consecutive frames differ across the picture.
                const double wave = std::sin((x + 4.0 * f) / 17.0) + std::cos((y - 3.0 * f) / 11.0);
                // The wave lies between -2 and 2, so it shifts the gradient by at most 80 either
                // way. Adding 512, a multiple of 256, keeps the sum positive without changing the
                // index: x 0 with wave -2 gives 432, which wraps to 176.
                frame.indices[static_cast<std::size_t>(y) * width + x] =
                    static_cast<std::uint8_t>((x * 255 / width + static_cast<int>(wave * 40) + 512) % 256);
            }
        list.push_back(std::move(frame));
    }
    return pictures::testing::make_gif(width, height, list);
}

struct Source {
    std::vector<std::uint8_t> bytes;
    std::filesystem::path file;
};

const Source& talking_source() {
    static const Source source = [] {
        Source s{source_gif(60, 240, 240), std::filesystem::temp_directory_path() / "tolvenar-bench-talking.gif"};
        // The temporary stream closes at the end of this statement, so the file is fully written
        // before convert can open it.
        std::ofstream(s.file, std::ios::binary).write(reinterpret_cast<const char*>(s.bytes.data()), static_cast<std::streamsize>(s.bytes.size()));
        return s;
    }();
    return source;
}

const Source& banner_source() {
    static const Source source = [] {
        Source s{source_gif(48, 800, 320), std::filesystem::temp_directory_path() / "tolvenar-bench-banner.gif"};
        std::ofstream(s.file, std::ios::binary).write(reinterpret_cast<const char*>(s.bytes.data()), static_cast<std::streamsize>(s.bytes.size()));
        return s;
    }();
    return source;
}

void ours(benchmark::State& state, const Source& source, const pictures::GifSpec& spec) {
    std::size_t out_bytes = 0, peak = 0;
    for (auto _ : state) {
        // Taken afresh in each iteration, just before the call, so the peak is measured against
        // what was already live then, the source bytes among it.
        const std::size_t base = bench::heap().live.load();
        bench::heap().reset_peak();
        auto out = pictures::reencode_gif(source.bytes, spec);
        peak = std::max(peak, bench::heap().peak_above(base));
        if (!out) {
            state.SkipWithError("not re-encoded");
            return;
        }
        out_bytes = out->size();
    }
    state.counters["out_kb"] = static_cast<double>(out_bytes) / 1024;
    state.counters["peak_heap_mb"] = static_cast<double>(peak) / (1 << 20);
}

// convert fitted to the same size: coalesced frames, centred crop, one
// pass of its own optimiser.
void theirs(benchmark::State& state, const Source& source, const pictures::GifSpec& spec) {
    const std::string size = std::to_string(spec.width) + "x" + std::to_string(spec.height);
    const std::string out = (std::filesystem::temp_directory_path() / "tolvenar-bench-convert.gif").string();
    // The ^ scales until the picture covers the box, and -extent then cuts the overhang evenly:
    // 800x320 into 100x100 becomes 250x100 and loses 75 columns on each side.
    std::vector<std::string> args = {"convert", source.file.string(), "-coalesce", "-resize", size + "^", "-gravity",
                                     "center", "-extent", size, "-layers", "optimize", out};
    std::vector<char*> argv;
    // The pointers lead into the strings of args, which must stay unchanged until the last spawn.
    // The null pointer after them ends the list.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    long peak_kb = 0;
    for (auto _ : state) {
        pid_t pid = 0;
        if (posix_spawnp(&pid, "convert", nullptr, nullptr, argv.data(), environ) != 0) {
            state.SkipWithError("convert not found");
            return;
        }
        int status = 0;
        rusage usage{};
        // Unlike getrusage over all children, wait4 gives the usage of this one child, and it
        // reaps it too. On Linux ru_maxrss is in kilobytes.
        wait4(pid, &status, 0, &usage);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("convert failed");
            return;
        }
        peak_kb = std::max(peak_kb, usage.ru_maxrss);
    }
    state.counters["out_kb"] = static_cast<double>(std::filesystem::file_size(out)) / 1024;
    state.counters["peak_rss_mb"] = static_cast<double>(peak_kb) / 1024;
}

void BM_ReencodeTalking(benchmark::State& state) { ours(state, talking_source(), pictures::TALKING_GIF); }
void BM_ConvertTalking(benchmark::State& state) { theirs(state, talking_source(), pictures::TALKING_GIF); }
void BM_ReencodeBanner(benchmark::State& state) { ours(state, banner_source(), pictures::BANNER_GIF); }
void BM_ConvertBanner(benchmark::State& state) { theirs(state, banner_source(), pictures::BANNER_GIF); }

BENCHMARK(BM_ReencodeTalking)->Unit(benchmark::kMillisecond)->MinTime(2);
// The work happens in a child process, whose CPU time the library does not count here, so wall
// time has to drive both the figure and the minimum run length.
BENCHMARK(BM_ConvertTalking)->Unit(benchmark::kMillisecond)->MinTime(2)->UseRealTime();
BENCHMARK(BM_ReencodeBanner)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_ConvertBanner)->Unit(benchmark::kMillisecond)->MinTime(2)->UseRealTime();

}  // namespace
