/*
 * Names the game in the foreground from the active X window and the /proc entry of its process.
 * detect_game drives a pass: it drops a remembered game whose process has ended, asks
 * foreground_window for the front window's facts, and tries the executable's path against the
 * library folders before it falls back on full-screen coverage. ActivityState carries the name,
 * process and start time from one pass to the next. A fact that cannot be read comes back empty,
 * and the pass then finds less.
 */
#include "desktop/games.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <array>
#include <fstream>

#include "audio/sound_programs.h"

namespace tolvenar::desktop {

namespace {

// Searched for in a lower-cased path with forward slashes, so entries must be lower case. The
// closing slash matters: the text right after the match is taken as the game's folder.
constexpr std::array<std::string_view, 9> LIBRARY_FOLDERS = {
    "/steamapps/common/", "/epic games/",     "/xboxgames/", "/gog galaxy/games/",    "/gog games/",
    "/riot games/",       "/ubisoft game launcher/games/", "/ea games/", "/rockstar games/"};
constexpr std::array<std::string_view, 9> NOT_GAMES = {
    "launcher",         "riot client", "steamworks shared",    "steamvr",         "wallpaper_engine",
    "directx",          "epic online services", "launcher patcher", "social club"};
constexpr std::array<std::string_view, 47> NEVER_GAMES = {
    "chrome", "msedge", "firefox", "opera", "opera_gx", "brave", "vivaldi", "iexplore", "vlc", "mpc-hc",
    "mpc-hc64", "mpc-be64", "potplayermini", "potplayermini64", "wmplayer", "mpv", "kodi", "plex", "spotify",
    "applicationframehost", "explorer", "shellexperiencehost", "startmenuexperiencehost", "searchhost",
    "searchapp", "lockapp", "textinputhost", "powerpnt", "winword", "excel", "acrord32", "acrobat", "obs64",
    "obs32", "discord", "teams", "ms-teams", "zoom", "steam", "steamwebhelper", "epicgameslauncher", "code",
    "devenv", "mstsc", "vmware", "virtualbox", "tolvenar"};

// Changes ASCII letters only and keeps the length, so an offset found in the result also fits the
// original text; library_game_name relies on that.
std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(first, last - first + 1));
}

// Prefers the UTF-8 title and falls back to WM_NAME in whatever type it has. The length is in
// 32-bit units, so 256 reads at most 1024 bytes.
std::optional<std::string> window_text(Display* display, Window window) {
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    for (Atom property : {XInternAtom(display, "_NET_WM_NAME", False), XA_WM_NAME}) {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display, window, property, 0, 256, False,
                               property == XA_WM_NAME ? AnyPropertyType : utf8, &type, &format, &count, &after,
                               &data) == Success &&
            data) {
            std::string text(reinterpret_cast<char*>(data), count);
            XFree(data);
            if (!text.empty()) return text;
        }
    }
    return std::nullopt;
}

std::optional<unsigned long> cardinal(Display* display, Window window, const char* name, Atom type) {
    Atom actual = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::optional<unsigned long> out;
    if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 1, False, type, &actual, &format,
                           &count, &after, &data) == Success &&
        data) {
        // Xlib hands format-32 data over as C longs, even where a long has 64 bits, so the value
        // is read as an unsigned long.
        if (count == 1 && format == 32) out = *reinterpret_cast<unsigned long*>(data);
        XFree(data);
    }
    return out;
}

}  // namespace

std::optional<std::string> library_game_name(std::string_view image_path) {
    std::string path(image_path);
    std::replace(path.begin(), path.end(), '\\', '/');
    const std::string lower = ascii_lower(path);
    for (std::string_view folder : LIBRARY_FOLDERS) {
        const auto at = lower.find(folder);
        if (at == std::string::npos) continue;
        const auto start = at + folder.size();
        const auto end = lower.find('/', start);
        if (end == std::string::npos || end == start) continue;  // the file itself, or nothing
        // For /x/steamapps/common/Some Game/bin, start is just after "common/" and end is the next
        // slash: "some game" is checked against the list, and the same range of path gives "Some
        // Game".
        const std::string component = lower.substr(start, end - start);
        if (std::find(NOT_GAMES.begin(), NOT_GAMES.end(), component) != NOT_GAMES.end()) continue;
        auto name = audio::clean_app_name(trimmed(std::string_view(path).substr(start, end - start)));
        if (name) return name;
    }
    return std::nullopt;
}

bool never_a_game(std::string_view base_name) {
    const std::string lower = ascii_lower(base_name);
    return std::find(NEVER_GAMES.begin(), NEVER_GAMES.end(), lower) != NEVER_GAMES.end();
}

bool process_alive(const GameProbe& probe, std::uint32_t pid) {
    std::ifstream in(probe.proc_root / std::to_string(pid) / "stat");
    std::string stat;
    if (!std::getline(in, stat)) return false;
    // The program name stands in parentheses and may hold a closing one itself, so the last is
    // searched for. In "400 (game) S 1 1" it is at index 9 and the state letter at 11.
    const auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

std::optional<std::string> process_image_path(const GameProbe& probe, std::uint32_t pid) {
    std::error_code ec;
    const auto target = std::filesystem::read_symlink(probe.proc_root / std::to_string(pid) / "exe", ec);
    if (ec || target.empty()) return std::nullopt;
    return target.string();
}

ForegroundFacts foreground_window(const GameProbe& probe) {
    ForegroundFacts facts;
    Display* display = XOpenDisplay(probe.display ? probe.display->c_str() : nullptr);
    if (!display) return facts;
    const Window root = DefaultRootWindow(display);
    const auto active = cardinal(display, root, "_NET_ACTIVE_WINDOW", XA_WINDOW);
    if (active && *active != 0) {
        const Window window = *active;
        facts.pid = cardinal(display, window, "_NET_WM_PID", XA_CARDINAL);
        facts.title = window_text(display, window);
        XWindowAttributes attributes{};
        int x = 0, y = 0;
        Window child = 0;
        // The attributes give a position relative to the parent, which may be a window manager's
        // frame, so the origin is translated to root coordinates before it is compared with the
        // monitors.
        if (XGetWindowAttributes(display, window, &attributes) &&
            XTranslateCoordinates(display, window, root, 0, 0, &x, &y, &child)) {
            // The monitor nearest the window: the one holding its centre,
            // else the whole screen.
            int mx = 0, my = 0, mw = DisplayWidth(display, DefaultScreen(display)),
                mh = DisplayHeight(display, DefaultScreen(display));
            int count = 0;
            if (XRRMonitorInfo* monitors = XRRGetMonitors(display, root, True, &count)) {
                const int cx = x + attributes.width / 2, cy = y + attributes.height / 2;
                for (int i = 0; i < count; ++i) {
                    const XRRMonitorInfo& m = monitors[i];
                    if (cx >= m.x && cx < m.x + m.width && cy >= m.y && cy < m.y + m.height) {
                        mx = m.x, my = m.y, mw = m.width, mh = m.height;
                        break;
                    }
                }
                XRRFreeMonitors(monitors);
            }
            // A window larger than the monitor covers it too. On a 1920 × 1080 monitor at (1920,
            // 0), a window at that corner must reach at least x 3840 and y 1080.
            facts.covers_monitor =
                x <= mx && y <= my && x + attributes.width >= mx + mw && y + attributes.height >= my + mh;
        }
    }
    XCloseDisplay(display);
    return facts;
}

void detect_game(ActivityState& activity, const GameProbe& probe, std::chrono::steady_clock::time_point now) {
    // Compared at the end to see whether the name changed: a game dropped and found again under
    // the same name in one pass keeps its start time.
    const std::optional<std::string> previous = activity.name;
    if (activity.name && !process_alive(probe, activity.pid)) activity.name.reset();

    const ForegroundFacts front = foreground_window(probe);
    // This program's own window in front is no candidate, so a game running behind it is kept.
    if (front.pid && *front.pid != 0 && *front.pid != probe.own_pid) {
        const std::optional<std::string> image = process_image_path(probe, *front.pid);
        std::optional<std::string> found;
        if (image) found = library_game_name(*image);
        // Without a readable path only the title is left. With one, the desktop entry's name comes
        // before the base name, and a program on the never list gets no name at all.
        if (!found && front.covers_monitor) {
            if (!image) {
                if (front.title && !trimmed(*front.title).empty()) found = audio::clean_app_name(*front.title);
            } else {
                const std::string base = audio::exe_base_name(*image);
                if (!never_a_game(base)) {
                    auto product = audio::exe_product_name(*image, probe.application_dirs);
                    found = audio::clean_app_name(product ? *product : base);
                }
            }
        }
        if (found) {
            // A find replaces the remembered game even if that one still runs, and the process to
            // watch changes with it.
            activity.name = std::move(found);
            activity.pid = *front.pid;
        }
    }
    if (activity.name && activity.name != previous) activity.since = now;
    if (!activity.name && previous) activity.since.reset();
}

}  // namespace tolvenar::desktop
