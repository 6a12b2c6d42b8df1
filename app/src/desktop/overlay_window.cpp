/*
 * Puts finished canvases on an X display in a small unmanaged window and brings pointer input back
 * from it. Pixels go in through present, which maps the window when needed, and input comes out
 * through wait, which sleeps on the X connection and an eventfd so that OverlayWaker::wake can
 * interrupt it. Opening a window marks the calling thread and ties a lost connection to X::lost,
 * so the same thread should open and use it. X also remembers the last size and position, which
 * present, clear and move share.
 */
#include "desktop/overlay_window.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace tolvenar::desktop {

// Non-blocking, so take() on an unsignalled waker returns at once. If eventfd fails the descriptor
// is -1: wake and take then do nothing, and poll skips negative descriptors.
OverlayWaker::OverlayWaker() : m_fd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
OverlayWaker::~OverlayWaker() {
    if (m_fd >= 0) ::close(m_fd);
}
void OverlayWaker::wake() const {
    const std::uint64_t one = 1;
    if (m_fd >= 0) [[maybe_unused]] auto n = ::write(m_fd, &one, sizeof one);
}
// A read returns the whole count and resets it, so five wakes before one take give a single true.
// OverlayWindow::wait does not drain the descriptor; until take is called, later waits return
// without sleeping.
bool OverlayWaker::take() const {
    std::uint64_t count = 0;
    return m_fd >= 0 && ::read(m_fd, &count, sizeof count) == sizeof count && count > 0;
}

namespace {

// A lost server ends the overlay thread that noticed it; on any other
// thread the earlier handler (by default: exit) still runs.
thread_local bool t_overlay_thread = false;
XIOErrorHandler g_earlier_io_handler = nullptr;

// Returning lets Xlib go on to the display's exit handler, which open points at X::lost.
int overlay_io_error(Display* display) {
    if (t_overlay_thread) return 0;
    return g_earlier_io_handler ? g_earlier_io_handler(display) : 0;
}

}  // namespace

struct OverlayWindow::X {
    Display* display = nullptr;
    Window window = 0;
    Visual* visual = nullptr;
    int depth = 24;
    Colormap colormap = 0;
    GC gc = nullptr;
    int width = 1, height = 1, x = 0, y = 0;
    // Xlib holds this field's address while the display is open, so X must stay where it was
    // allocated.
    bool lost = false;  // the server went away

    // Copes with a half-built X, since open can return early at several points. The display closes
    // last because freeing the others needs the connection.
    ~X() {
        if (lost) {
            // Requests to a dead server are dropped; the GC's memory is not.
            if (gc) XFreeGC(display, gc);
            XCloseDisplay(display);
            return;
        }
        if (gc) XFreeGC(display, gc);
        if (window) XDestroyWindow(display, window);
        if (colormap) XFreeColormap(display, colormap);
        if (display) XCloseDisplay(display);
    }
};

std::unique_ptr<OverlayWindow> OverlayWindow::open(const std::string& wm_class, const std::string& title,
                                                   const char* display) {
    auto self = std::unique_ptr<OverlayWindow>(new OverlayWindow());
    self->m_x = std::make_unique<X>();
    X& x = *self->m_x;
    // Installed once per process. A second XSetIOErrorHandler would return overlay_io_error itself
    // as the earlier handler, and on other threads it would then call itself without end.
    static std::once_flag handler_set;
    std::call_once(handler_set, [] { g_earlier_io_handler = XSetIOErrorHandler(overlay_io_error); });
    // Set before connecting, so an I/O error during XOpenDisplay already counts as this thread's.
    // It is never cleared.
    t_overlay_thread = true;
    x.display = XOpenDisplay(display);
    if (!x.display) return nullptr;
    // A server that goes away ends this window's thread, not the process.
    XSetIOErrorExitHandler(
        x.display, [](Display*, void* lost) { *static_cast<bool*>(lost) = true; }, &x.lost);
    const int screen = DefaultScreen(x.display);
    const Window root = RootWindow(x.display, screen);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.event_mask = PointerMotionMask | ButtonPressMask | ButtonReleaseMask | LeaveWindowMask;
    // A window whose depth differs from its parent's needs its own border pixel and colormap, or
    // the server answers BadMatch. The zeroed attributes make border and background transparent at
    // depth 32.
    unsigned long mask = CWOverrideRedirect | CWEventMask | CWBorderPixel | CWBackPixel;
    XVisualInfo info{};
    // A see-through window where the server offers one; the pixels carry
    // the alpha already, so without it the picture is the same.
    if (XMatchVisualInfo(x.display, screen, 32, TrueColor, &info)) {
        x.visual = info.visual;
        x.depth = 32;
        x.colormap = XCreateColormap(x.display, root, x.visual, AllocNone);
        attributes.colormap = x.colormap;
        mask |= CWColormap;
    } else {
        x.visual = DefaultVisual(x.display, screen);
        x.depth = DefaultDepth(x.display, screen);
    }
    // Starts unmapped, 1 × 1 at the origin, matching the defaults in X that present compares
    // against.
    x.window = XCreateWindow(x.display, root, 0, 0, 1, 1, 0, x.depth, InputOutput, x.visual, mask, &attributes);
    if (!x.window) return nullptr;
    XClassHint hint{};
    std::string name = wm_class;
    hint.res_name = name.data();
    hint.res_class = name.data();
    XSetClassHint(x.display, x.window, &hint);
    Xutf8SetWMProperties(x.display, x.window, title.c_str(), title.c_str(), nullptr, 0, nullptr, nullptr, nullptr);
    const Atom utf8 = XInternAtom(x.display, "UTF8_STRING", False);
    XChangeProperty(x.display, x.window, XInternAtom(x.display, "_NET_WM_NAME", False), utf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(title.data()), static_cast<int>(title.size()));
    // Format 32 properties are passed to Xlib as arrays of C long, even where long has 64 bits.
    // Atom has that width, so the array can go in as it is.
    Atom states[] = {XInternAtom(x.display, "_NET_WM_STATE_ABOVE", False),
                     XInternAtom(x.display, "_NET_WM_STATE_SKIP_TASKBAR", False)};
    XChangeProperty(x.display, x.window, XInternAtom(x.display, "_NET_WM_STATE", False), XA_ATOM, 32,
                    PropModeReplace, reinterpret_cast<unsigned char*>(states), 2);
    Atom type = XInternAtom(x.display, "_NET_WM_WINDOW_TYPE_NOTIFICATION", False);
    XChangeProperty(x.display, x.window, XInternAtom(x.display, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32,
                    PropModeReplace, reinterpret_cast<unsigned char*>(&type), 1);
    // Never takes the keyboard from the program the user is in.
    XWMHints wm_hints{};
    wm_hints.flags = InputHint;
    wm_hints.input = False;
    XSetWMHints(x.display, x.window, &wm_hints);
    x.gc = XCreateGC(x.display, x.window, 0, nullptr);
    XFlush(x.display);
    return self;
}

OverlayWindow::~OverlayWindow() = default;

bool OverlayWindow::lost() const { return m_x->lost; }

// Takes the canvas by value because the window alpha is multiplied into its pixels. An empty
// canvas or a failed image gives false.
bool OverlayWindow::present(OverlayCanvas canvas, int px, int py, std::uint8_t alpha) {
    X& x = *m_x;
    if (canvas.width < 1 || canvas.height < 1) return false;
    apply_window_alpha(canvas, alpha);
    if (canvas.width != x.width || canvas.height != x.height || px != x.x || py != x.y) {
        XMoveResizeWindow(x.display, x.window, px, py, static_cast<unsigned>(canvas.width),
                          static_cast<unsigned>(canvas.height));
        x.width = canvas.width, x.height = canvas.height, x.x = px, x.y = py;
    }
    XImage* image = XCreateImage(x.display, x.visual, static_cast<unsigned>(x.depth), ZPixmap, 0,
                                 reinterpret_cast<char*>(canvas.pixels.data()), static_cast<unsigned>(canvas.width),
                                 static_cast<unsigned>(canvas.height), 32, canvas.width * 4);
    if (!image) return false;
    // Mapping comes before XPutImage because X does not keep what is drawn into an unmapped
    // window.
    if (!m_visible) {
        XMapRaised(x.display, x.window);
        m_visible = true;
    }
    XPutImage(x.display, x.window, x.gc, image, 0, 0, 0, 0, static_cast<unsigned>(canvas.width),
              static_cast<unsigned>(canvas.height));
    // XDestroyImage would otherwise free this memory, and the vector would free it again.
    image->data = nullptr;  // the canvas owns the pixels
    XDestroyImage(image);
    XFlush(x.display);
    return true;
}

void OverlayWindow::clear() {
    if (!m_visible) return;
    X& x = *m_x;
    OverlayCanvas empty(x.width, x.height);
    present(std::move(empty), x.x, x.y, 255);
}

void OverlayWindow::hide() {
    if (!m_visible) return;
    XUnmapWindow(m_x->display, m_x->window);
    XFlush(m_x->display);
    m_visible = false;
}

// The new place is stored too, or a later present at the old position would see no change and skip
// its move.
void OverlayWindow::move(int px, int py) {
    X& x = *m_x;
    x.x = px, x.y = py;
    XMoveWindow(x.display, x.window, px, py);
    XFlush(x.display);
}

void OverlayWindow::raise() {
    if (!m_visible) return;
    XRaiseWindow(m_x->display, m_x->window);
    XFlush(m_x->display);
}

PixelRect OverlayWindow::root_size() const {
    Display* d = m_x->display;
    return {0, 0, std::max(1, DisplayWidth(d, DefaultScreen(d))), std::max(1, DisplayHeight(d, DefaultScreen(d)))};
}

namespace {

// Tries the window manager's work area, then the primary monitor or else the first one, then a
// fixed 1280 × 720. An area without width or height counts as no answer and falls through to the
// next source.
PixelRect work_area_of(Display* d) {
    const Window root = DefaultRootWindow(d);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, root, XInternAtom(d, "_NET_WORKAREA", False), 0, 4, False, XA_CARDINAL, &type, &format,
                           &count, &after, &data) == Success &&
        data && format == 32 && count >= 4) {
        const auto* v = reinterpret_cast<const long*>(data);
        PixelRect area{static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[2]), static_cast<int>(v[3])};
        XFree(data);
        if (area.width > 0 && area.height > 0) return area;
    } else if (data) {
        XFree(data);
    }
    int monitors = 0;
    if (XRRMonitorInfo* info = XRRGetMonitors(d, root, True, &monitors)) {
        PixelRect area;
        for (int i = 0; i < monitors; ++i)
            if (info[i].primary || i == 0) area = {info[i].x, info[i].y, info[i].width, info[i].height};
        XRRFreeMonitors(info);
        if (area.width > 0 && area.height > 0) return area;
    }
    return {0, 0, 1280, 720};
}

}  // namespace

PixelRect OverlayWindow::work_area() const { return work_area_of(m_x->display); }

std::optional<PixelRect> session_work_area() {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return std::nullopt;
    const PixelRect area = work_area_of(d);
    XCloseDisplay(d);
    return area;
}

std::optional<std::pair<int, int>> OverlayWindow::pointer() const {
    Window root = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    if (!XQueryPointer(m_x->display, DefaultRootWindow(m_x->display), &root, &child, &rx, &ry, &wx, &wy, &mask))
        return std::nullopt;
    return std::make_pair(rx, ry);
}

std::vector<OverlayInput> OverlayWindow::wait(const OverlayWaker& waker,
                                              std::optional<std::chrono::steady_clock::time_point> deadline) {
    X& x = *m_x;
    std::vector<OverlayInput> inputs;
    if (x.lost) return inputs;
    // Events Xlib has already read into its queue no longer show on the socket, so poll is only
    // right when XPending finds none.
    if (!XPending(x.display)) {
        pollfd fds[2] = {{ConnectionNumber(x.display), POLLIN, 0}, {waker.fd(), POLLIN, 0}};
        int timeout = -1;
        if (deadline) {
            // Rounded up: with 0.4 ms left, rounding down would give a timeout of 0 and let a
            // caller spin until the deadline.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
            // A past deadline polls without sleeping. A distant one is cut to 60 s, so wait can
            // return empty before it, and callers must check the time themselves.
            timeout = static_cast<int>(std::clamp<long long>(left.count(), 0, 60'000));
        }
        ::poll(fds, 2, timeout);
    }
    while (!x.lost && XPending(x.display)) {
        XEvent event;
        XNextEvent(x.display, &event);
        OverlayInput input;
        switch (event.type) {
        case MotionNotify:
            input = {OverlayInput::Kind::Move, event.xmotion.x, event.xmotion.y, event.xmotion.x_root,
                     event.xmotion.y_root, 0};
            break;
        case LeaveNotify:
            input.kind = OverlayInput::Kind::Leave;
            break;
        case ButtonPress:
        case ButtonRelease: {
            const XButtonEvent& b = event.xbutton;
            // X reports a wheel step as a press and a release of button 4 or 5; counting both
            // would double it.
            if (b.button == Button4 || b.button == Button5) {
                if (event.type == ButtonRelease) continue;
                input = {OverlayInput::Kind::Wheel, b.x, b.y, b.x_root, b.y_root, b.button == Button4 ? 1 : -1};
            } else if (b.button == Button1) {
                input = {event.type == ButtonPress ? OverlayInput::Kind::Press : OverlayInput::Kind::Release,
                         b.x, b.y, b.x_root, b.y_root, 0};
            } else {
                continue;
            }
            break;
        }
        default:
            continue;
        }
        inputs.push_back(input);
    }
    return inputs;
}

}  // namespace tolvenar::desktop
