// For the video tests: a private X server of 2560 × 1440 with Composite,
// and a test client that makes windows with titles, types, process ids,
// window states and patterned backgrounds, sets the stacking list and
// splits the screen into monitors.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "netlab/x_server.h"
#include "video/pattern.h"

namespace tolvenar::video::test {

// The same size stands written out in start_test_server's "-screen" argument, so a change here
// must be made there too, or tests would work out positions for another screen.
inline constexpr std::uint32_t SCREEN_WIDTH = 2560;
inline constexpr std::uint32_t SCREEN_HEIGHT = 1440;

// The server's screen with the test's extra arguments.
inline std::optional<netlab::XServer> start_test_server(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"-screen", "0", "2560x1440x24"};
    args.insert(args.end(), extra.begin(), extra.end());
    auto server = netlab::XServer::start(args);
    // ADD_FAILURE marks the test as failed but does not leave it, so the caller must look at the
    // optional and stop by itself.
    if (!server) {
        ADD_FAILURE() << server.error().text;
        return std::nullopt;
    }
    return server.release_value();
}

// A colour picture drawn by the pattern rule with an offset, so that a
// picture taken at some place can be compared with what lies there.
inline std::vector<std::uint8_t> offset_pattern(std::uint32_t width, std::uint32_t height, std::uint32_t dx,
                                                std::uint32_t dy) {
    std::vector<std::uint8_t> px(static_cast<std::size_t>(width) * height * 4);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            // Pixel (x, y) gets the pattern's colour at (x + dx, y + dy): with dx = 100, column 0
            // here equals column 100 of the unshifted pattern.
            const Rgb& c = pattern_colour(x + dx, y + dy);
            std::uint8_t* p = &px[(static_cast<std::size_t>(y) * width + x) * 4];
            // Blue comes first because a little-endian 32-bit pixel 0xRRGGBB lies in memory that
            // way: r 0x11, g 0x22, b 0x33 gives the bytes 33 22 11 FF.
            p[0] = c.b;
            p[1] = c.g;
            p[2] = c.r;
            p[3] = 255;
        }
    return px;
}

// One connection to the server, which must be checked with ok() before other calls, as they hand
// m_display to Xlib untested. Most changes end in XSync, so the server has handled them before a
// test looks through another connection. set_title and set_cardinal do not: called alone, their
// request may wait in Xlib's buffer until something flushes it.
class TestClient {
public:
    explicit TestClient(const std::string& display) : m_display(XOpenDisplay(display.c_str())) {}
    ~TestClient() {
        if (!m_display) return;
        // Pixmaps need the open connection, so they go first. Windows still left are destroyed by
        // the server when the connection closes.
        for (Pixmap p : m_pixmaps) XFreePixmap(m_display, p);
        XCloseDisplay(m_display);
    }
    TestClient(const TestClient&) = delete;
    TestClient& operator=(const TestClient&) = delete;

    bool ok() const { return m_display != nullptr; }
    Display* display() const { return m_display; }
    Window root() const { return DefaultRootWindow(m_display); }
    Atom atom(const char* name) const { return XInternAtom(m_display, name, False); }

    struct WindowSpec {
        int x = 0, y = 0;
        unsigned width = 200, height = 100;
        // No value leaves _NET_WM_NAME unset, while an empty string sets it with length zero, so
        // both cases can be tested.
        std::optional<std::string> title = "Ventana";
        std::optional<std::uint32_t> pid{};
        std::optional<std::string> type{};  // "_NET_WM_WINDOW_TYPE_..."
        bool override_redirect = false;
        bool map = true;
        bool set_wm_state = false;
        std::optional<std::uint32_t> background{};  // a flat 0xRRGGBB; else the pattern
    };

    // Properties and background are in place before the window is mapped, so whoever sees it
    // appear finds them complete. The border is 0, which makes the outer size exactly width ×
    // height.
    Window create_window(const WindowSpec& spec) {
        XSetWindowAttributes attributes{};
        attributes.override_redirect = spec.override_redirect ? True : False;
        const Window w = XCreateWindow(m_display, root(), spec.x, spec.y, spec.width, spec.height, 0, CopyFromParent,
                                       InputOutput, CopyFromParent, CWOverrideRedirect, &attributes);
        if (spec.title) set_title(w, *spec.title);
        if (spec.pid) set_cardinal(w, "_NET_WM_PID", *spec.pid);
        if (spec.type) {
            const Atom type = atom(spec.type->c_str());
            XChangeProperty(m_display, w, atom("_NET_WM_WINDOW_TYPE"), XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(&type), 1);
        }
        if (spec.background) set_flat_background(w, *spec.background);
        else set_pattern_background(w, spec.width, spec.height, 0, 0);
        if (spec.set_wm_state) set_wm_state(w, NormalState);
        if (spec.map) XMapRaised(m_display, w);
        XSync(m_display, False);
        return w;
    }

    void set_title(Window w, const std::string& title) {
        // Format 8 counts bytes, not characters, and no closing zero is sent: "Año" has length 4.
        XChangeProperty(m_display, w, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(title.data()), static_cast<int>(title.size()));
    }
    // Xlib reads format 32 data as C longs, even where a long has 64 bits. The value is therefore
    // widened to unsigned long; the address of a 32-bit integer would make Xlib read past it.
    void set_cardinal(Window w, const char* name, unsigned long value) {
        XChangeProperty(m_display, w, atom(name), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&value), 1);
    }
    void set_wm_state(Window w, long state) {
        // The state is followed by the icon window, here None. A window manager normally writes
        // this property.
        const long data[2] = {state, None};
        XChangeProperty(m_display, w, atom("WM_STATE"), atom("WM_STATE"), 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(data), 2);
        XSync(m_display, False);
    }
    void set_flat_background(Window w, std::uint32_t rgb) {
        XSetWindowBackground(m_display, w, rgb);
        // Setting a background does not repaint what is already shown; clearing the window does.
        XClearWindow(m_display, w);
        XSync(m_display, False);
    }
    // The pattern, shifted by (dx, dy), as the window's background, which
    // the server paints itself whenever the window needs it.
    void set_pattern_background(Window w, unsigned width, unsigned height, std::uint32_t dx, std::uint32_t dy) {
        auto px = offset_pattern(width, height, dx, dy);
        set_picture_background(w, width, height, px);
    }
    void set_picture_background(Window w, unsigned width, unsigned height, std::vector<std::uint8_t> bgra) {
        const int screen = DefaultScreen(m_display);
        const Pixmap pixmap = XCreatePixmap(m_display, w, width, height, static_cast<unsigned>(DefaultDepth(m_display, screen)));
        // With 32-bit padding and 0 bytes per line, Xlib works out rows without gaps: a width of
        // 200 gives 800 bytes. So bgra must hold width × height × 4 bytes.
        XImage* image = XCreateImage(m_display, DefaultVisual(m_display, screen),
                                     static_cast<unsigned>(DefaultDepth(m_display, screen)), ZPixmap, 0,
                                     reinterpret_cast<char*>(bgra.data()), width, height, 32, 0);
        const GC gc = XCreateGC(m_display, pixmap, 0, nullptr);
        XPutImage(m_display, pixmap, gc, image, 0, 0, 0, 0, width, height);
        XFreeGC(m_display, gc);
        // XDestroyImage would free the pixels, but they belong to the vector, so the pointer is
        // taken away first.
        image->data = nullptr;
        XDestroyImage(image);
        XSetWindowBackgroundPixmap(m_display, w, pixmap);
        m_pixmaps.push_back(pixmap);
        XClearWindow(m_display, w);
        XSync(m_display, False);
    }
    // This only writes the list on the root window, replacing the previous one; the windows' real
    // order stays as it was.
    void set_stacking(const std::vector<Window>& bottom_to_top) {
        std::vector<unsigned long> ids(bottom_to_top.begin(), bottom_to_top.end());
        XChangeProperty(m_display, root(), atom("_NET_CLIENT_LIST_STACKING"), XA_WINDOW, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(ids.data()), static_cast<int>(ids.size()));
        XSync(m_display, False);
    }
    // Monitors by name and geometry; the first takes the screen's output so
    // that the output's own monitor gives way to these.
    void set_monitors(const std::vector<std::array<int, 4>>& geometry) {
        XRRScreenResources* resources = XRRGetScreenResources(m_display, root());
        for (std::size_t i = 0; i < geometry.size(); ++i) {
            // Room for one output id is asked for only in the first monitor, and only if the
            // screen has an output. The later ones are made of geometry alone.
            XRRMonitorInfo* m = XRRAllocateMonitor(m_display, i == 0 && resources && resources->noutput > 0 ? 1 : 0);
            const std::string name = "prueba-" + std::to_string(i);
            m->name = atom(name.c_str());
            m->x = geometry[i][0];
            m->y = geometry[i][1];
            m->width = geometry[i][2];
            m->height = geometry[i][3];
            // Millimetres at four pixels each, about 100 dpi: 2560 pixels become 640 mm.
            m->mwidth = geometry[i][2] / 4;
            m->mheight = geometry[i][3] / 4;
            // A count above 0 also proves that resources is not null, by the condition used at
            // allocation.
            if (m->noutput > 0) m->outputs[0] = resources->outputs[0];
            XRRSetMonitor(m_display, root(), m);
            XRRFreeMonitors(m);
        }
        if (resources) XRRFreeScreenResources(resources);
        XSync(m_display, False);
    }
    // Paints a flat rectangle into a window, as a program drawing would.
    void fill(Window w, int x, int y, unsigned width, unsigned height, std::uint32_t rgb) {
        const GC gc = XCreateGC(m_display, w, 0, nullptr);
        XSetForeground(m_display, gc, rgb);
        XFillRectangle(m_display, w, gc, x, y, width, height);
        XFreeGC(m_display, gc);
        XSync(m_display, False);
    }
    void move_pointer(int x, int y) {
        // With the root as destination, x and y are screen coordinates; None as source moves the
        // pointer wherever it is now.
        XWarpPointer(m_display, None, root(), 0, 0, 0, 0, x, y);
        XSync(m_display, False);
    }
    void destroy(Window w) {
        XDestroyWindow(m_display, w);
        XSync(m_display, False);
    }

private:
    Display* m_display;
    std::vector<Pixmap> m_pixmaps;
};

// How many pixels of two BGRA pictures differ in their colour bytes.
inline std::size_t differing_pixels(const std::vector<std::uint8_t>& got, const std::vector<std::uint8_t>& want) {
    std::size_t n = 0;
    // Three bytes are compared, so a different alpha alone does not count. The loop stops at the
    // end of the shorter picture.
    for (std::size_t i = 0; i + 3 < got.size() && i + 3 < want.size(); i += 4)
        if (std::memcmp(&got[i], &want[i], 3) != 0) ++n;
    // Pixels that only one picture has count as different: 800 bytes against 1200 add 100.
    return n + (got.size() > want.size() ? got.size() - want.size() : want.size() - got.size()) / 4;
}

}  // namespace tolvenar::video::test
