// The real program's start-up and resident memory on its own X server,
// next to a bare GLFW + Dear ImGui window built from the same toolkit
// sources (bare_window), in interleaved rounds: the time from the start of
// the process to its first frame on the screen, and the resident memory
// (all and anonymous) once it has been idle for a while. The program runs
// twice per round: a first run (an empty data folder: the welcome screen)
// and a start on Home (a data folder with a name, kept from round to round
// as a user's is).
//
// The first frame is the first time the window's middle shows anything but
// the black of the server's background (Xvfb -br), polled every
// millisecond.
#include <benchmark/benchmark.h>


#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app_bench_support.h"
#include "netlab/child.h"
#include "netlab/x_server.h"
#include "settings_store/settings_codec.h"
#include "settings_store/stored.h"
#include "process/version.h"

// Last: its macros clash with the program's names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using namespace tolvenar;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr auto IDLE_BEFORE_MEMORY = 4s;

struct Launch {
    double first_frame_ms = 0;
    double resident_mb = 0, anonymous_mb = 0;
};

// A mapped top-level window whose middle pixel is not the background.
bool something_drawn(Display* display) {
    Window root = DefaultRootWindow(display), parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, root, &root, &parent, &children, &count)) return false;
    bool drawn = false;
    for (unsigned int i = 0; i < count && !drawn; ++i) {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable ||
            attributes.width < 100 || attributes.height < 100)
            continue;
        XImage* image = XGetImage(display, children[i], attributes.width / 2, attributes.height / 2, 1, 1, AllPlanes,
                                  ZPixmap);
        if (!image) continue;
        drawn = (XGetPixel(image, 0, 0) & 0xFFFFFF) != 0;
        XDestroyImage(image);
    }
    if (children) XFree(children);
    return drawn;
}

double kilobytes_field(pid_t pid, const std::string& field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(field + ":", 0) == 0) {
            std::istringstream values(line.substr(field.size() + 1));
            double kb = 0;
            values >> kb;
            return kb;
        }
    return 0;
}

class Bench {
public:
    explicit Bench(std::string& error) {
        auto server = netlab::XServer::start({"-br"});
        if (!server) {
            error = server.error().text;
            return;
        }
        m_server.emplace(server.release_value());
        m_display = XOpenDisplay(m_server->display().c_str());
        if (!m_display) error = "cannot open the bench's X server";
        char pattern[] = "/tmp/tolvenar-startup-XXXXXX";
        if (!::mkdtemp(pattern)) error = "no temporary folder";
        m_root = pattern;
        // Home: a name, with neither the change notes nor the "@" prompt.
        settings_store::Stored settings;
        settings.name = "Ana";
        settings.seen_version = process::program_version();
        settings.handle_hint_dismissed = true;
        const fs::path home_data = m_root / "home" / ".config" / "Tolvenar";
        fs::create_directories(home_data);
        fs::permissions(home_data, fs::perms::owner_all);
        auto text = settings_store::write_stored_text(settings, home_data);
        if (!text) error = text.error().text;
        else std::ofstream(home_data / "ajustes.json") << *text;
    }
    ~Bench() {
        if (m_display) XCloseDisplay(m_display);
        std::error_code ignored;
        fs::remove_all(m_root, ignored);
    }

    std::optional<Launch> bare() { return launch({BARE_WINDOW_PATH}, {}); }
    std::optional<Launch> welcome() {
        const fs::path home = m_root / ("welcome-" + std::to_string(m_runs++));
        return launch({TOLVENAR_PROGRAM_PATH}, home);
    }
    std::optional<Launch> home() { return launch({TOLVENAR_PROGRAM_PATH}, m_root / "home"); }

private:
    std::optional<Launch> launch(const std::vector<std::string>& argv, const std::optional<fs::path>& home) {
        std::vector<std::string> environment{m_server->display_variable()};
        if (home) {
            const fs::path runtime = *home / "run";
            fs::create_directories(runtime);
            fs::permissions(runtime, fs::perms::owner_all);
            environment.push_back("HOME=" + home->string());
            environment.push_back("XDG_CONFIG_HOME=" + (*home / ".config").string());
            environment.push_back("XDG_DATA_HOME=" + (*home / ".local" / "share").string());
            environment.push_back("XDG_CACHE_HOME=" + (*home / ".cache").string());
            environment.push_back("XDG_RUNTIME_DIR=" + runtime.string());
        }
        const auto start = Clock::now();
        auto child = netlab::Child::spawn(argv, netlab::SpawnOptions{.environment = environment});
        if (!child) return std::nullopt;
        std::optional<Launch> out;
        while (Clock::now() - start < 20s) {
            if (something_drawn(m_display)) {
                out = Launch{std::chrono::duration<double, std::milli>(Clock::now() - start).count()};
                break;
            }
            if (child->wait(0ms)) return std::nullopt;
            std::this_thread::sleep_for(1ms);
        }
        if (!out) return std::nullopt;
        std::this_thread::sleep_for(IDLE_BEFORE_MEMORY);
        out->resident_mb = kilobytes_field(child->pid(), "VmRSS") / 1024;
        out->anonymous_mb = kilobytes_field(child->pid(), "RssAnon") / 1024;
        child->send_signal(SIGTERM);
        if (!child->wait(5s)) child->send_signal(SIGKILL);
        (void)child->wait(5s);
        // The window is gone before the next start looks for one.
        while (something_drawn(m_display)) std::this_thread::sleep_for(5ms);
        return out;
    }

    std::optional<netlab::XServer> m_server;
    Display* m_display = nullptr;
    fs::path m_root;
    int m_runs = 0;
};

struct Figures {
    std::vector<double> start_ms, resident_mb, anonymous_mb;
    void add(const Launch& l) {
        start_ms.push_back(l.first_frame_ms);
        resident_mb.push_back(l.resident_mb);
        anonymous_mb.push_back(l.anonymous_mb);
    }
};

void report(benchmark::State& state, const std::string& name, const Figures& f) {
    state.counters[name + "_first_frame_ms"] = bench::median(f.start_ms);
    state.counters[name + "_rss_mb"] = bench::median(f.resident_mb);
    state.counters[name + "_anon_mb"] = bench::median(f.anonymous_mb);
}

std::string spread(const std::vector<double>& values) {
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    std::ostringstream out;
    out.precision(4);
    out << bench::median(values) << " (" << *low << "-" << *high << ")";
    return out.str();
}

void BM_StartupAndMemory(benchmark::State& state) {
    std::string error;
    Bench bench(error);
    if (!error.empty()) {
        state.SkipWithError(error.c_str());
        return;
    }
    Figures bare, welcome, home;
    // Home's data folder gets its identity and caches on its first start.
    if (!bench.home()) {
        state.SkipWithError("the program showed no frame");
        return;
    }
    for (auto _ : state) {
        // The order turns each round, so that drift falls on all three.
        const int turn = static_cast<int>(bare.start_ms.size() % 3);
        for (int k = 0; k < 3; ++k) {
            const int which = (turn + k) % 3;
            const auto launched = which == 0 ? bench.bare() : which == 1 ? bench.welcome() : bench.home();
            if (!launched) {
                state.SkipWithError("a start showed no frame");
                return;
            }
            (which == 0 ? bare : which == 1 ? welcome : home).add(*launched);
        }
    }
    report(state, "bare", bare);
    report(state, "welcome", welcome);
    report(state, "home", home);
    const double bare_start = bench::median(bare.start_ms), bare_rss = bench::median(bare.resident_mb);
    const double home_rss = bench::median(home.resident_mb);
    state.counters["home_start_vs_bare"] = bench::median(home.start_ms) / bare_start;
    state.counters["welcome_start_vs_bare"] = bench::median(welcome.start_ms) / bare_start;
    state.counters["home_rss_vs_bare"] = home_rss / bare_rss;
    state.counters["welcome_rss_vs_home"] = bench::median(welcome.resident_mb) / home_rss;
    state.SetLabel("first frame ms: bare " + spread(bare.start_ms) + ", welcome " + spread(welcome.start_ms) +
                   ", home " + spread(home.start_ms) + "; rss MB: bare " + spread(bare.resident_mb) + ", welcome " +
                   spread(welcome.resident_mb) + ", home " + spread(home.resident_mb));
}
BENCHMARK(BM_StartupAndMemory)->Iterations(5)->Unit(benchmark::kSecond);

}  // namespace
