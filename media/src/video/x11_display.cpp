/*
 * Wraps Xlib so that capture code gets return values instead of process-wide error callbacks.
 * Opening a connection or making an ErrorTrap installs one handler for the process, while the trap
 * count and the recorded error are kept per thread. The query functions send their requests under
 * a trap, wait for the server through `failed`, and then return a value or an empty result.
 * Property readers all go through read_property, and the title, pid and iconic checks build on it.
 * The pixel functions at the end work on images with four bytes per pixel.
 */
#include "video/x11_display.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace tolvenar::video::x11 {

namespace {

// Xlib's error handler is one for the process; errors of the capture's own
// connections stay with the thread that made the request.
thread_local int t_traps = 0;
// First error code seen since the last clear; 0 means no request failed.
thread_local int t_error = 0;
XErrorHandler g_previous_handler = nullptr;

// With a trap alive on this thread the error is only noted, and later ones are dropped because
// `failed` just asks whether there was one. Without a trap the error goes on to the handler that
// was set before.
int on_x_error(Display* display, XErrorEvent* event) {
    if (t_traps > 0) {
        if (t_error == 0) t_error = event->error_code;
        return 0;
    }
    return g_previous_handler ? g_previous_handler(display, event) : 0;
}

void install_error_handler() {
    static std::once_flag once;
    // Installing twice would hand back on_x_error as its own predecessor, and an untrapped error
    // would then call itself without end.
    std::call_once(once, [] { g_previous_handler = XSetErrorHandler(on_x_error); });
}

// A lost server ends the connection's use, not the program: the calls that
// follow fail and the capture ends.
void on_lost_server(Display*, void*) {}

// Decodes each sequence and checks its value as well as its shape. E2 82 AC starts with 2, becomes
// 0x82 after the second byte and 0x20AC after the third, which is above the minimum of 0x800 and
// accepted.
bool valid_utf8(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t extra;
        std::uint32_t min;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1;
            min = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            min = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            min = 0x10000;
        } else {
            return false;
        }
        // i + extra is the index of the last byte of the sequence, so a text cut off in the middle
        // is refused before that byte is read.
        if (i + extra >= text.size()) return false;
        // The shift leaves just the payload bits of the lead byte: 0x1F for two-byte, 0x0F for
        // three-byte and 0x07 for four-byte sequences.
        std::uint32_t code = c & (0x3F >> extra);
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto d = static_cast<unsigned char>(text[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            code = (code << 6) | (d & 0x3F);
        }
        // Refuses overlong forms, surrogates and values past the Unicode range. C0 80 has a valid
        // shape but decodes to 0, below its minimum of 0x80.
        if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        i += extra + 1;
    }
    return true;
}

// A Latin-1 byte is its own code point, so at most two UTF-8 bytes are needed: E9 becomes C3 A9.
std::string latin1_to_utf8(const std::string& text) {
    std::string out;
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
            out.push_back(ch);
        } else {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

struct Property {
    Atom type = None;
    int format = 0;
    std::vector<unsigned char> bytes;  // for format 32, unsigned longs
    // Counts items of `format` bits, not bytes.
    unsigned long items = 0;
};

std::optional<Property> read_property(Display* display, Window window, Atom property) {
    ErrorTrap trap;
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    // The length is given in 32-bit units, so at most 262144 bytes are read from the start of the
    // property.
    const int rc = XGetWindowProperty(display, window, property, 0, 1 << 16, False, AnyPropertyType, &type, &format,
                                      &items, &after, &data);
    const bool broken = trap.failed(display);
    // An absent property still returns Success, with type None. Xlib may have allocated data in
    // these cases too, so it is freed before leaving.
    if (rc != Success || broken || type == None) {
        if (data) XFree(data);
        return std::nullopt;
    }
    Property p;
    p.type = type;
    p.format = format;
    p.items = items;
    // Xlib returns format 32 items as C longs whatever their size: where a long has 8 bytes, three
    // items fill 24 bytes, not 12.
    const std::size_t unit = format == 32 ? sizeof(unsigned long) : format == 16 ? sizeof(short) : 1;
    if (data) {
        p.bytes.assign(data, data + items * unit);
        XFree(data);
    }
    return p;
}

}  // namespace

namespace {

// Xlib's handler for a lost server is one for the process: on a thread
// that keeps its own connection it only ends that connection.
thread_local int t_kept = 0;
XIOErrorHandler g_earlier_io_handler = nullptr;

int on_io_error(Display* display) {
    // Returning lets Xlib go on to the exit handler of that connection, which decides what happens
    // next.
    if (t_kept > 0) return 0;
    return g_earlier_io_handler ? g_earlier_io_handler(display) : 0;
}

}  // namespace

// The handler stays installed for good; only the count goes up and down. The count belongs to the
// thread, so the object must be destroyed on the thread that made it.
KeepsOwnConnections::KeepsOwnConnections() {
    install_error_handler();
    static std::once_flag handler_set;
    std::call_once(handler_set, [] { g_earlier_io_handler = XSetIOErrorHandler(on_io_error); });
    ++t_kept;
}

KeepsOwnConnections::~KeepsOwnConnections() { --t_kept; }

KeptDisplay::KeptDisplay(std::string name) : m_name(std::move(name)) {}

// m_keeps is destroyed after this body, so a server lost during the close is still handled as this
// thread's own matter.
KeptDisplay::~KeptDisplay() {
    if (m_display) XCloseDisplay(m_display);
}

// Closes a lost connection before opening its successor, so a pointer from an earlier call may be
// dead after this one. A failed open leaves null and is tried again on the next call.
Display* KeptDisplay::get() {
    if (m_display && m_lost) {
        // Requests to a server that went away are dropped.
        XCloseDisplay(m_display);
        m_display = nullptr;
    }
    if (!m_display) {
        m_lost = false;
        m_display = XOpenDisplay(m_name.empty() ? nullptr : m_name.c_str());
        if (m_display) {
            // The handler belongs to one connection and is set again after each open. It writes
            // through the address of m_lost, which therefore must not move while the connection
            // lives.
            XSetIOErrorExitHandler(
                m_display, [](Display*, void* flag) { *static_cast<bool*>(flag) = true; }, &m_lost);
            ++m_opened;
        }
    }
    return m_display;
}

void DisplayCloser::operator()(Display* display) const {
    if (display) XCloseDisplay(display);
}

DisplayHandle open_display(const std::string& name) {
    install_error_handler();
    Display* display = XOpenDisplay(name.empty() ? nullptr : name.c_str());
    // Xlib's default exit handler ends the process; this one returns, and the request that met the
    // loss fails instead.
    if (display) XSetIOErrorExitHandler(display, on_lost_server, nullptr);
    return DisplayHandle(display);
}

ErrorTrap::ErrorTrap() {
    install_error_handler();
    // Only the outermost trap starts with a clean record. Nested traps share it, so an inner
    // `failed` also collects an error the outer one has not asked about yet.
    if (t_traps++ == 0) t_error = 0;
}

ErrorTrap::~ErrorTrap() { --t_traps; }

bool ErrorTrap::failed(Display* display) {
    // Requests are buffered and their errors arrive later. Without this round trip an error could
    // turn up after the check and be blamed on another request.
    XSync(display, False);
    const bool failed = t_error != 0;
    t_error = 0;
    return failed;
}

Atom atom(Display* display, const char* name) { return XInternAtom(display, name, False); }

// A property of another type or format counts as absent, unless AnyPropertyType is asked for. A
// property that exists with no items gives an empty vector, so callers check for that before
// taking the first item.
std::optional<std::vector<unsigned long>> read_cardinals(Display* display, Window window, const char* property,
                                                         Atom type) {
    auto p = read_property(display, window, atom(display, property));
    if (!p || p->format != 32 || (type != AnyPropertyType && p->type != type)) return std::nullopt;
    std::vector<unsigned long> out(p->items);
    std::memcpy(out.data(), p->bytes.data(), out.size() * sizeof(unsigned long));
    return out;
}

std::optional<Title> window_title(Display* display, Window window) {
    const Atom utf8 = atom(display, "UTF8_STRING");
    // A _NET_WM_NAME of the right type settles the answer even when its bytes are invalid; WM_NAME
    // is read only when this one is missing or of another type.
    if (auto p = read_property(display, window, atom(display, "_NET_WM_NAME")); p && p->format == 8 && p->type == utf8) {
        std::string text(p->bytes.begin(), p->bytes.end());
        const bool valid = valid_utf8(text);
        return Title{valid ? text : std::string(), valid};
    }
    auto p = read_property(display, window, XA_WM_NAME);
    if (!p || p->format != 8) return std::nullopt;
    std::string text(p->bytes.begin(), p->bytes.end());
    // XA_STRING is Latin-1 by convention and can always be converted. Other 8-bit types are
    // accepted only if their bytes happen to be valid UTF-8.
    if (p->type == XA_STRING) return Title{latin1_to_utf8(text), true};
    const bool valid = valid_utf8(text);
    return Title{valid ? text : std::string(), valid};
}

std::optional<std::uint32_t> window_pid(Display* display, Window window) {
    auto pid = read_cardinals(display, window, "_NET_WM_PID", XA_CARDINAL);
    // Zero or a value beyond 32 bits counts as no pid, so the cast below loses nothing.
    if (!pid || pid->empty() || (*pid)[0] == 0 || (*pid)[0] > UINT32_MAX) return std::nullopt;
    return static_cast<std::uint32_t>((*pid)[0]);
}

bool window_iconic(Display* display, Window window) {
    const Atom wm_state = atom(display, "WM_STATE");
    // The WM_STATE property has the atom WM_STATE as its type too.
    if (auto state = read_cardinals(display, window, "WM_STATE", wm_state); state && !state->empty()) {
        if ((*state)[0] == IconicState) return true;
    }
    if (auto states = read_cardinals(display, window, "_NET_WM_STATE", XA_ATOM)) {
        const Atom hidden = atom(display, "_NET_WM_STATE_HIDDEN");
        if (std::find(states->begin(), states->end(), hidden) != states->end()) return true;
    }
    return false;
}

bool window_exists(Display* display, Window window) {
    ErrorTrap trap;
    XWindowAttributes attributes;
    const Status ok = XGetWindowAttributes(display, window, &attributes);
    // `failed` comes first so that it runs even when the query returned 0; the error is then
    // cleared and not left to an enclosing trap.
    return !trap.failed(display) && ok != 0;
}

std::vector<std::optional<Monitor>> monitors(Display* display) {
    std::vector<std::optional<Monitor>> out;
    int event_base = 0, error_base = 0;
    if (!XRRQueryExtension(display, &event_base, &error_base)) return out;
    ErrorTrap trap;
    int count = 0;
    // True asks for active monitors only.
    XRRMonitorInfo* info = XRRGetMonitors(display, DefaultRootWindow(display), True, &count);
    if (trap.failed(display) || !info) {
        if (info) XRRFreeMonitors(info);
        return out;
    }
    for (int i = 0; i < count; ++i) {
        if (info[i].width <= 0 || info[i].height <= 0) {
            out.emplace_back();
            continue;
        }
        out.push_back(Monitor{info[i].x, info[i].y, static_cast<std::uint32_t>(info[i].width),
                              static_cast<std::uint32_t>(info[i].height)});
    }
    XRRFreeMonitors(info);
    return out;
}

std::optional<SourceRect> window_rect(Display* display, Window window) {
    ErrorTrap trap;
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, window, &attributes) == 0 || trap.failed(display)) return std::nullopt;
    int x = 0, y = 0;
    Window child = None;
    // The position in the attributes is relative to the parent, which may be a window manager's
    // frame, so the window's origin is translated to the root. An 800 × 600 window at 100, 50
    // gives 100, 50, 900, 650.
    XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child);
    if (trap.failed(display) || attributes.width <= 0 || attributes.height <= 0) return std::nullopt;
    return SourceRect{x, y, x + attributes.width, y + attributes.height};
}

void blend_cursor(Display* display, std::uint8_t* pixels, std::size_t stride, std::uint32_t width,
                  std::uint32_t height, std::int32_t left, std::int32_t top) {
    int event_base = 0, error_base = 0;
    if (!XFixesQueryExtension(display, &event_base, &error_base)) return;
    ErrorTrap trap;
    XFixesCursorImage* cursor = XFixesGetCursorImage(display);
    if (trap.failed(display) || !cursor) {
        if (cursor) XFree(cursor);
        return;
    }
    // The hotspot is the pixel that lies on the pointer's position. With the pointer at 500, a
    // hotspot of 4 and left at 300, the picture starts at column 196; a negative start is clipped
    // below.
    const std::int64_t x0 = std::int64_t{cursor->x} - cursor->xhot - left;
    const std::int64_t y0 = std::int64_t{cursor->y} - cursor->yhot - top;
    for (int cy = 0; cy < cursor->height; ++cy) {
        const std::int64_t y = y0 + cy;
        if (y < 0 || y >= height) continue;
        for (int cx = 0; cx < cursor->width; ++cx) {
            const std::int64_t x = x0 + cx;
            if (x < 0 || x >= width) continue;
            // Premultiplied ARGB in the low 32 bits of each item.
            const auto argb = static_cast<std::uint32_t>(cursor->pixels[cy * cursor->width + cx]);
            const std::uint32_t a = argb >> 24;
            if (a == 0) continue;
            std::uint8_t* p = pixels + static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) * 4;
            const std::uint32_t keep = 255 - a;
            // The colour already contains its alpha, so only the background is scaled. With alpha
            // 128, blue 100 over 200 gives 100 + 200 * 127 / 255 = 199. The limit of 255 catches
            // colours larger than their alpha allows.
            p[0] = static_cast<std::uint8_t>(std::min<std::uint32_t>(255, (argb & 0xFF) + p[0] * keep / 255));
            p[1] = static_cast<std::uint8_t>(std::min<std::uint32_t>(255, ((argb >> 8) & 0xFF) + p[1] * keep / 255));
            p[2] = static_cast<std::uint8_t>(std::min<std::uint32_t>(255, ((argb >> 16) & 0xFF) + p[2] * keep / 255));
        }
    }
    XFree(cursor);
}

// Rows in the image may be padded, so the source advances by bytes_per_line and the target by
// width × 4. The image must hold at least `height` rows of 32-bit pixels.
void copy_rows(const XImage& image, std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t>& out) {
    const std::size_t row = static_cast<std::size_t>(width) * 4;
    out.resize(row * height);
    for (std::uint32_t y = 0; y < height; ++y)
        std::memcpy(out.data() + y * row, image.data + static_cast<std::size_t>(y) * image.bytes_per_line, row);
}

}  // namespace tolvenar::video::x11
