// The cost of a shared screen's picture on one core: the BT.709 converter
// next to libyuv's BT.601 one on the same 1080p frame, OpenH264 encoding
// screen content at 1080p, and the whole 2560 × 1440 → 1080p step (scale,
// convert, encode) at the 30 and 60 frames-per-second presets, whose frame
// budgets are 33.3 ms and 16.7 ms. The screen encode is also measured next
// to x264's fastest real-time settings on the same frames (through ffmpeg,
// skipped when it is not installed), with the quality of both at the rate.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <libyuv.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>

#include "video/annexb.h"
#include "video/h264_decoder.h"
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

// The part of the step below before the encoder: scaling and conversion,
// alone (0) and split with the encoder thread's helper (1).
void BM_ScaleConvert1440pTo1080p(benchmark::State& state) {
    ScreenContent screen(2560, 1440);
    I420Frame planes;
    auto helper = state.range(0) ? ConvertHelper::start() : nullptr;
    for (auto _ : state) {
        (void)scale_to_i420(planes, screen.frame, 2560, 1440, 1920, 1080, PixelFormat::Bgra, helper.get());
        benchmark::DoNotOptimize(planes.y.data());
    }
}
BENCHMARK(BM_ScaleConvert1440pTo1080p)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// One shared picture of a 2560 × 1440 screen as the encoder thread handles
// it, with its conversion helper.
void BM_ShareStep1440pTo1080p(benchmark::State& state) {
    const ShareQuality& preset = SHARE_QUALITIES[static_cast<std::size_t>(state.range(0))];
    ScreenContent screen(2560, 1440);
    auto encoder = SoftwareEncoder::create(preset.frame_rate, preset.bit_rate,
                                           state.range(0) == FAST_QUALITY ? EncoderUsage::Camera : EncoderUsage::Screen)
                       .release_value();
    I420Frame planes;
    auto helper = ConvertHelper::start();
    for (auto _ : state) {
        state.PauseTiming();
        const auto& captured = screen.next();
        state.ResumeTiming();
        (void)scale_to_i420(planes, captured, 2560, 1440, preset.max_width, preset.max_height, PixelFormat::Bgra,
                            helper.get());
        auto kind = encoder.encode(planes, preset.bit_rate, preset.frame_rate);
        benchmark::DoNotOptimize(kind);
    }
    state.counters["frame_budget_ms"] = 1000.0 / preset.frame_rate;
    state.SetLabel(preset.label);
}
BENCHMARK(BM_ShareStep1440pTo1080p)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// --- OpenH264 against x264 on the same frames -------------------------------

constexpr int ANCHOR_FRAMES = 150;  // five seconds at 30 frames a second
constexpr int ANCHOR_ROUNDS = 5;
constexpr std::uint32_t ANCHOR_RATE = 4'500'000;

double thread_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The frames both encoders get, in the same order every time.
class AnchorFrames {
public:
    AnchorFrames() : m_screen(1920, 1080) {}
    const I420Frame& next() {
        (void)scale_to_i420(m_planes, m_screen.next(), 1920, 1080, 1920, 1080, PixelFormat::Bgra);
        return m_planes;
    }

private:
    ScreenContent m_screen;
    I420Frame m_planes;
};

// Squared error summed over the three planes of the source and a decoded
// picture, and the sample count, for one PSNR over a whole run.
struct ErrorSum {
    double y = 0, all = 0;
    double y_samples = 0, all_samples = 0;
    void add(const I420Frame& source, const DecodedPicture& picture) {
        auto plane = [&](const std::uint8_t* src, std::uint32_t w, std::uint32_t h, const std::uint8_t* got,
                         int stride) {
            double sum = 0;
            for (std::uint32_t r = 0; r < h; ++r)
                for (std::uint32_t c = 0; c < w; ++c) {
                    const double d = static_cast<double>(src[std::size_t{r} * w + c]) - got[std::size_t(r) * stride + c];
                    sum += d * d;
                }
            return sum;
        };
        const std::uint32_t w = source.width, h = source.height;
        const double ey = plane(source.y.data(), w, h, picture.y, picture.y_stride);
        const double eu = plane(source.u.data(), w / 2, h / 2, picture.u, picture.uv_stride);
        const double ev = plane(source.v.data(), w / 2, h / 2, picture.v, picture.uv_stride);
        y += ey;
        all += ey + eu + ev;
        y_samples += static_cast<double>(w) * h;
        all_samples += static_cast<double>(w) * h * 1.5;
    }
    static double psnr(double error, double samples) {
        return error <= 0 ? 100.0 : 10.0 * std::log10(255.0 * 255.0 * samples / error);
    }
    double psnr_y() const { return psnr(y, y_samples); }
    double psnr_all() const { return psnr(all, all_samples); }
};

struct EncoderRun {
    double cpu_ms_per_frame = 0;
    double longest_ms = 0;  // the slowest frame's wall time
    double bytes_per_frame = 0;
    double psnr_y = 0, psnr_all = 0;
    int frames_out = 0;
};

EncoderRun run_openh264() {
    AnchorFrames frames;
    auto encoder = SoftwareEncoder::create(30, ANCHOR_RATE, EncoderUsage::Screen).release_value();
    auto decoder = SoftwareDecoder::create().release_value();
    ErrorSum errors;
    EncoderRun run;
    double cpu = 0, bytes = 0;
    std::vector<std::uint8_t> last_y, last_u, last_v;
    DecodedPicture shown;
    for (int i = 0; i < ANCHOR_FRAMES; ++i) {
        const I420Frame& source = frames.next();
        const auto wall = std::chrono::steady_clock::now();
        const double before = thread_cpu_seconds();
        auto kind = encoder.encode(source, ANCHOR_RATE, 30);
        cpu += thread_cpu_seconds() - before;
        run.longest_ms = std::max(
            run.longest_ms, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wall).count());
        if (kind && *kind != EncodedKind::Nothing) {
            bytes += static_cast<double>(encoder.output().size());
            ++run.frames_out;
            DecodedPicture picture;
            if (decoder.decode(encoder.output(), picture) == DecodeStatus::Picture) {
                // Kept: the decoder's planes are only valid until its next call.
                last_y.assign(picture.y, picture.y + std::size_t(picture.y_stride) * picture.height);
                last_u.assign(picture.u, picture.u + std::size_t(picture.uv_stride) * picture.height / 2);
                last_v.assign(picture.v, picture.v + std::size_t(picture.uv_stride) * picture.height / 2);
                shown = picture;
                shown.y = last_y.data();
                shown.u = last_u.data();
                shown.v = last_v.data();
            }
        }
        // A skipped picture leaves the last one on the watcher's screen.
        if (shown.y) errors.add(source, shown);
    }
    run.cpu_ms_per_frame = cpu * 1e3 / ANCHOR_FRAMES;
    run.bytes_per_frame = bytes / ANCHOR_FRAMES;
    run.psnr_y = errors.psnr_y();
    run.psnr_all = errors.psnr_all();
    return run;
}

// Runs ffmpeg on the anchor frames fed through a pipe; its processor time
// in seconds, or nothing when it could not run (not installed, no libx264).
std::optional<double> run_ffmpeg(const std::vector<std::string>& args) {
    int in[2];
    if (pipe2(in, O_CLOEXEC) != 0) return std::nullopt;
    const pid_t pid = fork();
    if (pid < 0) return std::nullopt;
    if (pid == 0) {
        dup2(in[0], 0);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(in[0]);
    AnchorFrames frames;
    bool written = true;
    auto put = [&](const std::vector<std::uint8_t>& plane) {
        std::size_t done = 0;
        while (written && done < plane.size()) {
            const ssize_t n = write(in[1], plane.data() + done, plane.size() - done);
            if (n <= 0) written = false;
            else done += static_cast<std::size_t>(n);
        }
    };
    for (int i = 0; i < ANCHOR_FRAMES && written; ++i) {
        const I420Frame& f = frames.next();
        put(f.y);
        put(f.u);
        put(f.v);
    }
    close(in[1]);
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || !written)
        return std::nullopt;
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

std::vector<std::string> ffmpeg_input() {
    return {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-threads", "1", "-f", "rawvideo",
            "-pix_fmt", "yuv420p", "-s", "1920x1080", "-r", "30", "-i", "pipe:0"};
}

// x264's encode alone: the same pipeline with x264, less the same pipeline
// passing the frames through, so that reading the pipe does not count.
std::optional<EncoderRun> run_x264(const std::string& out_path) {
    auto args = ffmpeg_input();
    for (const char* a : {"-c:v", "libx264", "-preset", "ultrafast", "-tune", "zerolatency", "-threads", "1",
                          "-x264-params", "keyint=infinite", "-b:v", "4500k", "-f", "h264", "-y"})
        args.emplace_back(a);
    args.push_back(out_path);
    auto bare = ffmpeg_input();
    for (const char* a : {"-c:v", "rawvideo", "-f", "null", "-"}) bare.emplace_back(a);
    const auto with_x264 = run_ffmpeg(args);
    const auto without = run_ffmpeg(bare);
    if (!with_x264 || !without) return std::nullopt;
    EncoderRun run;
    run.cpu_ms_per_frame = std::max(0.0, *with_x264 - *without) * 1e3 / ANCHOR_FRAMES;
    return run;
}

// x264's stream through our decoder, against the same frames.
void x264_quality(const std::string& path, EncoderRun& run) {
    std::ifstream file(path, std::ios::binary);
    const std::vector<std::uint8_t> stream((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    run.bytes_per_frame = static_cast<double>(stream.size()) / ANCHOR_FRAMES;
    auto decoder = SoftwareDecoder::create().release_value();
    AnchorFrames frames;
    ErrorSum errors;
    std::vector<std::uint8_t> unit;
    for (const auto nal : split_annexb_nals(stream)) {
        unit.insert(unit.end(), {0, 0, 0, 1});
        unit.insert(unit.end(), nal.begin(), nal.end());
        if (nal_type(nal) < NAL_SLICE || nal_type(nal) > NAL_IDR) continue;
        DecodedPicture picture;
        if (decoder.decode(unit, picture) == DecodeStatus::Picture && run.frames_out < ANCHOR_FRAMES) {
            errors.add(frames.next(), picture);
            ++run.frames_out;
        }
        unit.clear();
    }
    run.psnr_y = errors.psnr_y();
    run.psnr_all = errors.psnr_all();
}

double median_of(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Interleaved rounds of both encoders on the same five seconds of screen at
// 4.5 Mbit/s, one thread each; processor time per frame, its ratio, the
// slowest OpenH264 frame and the PSNR of both at the rate each reached.
void BM_EncodeScreen1080pAgainstX264(benchmark::State& state) {
    const std::string out_path = "/tmp/tolvenar_x264_anchor_" + std::to_string(getpid()) + ".h264";
    std::vector<double> ours, theirs, ratios;
    EncoderRun last_ours, last_theirs;
    double longest = 0;
    for (auto _ : state) {
        for (int round = 0; round < ANCHOR_ROUNDS; ++round) {
            last_ours = run_openh264();
            auto x264 = run_x264(out_path);
            if (!x264) {
                std::remove(out_path.c_str());
                state.SkipWithError("ffmpeg with libx264 is not installed (apt-get install ffmpeg)");
                return;
            }
            last_theirs = *x264;
            ours.push_back(last_ours.cpu_ms_per_frame);
            theirs.push_back(last_theirs.cpu_ms_per_frame);
            ratios.push_back(last_ours.cpu_ms_per_frame / last_theirs.cpu_ms_per_frame);
            longest = std::max(longest, last_ours.longest_ms);
        }
        x264_quality(out_path, last_theirs);
    }
    std::remove(out_path.c_str());
    state.counters["openh264_cpu_ms"] = median_of(ours);
    state.counters["x264_cpu_ms"] = median_of(theirs);
    state.counters["ratio"] = median_of(ratios);
    state.counters["ratio_min"] = *std::min_element(ratios.begin(), ratios.end());
    state.counters["ratio_max"] = *std::max_element(ratios.begin(), ratios.end());
    state.counters["openh264_longest_ms"] = longest;
    state.counters["openh264_psnr_y"] = last_ours.psnr_y;
    state.counters["x264_psnr_y"] = last_theirs.psnr_y;
    state.counters["openh264_psnr"] = last_ours.psnr_all;
    state.counters["x264_psnr"] = last_theirs.psnr_all;
    state.counters["openh264_bytes_per_frame"] = last_ours.bytes_per_frame;
    state.counters["x264_bytes_per_frame"] = last_theirs.bytes_per_frame;
    state.counters["openh264_frames_out"] = last_ours.frames_out;
    state.counters["x264_frames_out"] = last_theirs.frames_out;
}
BENCHMARK(BM_EncodeScreen1080pAgainstX264)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
