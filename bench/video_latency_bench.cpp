// Capture-to-decode latency of a marker drawn into a shared window: once
// with the whole pipeline in this process (capture, encoder, receive
// thread), once from a sharing guest through the host to another guest,
// each a separate harness program on 127.0.0.1. The room should add less
// than one frame interval (33 ms at the 720p preset).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "marker_seen.h"
#include "netlab/child.h"
#include "netlab/x_server.h"
#include "video/pattern.h"
#include "video/receiver.h"
#include "video/share.h"

// Last: its macros (BadValue, None, …) would clash with the names above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using namespace tolvenar;
using namespace std::chrono_literals;

// The samples that count. measure() draws three more for warm-up, so 43 marks are drawn and 40
// kept.
constexpr int SAMPLES = 40;
constexpr auto BETWEEN = 150ms;  // longer than a frame, so that pacing is no factor
// The longest wait for one marker, one awaited harness line or one harness program's exit, so that
// a stuck run ends with an error instead of hanging.
constexpr auto GUARD = 30s;

// Steady clock in nanoseconds. Draw and decode times are subtracted from each other, so both must
// come from the same clock, also when the decode time is printed by another process.
std::int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The two red levels the marker switches between, taken from the shared header so that drawing and
// detection agree on them.
constexpr unsigned DARK = bench::MARKER_DARK, LIGHT = bench::MARKER_LIGHT;

// The shared window: the pattern, with the marker drawn over its top-left block.
class MarkedWindow {
public:
    explicit MarkedWindow(const std::string& display) : m_display(XOpenDisplay(display.c_str())) {
        const int screen = DefaultScreen(m_display);
        m_window = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 0, 0, 640, 360, 0, 0, 0x808080);
        XStoreName(m_display, m_window, "Marcador");
        XMapRaised(m_display, m_window);
        m_gc = XCreateGC(m_display, m_window, 0, nullptr);
        auto px = video::make_pattern_picture(640, 360);
        // The image borrows px without copying it. A row length of 0 lets Xlib work it out from
        // the width and the 32-bit padding.
        XImage* image = XCreateImage(m_display, DefaultVisual(m_display, screen), 24, ZPixmap, 0,
                                     reinterpret_cast<char*>(px.data()), 640, 360, 32, 0);
        XPutImage(m_display, m_window, m_gc, image, 0, 0, 0, 0, 640, 360);
        // XDestroyImage would also free the pixel data, which belongs to the vector, so the
        // pointer is cleared first.
        image->data = nullptr;
        XDestroyImage(image);
        // The window must exist on the server before its id is handed to a capture that uses
        // another connection.
        XSync(m_display, False);
    }
    // Closing the connection also makes the server release the window and the graphics context.
    ~MarkedWindow() { XCloseDisplay(m_display); }
    Window id() const { return m_window; }
    // Draws the marker and returns when the server has it.
    std::int64_t mark(unsigned red) {
        // Only red changes, green and blue stay at 0x80. marker_of() reads that same channel back.
        XSetForeground(m_display, m_gc, (red << 16) | 0x8080);
        XFillRectangle(m_display, m_window, m_gc, 0, 0, 32, 32);
        XSync(m_display, False);
        // Read after the round trip of XSync, so the time the drawing request takes is not part of
        // the latency.
        return now_ns();
    }

private:
    Display* m_display;
    Window m_window = 0;
    GC m_gc;
};

// Averages the red byte over the 16 × 16 pixels in the middle of the 32 × 32 marker, away from its
// edges, where scaling and compression mix in the neighbouring picture. A frame too small to reach
// pixel 8 in either direction gives 0.
unsigned marker_of(const video::VideoFrame& frame) {
    unsigned long sum = 0, count = 0;
    for (std::uint32_t y = 8; y < 24 && y < frame.height; ++y)
        for (std::uint32_t x = 8; x < 24 && x < frame.width; ++x, ++count)
            sum += frame.rgba[(std::size_t{y} * frame.width + x) * 4];
    return count ? static_cast<unsigned>(sum / count) : 0;
}

// Toggles the marker SAMPLES times and reports the median and 95th
// percentile of draw-to-decode, in milliseconds.
void measure(benchmark::State& state, MarkedWindow& window, bench::MarkerSeen& seen) {
    std::vector<double> ms;
    bool light = true;
    for (int i = 0; i < SAMPLES + 3; ++i) {
        light = !light;
        // Set before drawing, so that a quick frame cannot arrive while the previous level is
        // still the expected one. The level flips on every round, which tells a new marker from
        // the one before.
        seen.expect(light);
        const std::int64_t drawn = window.mark(light ? LIGHT : DARK);
        const auto decoded = seen.wait(GUARD);
        if (!decoded) {
            state.SkipWithError("the marker never arrived");
            return;
        }
        if (i >= 3) ms.push_back(static_cast<double>(*decoded - drawn) / 1e6);  // the first ones warm up
        std::this_thread::sleep_for(BETWEEN);
    }
    // With 40 sorted samples the median is ms[20], the upper of the two middle ones, and the 95th
    // percentile is ms[38], the second largest.
    std::sort(ms.begin(), ms.end());
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["p95_ms"] = ms[ms.size() * 95 / 100];
}

// On failure the reason is already reported through state, so callers only have to return.
std::optional<netlab::XServer> x_server(benchmark::State& state) {
    auto server = netlab::XServer::start();
    if (!server) {
        state.SkipWithError(server.error().text.c_str());
        return std::nullopt;
    }
    return server.release_value();
}

void BM_CaptureToDecodeInOneProcess(benchmark::State& state) {
    auto server = x_server(state);
    if (!server) return;
    for (auto _ : state) {
        MarkedWindow window(server->display());
        struct Sink final : video::VideoFrameSink {
            bench::MarkerSeen* seen;
            void deliver(video::StreamKey, video::VideoFrame frame) override { seen->seen(marker_of(frame), now_ns()); }
        };
        bench::MarkerSeen seen;
        auto sink = std::make_shared<Sink>();
        // Set before the receive thread is given the sink, because deliver() uses the pointer
        // without checking it.
        sink->seen = &seen;
        auto [video_tx, video_rx] = task::make_channel<wire::PacketBytes>(12);
        auto [commands_tx, commands_rx] = task::make_channel<wire::GuestMessage>(16);
        auto receiver = video::start_room_video_thread(sink, commands_tx, std::move(video_rx));
        auto services = video::default_share_services();
        services.capture = video::x11_capture_backend(server->display());
        auto share = video::start_screen_share(video::ShareRequest{video::SOURCE_WINDOW, window.id(), 0, 0, 1},
                                               video::MediaOutlets{{}, video_tx, nullptr}, services);
        if (!share || !receiver) {
            state.SkipWithError(share ? "no receive thread" : share.error().text.c_str());
            return;
        }
        (*share)->set_watched(1);
        measure(state, window, seen);
        // The share goes first with its copy of the sender, then this function's own copy, and
        // only then is the thread that reads the channel joined. It must end before seen goes out
        // of scope, since the sink points to it.
        share->reset();
        video_tx.reset();
        receiver->join();
    }
}
// One iteration already holds all the samples. The results are the counters, as the benchmark's
// own time includes set-up and pauses.
BENCHMARK(BM_CaptureToDecodeInOneProcess)->Iterations(1)->Unit(benchmark::kMillisecond);

// Starts the harness program with these arguments. DISPLAY is set only when a display is given,
// which here is the case for the sharer alone.
std::optional<netlab::Child> harness(std::vector<std::string> args, const std::string& display = {}) {
    args.insert(args.begin(), VIDEO_HARNESS_PATH);
    netlab::SpawnOptions options;
    if (!display.empty()) options.environment.push_back("DISPLAY=" + display);
    auto child = netlab::Child::spawn(args, options);
    if (!child) return std::nullopt;
    return child.release_value();
}

// Waits for a line with the prefix and returns what follows it: "you 3" with the prefix "you "
// gives "3".
std::optional<std::string> line_after(netlab::Child& child, const std::string& prefix) {
    auto line = child.read_until(prefix, GUARD);
    if (!line) return std::nullopt;
    return line->substr(line->find(prefix) + prefix.size());
}

void BM_CaptureToDecodeThroughTheRoom(benchmark::State& state) {
    auto server = x_server(state);
    if (!server) return;
    for (auto _ : state) {
        MarkedWindow window(server->display());
        auto host = harness({"host"});
        // Each step depends on the one before: without a host there is no invite, and without an
        // invite neither guest is started, so the single check below covers them all.
        auto invite = host ? line_after(*host, "invite ") : std::nullopt;
        auto sharer = invite ? harness({"join", *invite}, server->display()) : std::nullopt;
        auto watcher = invite ? harness({"join", *invite}) : std::nullopt;
        auto slot = sharer ? line_after(*sharer, "you ") : std::nullopt;
        if (!slot || !watcher || !line_after(*watcher, "you ")) {
            state.SkipWithError("the room did not start");
            return;
        }
        sharer->write("/compartir " + std::to_string(window.id()) + "\n");
        if (!line_after(*sharer, "sharing ") || !line_after(*watcher, "share " + *slot)) {
            state.SkipWithError("the share did not start");
            return;
        }
        watcher->write("/mirar " + *slot + "\n");
        bench::MarkerSeen seen;
        std::atomic<bool> reading{true};
        // Feeds seen from the watcher's output while measure() draws on this thread. The
        // one-second limit on each read lets the loop notice that reading was cleared.
        std::thread reader([&] {
            while (reading) {
                auto line = watcher->read_line(1s);
                if (!line || line->rfind("frame ", 0) != 0) continue;
                std::istringstream in(*line);
                std::string word, from, kind, size, difference;
                unsigned marker = 0;
                std::int64_t ns = 0;
                // Takes only screen frames from the sharer's slot. A line with missing or
                // malformed fields fails the extraction and is passed over.
                if (in >> word >> from >> kind >> size >> difference >> marker >> ns && from == *slot && kind == "screen")
                    seen.seen(marker, ns);
            }
        });
        measure(state, window, seen);
        // The reader must have stopped before the watcher is told to leave and seen is destroyed.
        // This point is reached after a failed measurement too.
        reading = false;
        reader.join();
        // The guests leave before the host that carries the room.
        for (auto* member : {&*watcher, &*sharer, &*host}) {
            member->write("/salir\n");
            member->close_stdin();
            (void)member->wait(GUARD);
        }
    }
}
BENCHMARK(BM_CaptureToDecodeThroughTheRoom)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
