// The X11 fallback capture, "captura-gdi": plain image requests of the root
// area or of the window's pixmap into one kept image, with the pointer
// blended into screen pictures.
#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>

#include "video/fallback.h"
#include "video/x11_backend.h"
#include "video/x11_display.h"

namespace tolvenar::video::x11 {

namespace {

// The image requests fill, kept from grab to grab and made again only for
// another size or format.
class KeptImage {
public:
    KeptImage() = default;
    KeptImage(const KeptImage&) = delete;
    KeptImage& operator=(const KeptImage&) = delete;
    ~KeptImage() { reset(); }

    // Returns the kept image while visual, depth and size all match. On failure nothing stays
    // kept, so the next call starts afresh. The pointer remains owned here and is valid until the
    // next rebuild or reset.
    XImage* get(Display* display, Visual* visual, int depth, std::uint32_t width, std::uint32_t height) {
        if (m_image && m_visual == visual && m_depth == depth && m_width == width && m_height == height) return m_image;
        reset();
        // Created without data because the buffer's size depends on bytes_per_line, which Xlib
        // works out from the width and the 32-bit padding.
        m_image = XCreateImage(display, visual, static_cast<unsigned>(depth), ZPixmap, 0, nullptr, width, height, 32, 0);
        if (!m_image) return nullptr;
        // Blending and copying both step four bytes per pixel, so any other layout is refused
        // here.
        if (m_image->bits_per_pixel != 32) {
            reset();
            return nullptr;
        }
        m_data.resize(static_cast<std::size_t>(m_image->bytes_per_line) * height);
        m_image->data = m_data.data();
        m_visual = visual;
        m_depth = depth;
        m_width = width;
        m_height = height;
        return m_image;
    }

    void reset() {
        if (m_image) {
            // XDestroyImage would free the pixels as well, but they belong to m_data; the pointer
            // is cleared first to prevent a double free.
            m_image->data = nullptr;
            XDestroyImage(m_image);
        }
        m_image = nullptr;
    }

private:
    XImage* m_image = nullptr;
    std::vector<char> m_data;
    Visual* m_visual = nullptr;
    int m_depth = 0;
    std::uint32_t m_width = 0, m_height = 0;
};

// Serves one source on one connection. It borrows the display, which must outlive it, and holds a
// trap for its whole life, so it has to be made, used and destroyed on the same thread.
class X11Grabber final : public FallbackGrabber {
public:
    X11Grabber(Display* display, std::uint64_t kind, std::uint64_t id)
        : m_display(display), m_kind(kind), m_id(id), m_window(is_window_kind(kind)) {
        int event_base = 0, error_base = 0;
        if (m_window && XCompositeQueryExtension(display, &event_base, &error_base)) {
            // Redirection makes the server keep the window's picture off screen, while automatic
            // mode still paints it on screen. If this is refused, m_composite stays false and
            // grabs read the window itself.
            XCompositeRedirectWindow(display, static_cast<Window>(id), CompositeRedirectAutomatic);
            m_composite = !m_trap.failed(display);
        }
    }
    ~X11Grabber() override {
        m_image.reset();
        if (m_composite) XCompositeUnredirectWindow(m_display, static_cast<Window>(m_id), CompositeRedirectAutomatic);
        // Brings in any error of the last requests, such as a window already gone, while m_trap is
        // still alive to take it.
        XSync(m_display, False);
    }

    // Measures the source anew for each grab, so a moved or resized source is followed. The pixels
    // go from the server into the kept image and from there, packed, into the caller's buffer.
    Result<CapturedFrame> grab(std::vector<std::uint8_t> buffer) override {
        const auto rect = source_rect(m_display, m_kind, m_id);
        if (!rect) return fail(Error{"that screen or window is no longer available"});
        const std::int64_t w = std::int64_t{rect->right} - rect->left, h = std::int64_t{rect->bottom} - rect->top;
        if (w < 2 || h < 2) return fail(Error{"empty area"});
        // Clears the lowest bit to make both sides even: 1367 becomes 1366. The check above
        // ensures that neither side ends up as 0.
        const auto width = static_cast<std::uint32_t>(w) & ~1u, height = static_cast<std::uint32_t>(h) & ~1u;
        XImage* image = nullptr;
        if (m_window) {
            image = grab_window(width, height);
            if (!image) return fail(Error{"the window could not be painted"});
        } else {
            const int screen = DefaultScreen(m_display);
            image = m_image.get(m_display, DefaultVisual(m_display, screen), DefaultDepth(m_display, screen), width,
                                height);
            if (!image || !XGetSubImage(m_display, DefaultRootWindow(m_display), rect->left, rect->top, width, height,
                                        AllPlanes, ZPixmap, image, 0, 0) ||
                m_trap.failed(m_display))
                return fail(Error{"XGetImage falló"});
            // Blends into the kept image, whose whole area the next grab fetches again, so no old
            // pointer remains. left and top turn root positions into image positions.
            blend_cursor(m_display, reinterpret_cast<std::uint8_t*>(image->data),
                         static_cast<std::size_t>(image->bytes_per_line), width, height, rect->left, rect->top);
        }
        // Takes over the caller's buffer, so its storage is reused when it is large enough.
        CapturedFrame frame{std::move(buffer), width, height, PixelFormat::Bgra};
        copy_rows(*image, width, height, frame.pixels);
        return frame;
    }

    // m_id is a window only when m_window is set; for a screen it is a monitor number, so this
    // answer and the next apply to window captures alone.
    bool window_gone() override { return !window_exists(m_display, static_cast<Window>(m_id)); }
    bool window_minimised() override { return minimised(m_display, static_cast<Window>(m_id)); }
    bool source_exists() override { return source_rect(m_display, m_kind, m_id).has_value(); }
    bool is_window() const override { return m_window; }

private:
    XImage* grab_window(std::uint32_t width, std::uint32_t height) {
        const auto window = static_cast<Window>(m_id);
        XWindowAttributes attributes;
        if (XGetWindowAttributes(m_display, window, &attributes) == 0 || m_trap.failed(m_display)) return nullptr;
        // The composite pixmap holds the window's own pixels even where
        // others cover it; without it only the visible part is right.
        Drawable drawable = window;
        Pixmap pixmap = None;
        int offset = 0;
        if (m_composite) {
            // Named again for each grab because the server gives the window a new pixmap when it
            // is resized or mapped again; an old name would keep showing the old picture.
            pixmap = XCompositeNameWindowPixmap(m_display, window);
            if (m_trap.failed(m_display)) return nullptr;
            drawable = pixmap;
            // The pixmap includes the window's border, so the content starts that far in.
            // Coordinates of the window itself already start inside the border.
            offset = attributes.border_width;
        }
        XImage* image = m_image.get(m_display, attributes.visual, attributes.depth, width, height);
        // The size was measured earlier. If the window has shrunk since, the area no longer fits
        // the drawable, the server refuses it and this grab fails.
        const bool ok = image && XGetSubImage(m_display, drawable, offset, offset, width, height, AllPlanes, ZPixmap,
                                              image, 0, 0);
        // Released before the result is checked, so a failed request does not leak the name.
        if (pixmap != None) XFreePixmap(m_display, pixmap);
        if (!ok || m_trap.failed(m_display)) return nullptr;
        return image;
    }

    Display* m_display;
    std::uint64_t m_kind;
    std::uint64_t m_id;
    bool m_window;
    bool m_composite = false;
    ErrorTrap m_trap;
    KeptImage m_image;
};

}  // namespace

// The returned error covers only starting the thread. The connection is opened on the new thread,
// and a failure there is sent through `report`.
Result<CaptureThread> start_fallback(const std::string& display_name, std::uint64_t kind, std::uint64_t id,
                                     CaptureEnds ends, ReportSender report) {
    auto flags = std::make_shared<CaptureFlags>();
    auto thread = task::start_thread(
        "captura-gdi", task::DEFAULT_THREAD_STACK_BYTES,
        [display_name, kind, id, ends = std::move(ends), report = std::move(report), flags]() mutable {
            {
                auto display = open_display(display_name);
                if (!display) {
                    StartReport failed = std::string("no se pudo abrir la pantalla");
                    report.try_send(failed);
                } else {
                    // Declared after the display, so it is destroyed first and can still send its
                    // closing requests.
                    X11Grabber grabber(display.get(), kind, id);
                    run_fallback_loop(grabber, ends, *flags, report, *real_thread_clock());
                }
                ends = CaptureEnds{};
                report.reset();
            }
            // Set last: by now the connection is closed and the ends and the report sender are
            // released, so whoever sees the flag finds them let go.
            flags->mark_ended();
        });
    if (!thread) return fail(thread.release_error());
    return CaptureThread(std::move(flags), thread.release_value());
}

}  // namespace tolvenar::video::x11
