// The X11 backend's queries: monitors and shareable windows, where a source
// lies, and whether a window is minimised.
#include <X11/Xatom.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <unistd.h>

#include <algorithm>

#include "video/x11_backend.h"
#include "video/x11_display.h"

namespace tolvenar::video::x11 {

namespace {

// Decodes one code point; advances i. Invalid bytes were refused earlier.
std::uint32_t next_code_point(const std::string& text, std::size_t& i) {
    // Needs i inside the text. C2 A0 gives 2 from the lead byte and then 0xA0, with i moved on by
    // two. Any lead byte that matches no shorter form is read as a four-byte one, which holds only
    // for text that passed valid_utf8.
    const auto c = static_cast<unsigned char>(text[i]);
    int extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : 3;
    std::uint32_t code = extra == 0 ? c : c & (0x3F >> extra);
    ++i;
    for (int k = 0; k < extra && i < text.size(); ++k, ++i)
        code = (code << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
    return code;
}

// Takes code points, not bytes, so a no-break space is recognised. The zero-width space 0x200B is
// not in the list, and a title made of it alone is not blank.
bool unicode_space(std::uint32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// An empty text is blank as well.
bool blank(const std::string& text) {
    for (std::size_t i = 0; i < text.size();)
        if (!unicode_space(next_code_point(text, i))) return false;
    return true;
}

bool has_wm_state(Display* display, Window window) {
    return read_cardinals(display, window, "WM_STATE", atom(display, "WM_STATE")).has_value();
}

// Under a window manager the root's children are frames; the program's own
// window is the one below that carries WM_STATE.
Window client_of(Display* display, Window top, int depth = 0) {
    // Checks the window itself, then searches depth first through at most three levels below it
    // and stops at the first match. None means that no window there carries WM_STATE.
    if (has_wm_state(display, top)) return top;
    if (depth >= 3) return None;
    ErrorTrap trap;
    Window root = None, parent = None, *children = nullptr;
    unsigned int count = 0;
    // A window that vanished during the search gives None, and the caller's loop goes on with its
    // next sibling.
    if (!XQueryTree(display, top, &root, &parent, &children, &count) || trap.failed(display)) return None;
    Window found = None;
    for (unsigned int i = 0; i < count && found == None; ++i) found = client_of(display, children[i], depth + 1);
    if (children) XFree(children);
    return found;
}

// Top-level windows, front to back.
std::vector<Window> top_level_windows(Display* display) {
    const Window root = DefaultRootWindow(display);
    std::vector<Window> out;
    // The window manager lists its windows from bottom to top, hence the reverse walk. A list that
    // exists is used even when empty; the tree is searched only without one.
    if (auto stacking = read_cardinals(display, root, "_NET_CLIENT_LIST_STACKING", XA_WINDOW)) {
        for (auto it = stacking->rbegin(); it != stacking->rend(); ++it) out.push_back(static_cast<Window>(*it));
        return out;
    }
    ErrorTrap trap;
    Window root_return = None, parent = None, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, root, &root_return, &parent, &children, &count) || trap.failed(display)) return out;
    // XQueryTree also returns children from bottom to top. Testing before the decrement keeps the
    // unsigned index from wrapping: a count of 3 visits 2, 1, 0, and a count of 0 visits nothing.
    for (unsigned int i = count; i-- > 0;) {
        const Window client = client_of(display, children[i]);
        // Without a client below it the child itself is listed, which covers a display with no
        // window manager. Unsuitable windows are filtered out later by shareable_window.
        out.push_back(client != None ? client : children[i]);
    }
    if (children) XFree(children);
    return out;
}

// Normal and dialog windows are shareable; any other declared type is a
// tool, menu, dock or the like.
bool shareable_type(Display* display, Window window) {
    auto types = read_cardinals(display, window, "_NET_WM_WINDOW_TYPE", XA_ATOM);
    // A window that declares no type is treated as a normal one.
    if (!types || types->empty()) return true;
    // The types are listed in order of preference, so only the first one decides.
    const Atom first = static_cast<Atom>((*types)[0]);
    return first == atom(display, "_NET_WM_WINDOW_TYPE_NORMAL") || first == atom(display, "_NET_WM_WINDOW_TYPE_DIALOG");
}

// Returns a source only if the window passes every test below; one that disappears midway is left
// out like any other unsuitable window.
std::optional<CaptureSource> shareable_window(Display* display, Window window, std::uint32_t own_pid) {
    ErrorTrap trap;
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, window, &attributes) == 0 || trap.failed(display)) return std::nullopt;
    // Such windows bypass the window manager, as menus and tooltips do.
    if (attributes.override_redirect) return std::nullopt;
    // A minimised window is usually unmapped but stays in the list, so being iconic makes up for
    // not being viewable.
    if (attributes.map_state != IsViewable && !window_iconic(display, window)) return std::nullopt;
    if (!shareable_type(display, window)) return std::nullopt;
    const auto title = window_title(display, window);
    // The validity test must come before `blank`, whose decoder relies on well-formed UTF-8.
    if (!title || !title->valid || blank(title->text)) return std::nullopt;
    if (attributes.width <= 0 || attributes.height <= 0) return std::nullopt;
    // A window without a readable pid compares unequal to any number and is therefore kept; only
    // windows known to be this process's own are left out.
    if (window_pid(display, window) == own_pid) return std::nullopt;
    return CaptureSource{SOURCE_WINDOW, window, title->text, static_cast<std::uint32_t>(attributes.width),
                         static_cast<std::uint32_t>(attributes.height)};
}

}  // namespace

// Screens come first, then windows from front to back. A screen's id is its position counted from
// 1, which source_rect turns back into an index.
std::vector<CaptureSource> list_sources(Display* display) {
    std::vector<CaptureSource> out;
    const auto screens = monitors(display);
    for (std::size_t i = 0; i < screens.size(); ++i) {
        // With three monitors of which the second has no size, the ids are 1 and 3.
        if (!screens[i]) continue;  // its number is not given to another
        out.push_back(CaptureSource{SOURCE_SCREEN, i + 1, screen_source_name(i + 1), screens[i]->width,
                                    screens[i]->height});
    }
    const auto own = static_cast<std::uint32_t>(getpid());
    for (const Window window : top_level_windows(display))
        if (auto source = shareable_window(display, window, own)) out.push_back(*source);
    return out;
}

std::optional<SourceRect> source_rect(Display* display, std::uint64_t kind, std::uint64_t id) {
    if (is_window_kind(kind)) return window_rect(display, static_cast<Window>(id));
    // Screen ids start at 1; a 0 would wrap around in the `id - 1` below.
    if (id == 0) return std::nullopt;
    const auto screens = monitors(display);
    // The monitors are read anew, so an id whose monitor has since gone or lost its size gives
    // nothing.
    if (id > screens.size() || !screens[id - 1]) return std::nullopt;
    const Monitor& m = *screens[id - 1];
    return SourceRect{m.x, m.y, m.x + static_cast<std::int32_t>(m.width), m.y + static_cast<std::int32_t>(m.height)};
}

// A window that no longer exists gives false, not true, so callers must ask about its existence
// separately.
bool minimised(Display* display, Window window) {
    if (window_iconic(display, window)) return true;
    ErrorTrap trap;
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, window, &attributes) == 0 || trap.failed(display)) return false;
    // Also true when the window is mapped but an ancestor is not, as with a frame hidden by the
    // window manager.
    return attributes.map_state != IsViewable;
}

namespace {

// One connection for all the questions, kept on the reader's thread.
class X11Queries final : public SourceQueries {
public:
    explicit X11Queries(std::string display) : m_display(std::move(display)) {}
    std::vector<CaptureSource> list_sources() override {
        Display* display = m_display.get();
        if (!display) return {};
        auto sources = x11::list_sources(display);
        // A server lost midway leaves a partial list, which is thrown away. The next question
        // opens a new connection.
        return m_display.lost() ? std::vector<CaptureSource>{} : sources;
    }
    std::optional<SourceRect> source_rect(std::uint64_t kind, std::uint64_t id) override {
        Display* display = m_display.get();
        if (!display) return std::nullopt;
        auto rect = x11::source_rect(display, kind, id);
        // `lost` is asked only after the requests, since the loss shows up while they run.
        return m_display.lost() ? std::nullopt : rect;
    }

private:
    KeptDisplay m_display;
};

// Holds nothing but the display's name. Each direct question opens a connection of its own and
// closes it on return, so the calls share no X state; open_queries is the way to ask repeatedly
// over one connection.
class X11Backend final : public CaptureBackend {
public:
    explicit X11Backend(std::string display) : m_display(std::move(display)) {}

    std::unique_ptr<SourceQueries> open_queries() override { return std::make_unique<X11Queries>(m_display); }

    std::vector<CaptureSource> list_sources() override {
        auto display = open_display(m_display);
        // The x11:: prefix is needed here and below, because the member of the same name hides the
        // function of the namespace.
        return display ? x11::list_sources(display.get()) : std::vector<CaptureSource>{};
    }
    std::optional<SourceRect> source_rect(std::uint64_t kind, std::uint64_t id) override {
        auto display = open_display(m_display);
        return display ? x11::source_rect(display.get(), kind, id) : std::nullopt;
    }
    bool window_minimised(std::uint64_t window) override {
        auto display = open_display(m_display);
        // An unreachable server counts as not minimised.
        return display && minimised(display.get(), static_cast<Window>(window));
    }
    std::optional<std::uint32_t> window_process(std::uint64_t window) override {
        auto display = open_display(m_display);
        return display ? window_pid(display.get(), static_cast<Window>(window)) : std::nullopt;
    }
    // Lists the settings to try, richest first. With at least one extension present there are two
    // attempts, the probed settings and then the defaults; with neither, or without a server,
    // there is one.
    std::vector<PrimarySettings> primary_attempts() override {
        auto display = open_display(m_display);
        PrimarySettings probed;
        int event_base = 0, error_base = 0;
        if (display && XFixesQueryExtension(display.get(), &event_base, &error_base)) probed.cursor = true;
        if (display && XDamageQueryExtension(display.get(), &event_base, &error_base)) probed.change_pacing = true;
        std::vector<PrimarySettings> attempts{probed};
        // Skipped when nothing was found, since the probed settings are then the defaults and the
        // second attempt would repeat the first.
        if (probed.cursor || probed.change_pacing) attempts.push_back(PrimarySettings{});
        return attempts;
    }
    Result<CaptureThread> start_primary(std::uint64_t kind, std::uint64_t id, const PrimarySettings& settings,
                                        CaptureEnds ends, ReportSender report) override {
        return x11::start_primary(m_display, kind, id, settings, std::move(ends), std::move(report));
    }
    Result<CaptureThread> start_fallback(std::uint64_t kind, std::uint64_t id, CaptureEnds ends,
                                         ReportSender report) override {
        return x11::start_fallback(m_display, kind, id, std::move(ends), std::move(report));
    }

private:
    std::string m_display;
};

}  // namespace

}  // namespace tolvenar::video::x11

namespace tolvenar::video {

// Opens no connection, so a wrong or unreachable display shows up only in later calls, as empty
// answers or a failed start.
std::shared_ptr<CaptureBackend> x11_capture_backend(std::string display) {
    return std::make_shared<x11::X11Backend>(std::move(display));
}

}  // namespace tolvenar::video
