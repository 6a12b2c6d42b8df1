// A 1080p screen of text-like content, scrolling at 30 frames a second,
// shared at the "1080p" preset from a guest through a host to a watching
// guest, all on 127.0.0.1. Once the sharer is the video harness, once it is
// this process sharing the way the program's window does: the share
// dialog's start, the room's own share services and the frame driver.
// Reported: the draw-to-decode latency at the watcher of both (the window's
// should stay within 1.2 times the harness's), and the window sharer's
// processor time per encoded frame against OpenH264's own encode time of a
// frame (at most 1.5 times).
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <thread>

#include "call/hosting.h"
#include "guest/join.h"
#include "invite/parse_invite.h"
#include "marker_seen.h"
#include "netlab/child.h"
#include "netlab/x_server.h"
#include "room_screen/dialogs/share_choice.h"
#include "room_screen/frame_driver.h"
#include "room_screen/media_services.h"
#include "task/runtime.h"

// Last: its macros (BadValue, None, …) would clash with the names above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using namespace tolvenar;
using namespace std::chrono_literals;

constexpr int WIDTH = 1920, HEIGHT = 1080;
constexpr int SAMPLES = 40;
constexpr auto BETWEEN = 150ms;
constexpr auto GUARD = 30s;
constexpr int LINE = 16;            // one line of text
constexpr int SCROLLED_TOP = 540;   // the lower half scrolls
constexpr auto SCROLL_EVERY = 33ms;

std::int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

constexpr unsigned DARK = bench::MARKER_DARK, LIGHT = bench::MARKER_LIGHT;

// Lines of dark words on white, as a page of text reads to an encoder.
std::vector<std::uint8_t> text_page(int width, int height, unsigned seed) {
    std::vector<std::uint8_t> px(static_cast<std::size_t>(width) * height * 4, 0xF8);
    std::mt19937 random(seed);
    for (int top = 4; top + 10 < height; top += LINE) {
        int x = 40 + static_cast<int>(random() % 40);
        const int end = width - 40 - static_cast<int>(random() % 600);
        while (x < end) {
            const int letters = 2 + static_cast<int>(random() % 9);
            for (int l = 0; l < letters && x < end; ++l, x += 7) {
                const int h = 6 + static_cast<int>(random() % 4);
                for (int y = top + 10 - h; y < top + 10; ++y)
                    for (int dx = 0; dx < 5; ++dx) {
                        std::uint8_t* p = &px[(static_cast<std::size_t>(y) * width + x + dx) * 4];
                        p[0] = p[1] = p[2] = 0x20;
                    }
            }
            x += 7;
        }
    }
    return px;
}

// A window over the whole screen with the page, its lower half scrolling
// by a line every frame, and the marker over its top-left block.
class ScreenContent {
public:
    explicit ScreenContent(const std::string& display) : m_display(XOpenDisplay(display.c_str())) {
        const int screen = DefaultScreen(m_display);
        m_visual = DefaultVisual(m_display, screen);
        m_window = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 0, 0, WIDTH, HEIGHT, 0, 0, 0xF8F8F8);
        XStoreName(m_display, m_window, "Documento");
        XMapRaised(m_display, m_window);
        m_gc = XCreateGC(m_display, m_window, 0, nullptr);
        m_page = text_page(WIDTH, HEIGHT, 1);
        m_lines = text_page(WIDTH, LINE * 64, 2);
        put(m_page, 0, 0, HEIGHT);
        XSync(m_display, False);
        m_scroller = std::thread([this] { scroll(); });
    }
    ~ScreenContent() {
        m_running = false;
        m_scroller.join();
        XCloseDisplay(m_display);
    }
    // Draws the marker and returns when the server has it.
    std::int64_t mark(unsigned red) {
        std::lock_guard lock(m_mutex);
        XSetForeground(m_display, m_gc, (red << 16) | 0x8080);
        XFillRectangle(m_display, m_window, m_gc, 0, 0, 32, 32);
        XSync(m_display, False);
        return now_ns();
    }

private:
    void put(std::vector<std::uint8_t>& px, int from_row, int to_y, int rows) {
        XImage* image = XCreateImage(m_display, m_visual, 24, ZPixmap, 0,
                                     reinterpret_cast<char*>(px.data() + static_cast<std::size_t>(from_row) * WIDTH * 4),
                                     WIDTH, rows, 32, 0);
        XPutImage(m_display, m_window, m_gc, image, 0, 0, 0, to_y, WIDTH, rows);
        image->data = nullptr;
        XDestroyImage(image);
    }
    void scroll() {
        int next = 0;
        while (m_running) {
            {
                std::lock_guard lock(m_mutex);
                XCopyArea(m_display, m_window, m_window, m_gc, 0, SCROLLED_TOP + LINE, WIDTH, HEIGHT - SCROLLED_TOP - LINE,
                          0, SCROLLED_TOP);
                put(m_lines, (next++ % 64) * LINE, HEIGHT - LINE, LINE);
                XSync(m_display, False);
            }
            std::this_thread::sleep_for(SCROLL_EVERY);
        }
    }

    Display* m_display;
    Visual* m_visual = nullptr;
    Window m_window = 0;
    GC m_gc;
    std::vector<std::uint8_t> m_page, m_lines;
    std::mutex m_mutex;  // one Xlib call at a time
    std::atomic<bool> m_running{true};
    std::thread m_scroller;
};

struct Latency {
    double median_ms = 0, p95_ms = 0;
};

// Toggles the marker SAMPLES times; draw-to-decode in milliseconds.
std::optional<Latency> measure(ScreenContent& content, bench::MarkerSeen& seen) {
    std::vector<double> ms;
    bool light = true;
    for (int i = 0; i < SAMPLES + 3; ++i) {
        light = !light;
        seen.expect(light);
        const std::int64_t drawn = content.mark(light ? LIGHT : DARK);
        const auto decoded = seen.wait(GUARD);
        if (!decoded) return std::nullopt;
        if (i >= 3) ms.push_back(static_cast<double>(*decoded - drawn) / 1e6);  // the first ones warm up
        std::this_thread::sleep_for(BETWEEN);
    }
    std::sort(ms.begin(), ms.end());
    return Latency{ms[ms.size() / 2], ms[ms.size() * 95 / 100]};
}

std::optional<netlab::Child> harness(std::vector<std::string> args, const std::string& display = {}) {
    args.insert(args.begin(), VIDEO_HARNESS_PATH);
    netlab::SpawnOptions options;
    if (!display.empty()) options.environment.push_back("DISPLAY=" + display);
    auto child = netlab::Child::spawn(args, options);
    if (!child) return std::nullopt;
    return child.release_value();
}

std::optional<std::string> line_after(netlab::Child& child, const std::string& prefix) {
    auto line = child.read_until(prefix, GUARD);
    if (!line) return std::nullopt;
    return line->substr(line->find(prefix) + prefix.size());
}

// Feeds the watcher's decoded pictures of one member's screen to `seen`.
class WatcherReader {
public:
    WatcherReader(netlab::Child& watcher, std::string slot, bench::MarkerSeen& seen)
        : m_thread([this, &watcher, slot = std::move(slot), &seen] {
              while (m_reading) {
                  auto line = watcher.read_line(1s);
                  if (!line || line->rfind("frame ", 0) != 0) continue;
                  std::istringstream in(*line);
                  std::string word, from, kind, size, difference;
                  unsigned marker = 0;
                  std::int64_t ns = 0;
                  if (in >> word >> from >> kind >> size >> difference >> marker >> ns && from == slot &&
                      kind == "screen")
                      seen.seen(marker, ns);
              }
          }) {}
    ~WatcherReader() {
        m_reading = false;
        m_thread.join();
    }

private:
    std::atomic<bool> m_reading{true};
    std::thread m_thread;
};

class NoRepaint final : public gui::RepaintSink {
public:
    void request_repaint_after(std::chrono::nanoseconds) override {}
};

// This process as a guest of the room with the room screen's state, its
// share services on the test display, and the frame driver on a thread of
// its own every 5 ms; only that thread touches the state.
class WindowSharer {
public:
    WindowSharer(const std::string& invite, std::string display) : m_display(std::move(display)) {
        m_driver = std::thread([this, invite] { drive(invite); });
    }
    ~WindowSharer() {
        m_stop = true;
        m_driver.join();
    }
    // The own slot once in the room, and whether the share started.
    std::optional<std::string> slot() {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, GUARD, [&] { return m_sharing.has_value(); });
        if (!m_sharing || !*m_sharing) return std::nullopt;
        return m_slot;
    }
    video::VideoStatsSnapshot stats() {
        std::lock_guard lock(m_mutex);
        return m_stats;
    }

private:
    void drive(const std::string& invite) {
        task::Runtime runtime;
        std::optional<call::CallServices> services;
        std::unique_ptr<room_screen::RoomScreenState> state;
        std::optional<task::TaskSet> forwarding;
        auto report = [&](bool sharing) {
            std::lock_guard lock(m_mutex);
            m_sharing = sharing;
            m_changed.notify_all();
        };
        auto target = invite::parse_invite_text(invite);
        if (!target) return report(false);
        services = call::call_join_services();
        guest::JoinRequest request;
        request.profile.name = "Ventana";
        request.target = target.release_value();
        request.settings.relay = net::NoRelay{};
        auto joined = runtime.block_on(guest::join_room(std::move(request), services->join));
        if (!joined) return report(false);
        room_screen::LinkedCall linked = room_screen::link_call(
            call::JoinedCall{joined.release_value(), services->session, services->connections});
        auto [events_tx, events_rx] = task::make_unbounded_channel<room_screen::RoomEvent>();
        auto repaint = std::make_shared<NoRepaint>();
        room_screen::RoomStateStart start;
        start.runtime = runtime.executor();
        start.room_events = std::move(events_rx);
        start.repaint = repaint;
        video::ShareServices media = video::default_share_services();
        media.capture = video::x11_capture_backend(m_display);
        start.share_services = room_screen::video_share_services(
            media, video::MediaOutlets{linked.link.audio_out, linked.link.video_out, linked.link.link_quality});
        state = room_screen::begin_room_state(std::move(linked.link), std::move(start));
        forwarding.emplace(runtime.executor());
        forwarding->spawn(room_screen::forward_room_events(std::move(linked.inbox.events), std::move(events_tx), repaint));
        {
            std::lock_guard lock(m_mutex);
            m_slot = std::to_string(state->call->own_slot);
        }
        // What the share dialog's "Share" starts for the first screen at "1080p".
        room_screen::start_share_request(
            *state, room_screen::ShareRequest{room_screen::ScreenTarget{1}, "\tPantalla 1", false, false, 2});
        bool reported = false;
        while (!m_stop) {
            (void)room_screen::room_frame_update(*state);
            if (!reported && !state->pending_share) {
                report(state->screen_share_stop != nullptr);
                reported = true;
            }
            if (const auto* share = dynamic_cast<const room_screen::VideoShare*>(state->screen_share_stop.get())) {
                std::lock_guard lock(m_mutex);
                m_stats = share->stats();
            }
            std::this_thread::sleep_for(5ms);
        }
        state->screen_share_stop.reset();
        std::optional<room_screen::CallLink> link = std::move(state->call);
        state->call.reset();
        runtime.block_on(room_screen::close_call_link(std::move(link), false));
        forwarding.reset();
        state.reset();
    }

    std::string m_display;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::optional<bool> m_sharing;
    std::string m_slot;
    video::VideoStatsSnapshot m_stats;
    std::thread m_driver;
};

void leave(netlab::Child& member) {
    member.write("/salir\n");
    member.close_stdin();
    (void)member.wait(GUARD);
}

void BM_ShareFromTheWindowPath(benchmark::State& state) {
    auto server = netlab::XServer::start({"-screen", "0", "1920x1080x24"});
    if (!server) {
        state.SkipWithError(server.error().text.c_str());
        return;
    }
    for (auto _ : state) {
        ScreenContent content(server->display());
        auto host = harness({"host"});
        auto invite = host ? line_after(*host, "invite ") : std::nullopt;
        auto watcher = invite ? harness({"join", *invite}) : std::nullopt;
        if (!watcher || !line_after(*watcher, "you ")) {
            state.SkipWithError("the room did not start");
            return;
        }

        // The harness's figure for the same screen, preset and room.
        std::optional<Latency> by_harness;
        {
            auto sharer = harness({"join", *invite}, server->display());
            auto slot = sharer ? line_after(*sharer, "you ") : std::nullopt;
            if (!slot) {
                state.SkipWithError("the harness sharer did not join");
                return;
            }
            sharer->write("/pantalla 1 2\n");
            if (!line_after(*sharer, "sharing 1920x1080") || !line_after(*watcher, "share " + *slot)) {
                state.SkipWithError("the harness share did not start");
                return;
            }
            watcher->write("/mirar " + *slot + "\n");
            bench::MarkerSeen seen;
            WatcherReader reader(*watcher, *slot, seen);
            by_harness = measure(content, seen);
            leave(*sharer);
        }

        // The window's path.
        std::optional<Latency> by_window;
        double cpu = 0;
        video::VideoStatsSnapshot before, after;
        {
            WindowSharer sharer(*invite, server->display());
            auto slot = sharer.slot();
            if (!slot || !line_after(*watcher, "share " + *slot)) {
                state.SkipWithError("the window's share did not start");
                return;
            }
            watcher->write("/mirar " + *slot + "\n");
            bench::MarkerSeen seen;
            WatcherReader reader(*watcher, *slot, seen);
            // Settled before the processor is counted: the first pictures
            // and key frames are not steady work.
            std::this_thread::sleep_for(2s);
            before = sharer.stats();
            const double cpu_before = cpu_seconds();
            by_window = measure(content, seen);
            cpu = cpu_seconds() - cpu_before;
            after = sharer.stats();
        }
        if (!by_harness || !by_window) {
            state.SkipWithError("the marker never arrived");
            return;
        }
        const double frames = static_cast<double>(after.frames_encoded - before.frames_encoded);
        const double encode_ms = static_cast<double>(after.encode_micros - before.encode_micros) / 1e3 / frames;
        const double cpu_ms = cpu * 1e3 / frames;
        state.counters["harness_median_ms"] = by_harness->median_ms;
        state.counters["harness_p95_ms"] = by_harness->p95_ms;
        state.counters["window_median_ms"] = by_window->median_ms;
        state.counters["window_p95_ms"] = by_window->p95_ms;
        state.counters["latency_ratio"] = by_window->median_ms / by_harness->median_ms;
        state.counters["frames"] = frames;
        state.counters["cpu_ms_per_frame"] = cpu_ms;
        state.counters["openh264_ms_per_frame"] = encode_ms;
        state.counters["cpu_ratio"] = cpu_ms / encode_ms;
        leave(*watcher);
        leave(*host);
    }
}
BENCHMARK(BM_ShareFromTheWindowPath)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
