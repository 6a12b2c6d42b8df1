// The primary X11 capture: a thread of its own that copies the screen or
// the window's composite pixmap through shared memory, paced by damage
// notifications (plus one grab at start), and woken for a stop by an
// eventfd beside the connection.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <chrono>

#include "video/x11_backend.h"
#include "video/x11_display.h"

namespace tolvenar::video::x11 {

namespace {

using Clock = std::chrono::steady_clock;

// How long a capture that waits for the encoder to take its picture looks
// again; only while the channel is full.
constexpr auto FULL_CHANNEL_RETRY = std::chrono::milliseconds(10);
// How often an idle capture looks at the watched flag and the running flag.
constexpr auto IDLE_LOOK = std::chrono::milliseconds(100);

// An XImage whose pixels lie in a System V segment mapped by both this process and the X server,
// so a grab need not send pixels over the connection. It is either complete or empty, and cannot
// be copied because two owners would detach the same segment. The display must outlive it, since
// reset uses it to detach.
class ShmImage {
public:
    ShmImage() = default;
    ShmImage(const ShmImage&) = delete;
    ShmImage& operator=(const ShmImage&) = delete;
    ~ShmImage() { reset(); }

    // Replaces any earlier image. Every failure path ends in reset, so a false result leaves
    // nothing behind and image() returns null.
    bool create(Display* display, Visual* visual, int depth, std::uint32_t width, std::uint32_t height) {
        reset();
        m_display = display;
        m_image = XShmCreateImage(display, visual, static_cast<unsigned>(depth), ZPixmap, nullptr, &m_info, width,
                                  height);
        if (!m_image) return false;
        // The frames are passed on as BGRA with four bytes to a pixel, so an image laid out any
        // other way is refused.
        if (m_image->bits_per_pixel != 32) {
            reset();
            return false;
        }
        // Sized by the image's own row length, which includes any padding: 1920 pixels at 32 bits
        // make 7680 bytes a row, and 1080 rows make 8,294,400.
        m_info.shmid = shmget(IPC_PRIVATE, static_cast<std::size_t>(m_image->bytes_per_line) * height, IPC_CREAT | 0600);
        if (m_info.shmid < 0) {
            reset();
            return false;
        }
        void* memory = shmat(m_info.shmid, nullptr, 0);
        // shmat reports failure as -1, not null. The segment is removed here by hand, because the
        // removal further down is not reached.
        if (memory == reinterpret_cast<void*>(-1)) {
            shmctl(m_info.shmid, IPC_RMID, nullptr);
            m_info.shmid = -1;
            reset();
            return false;
        }
        m_info.shmaddr = m_image->data = static_cast<char*>(memory);
        m_info.readOnly = False;
        ErrorTrap trap;
        // XShmAttach only sends the request; a refusal, as from a server on another machine, comes
        // back later as an X error, so the trap is asked as well.
        const bool attached = XShmAttach(display, &m_info) && !trap.failed(display);
        // Marked for removal at once: it goes when the last user detaches.
        shmctl(m_info.shmid, IPC_RMID, nullptr);
        // Recorded before the reset, so that reset sends a detach only for a segment the server
        // really attached.
        m_attached = attached;
        if (!attached) reset();
        return attached;
    }

    // The server lets go first, then this process, then the image structure goes. Each part is
    // checked and cleared, so calling it twice, or on a half-made image, does no harm.
    void reset() {
        if (m_attached) XShmDetach(m_display, &m_info);
        m_attached = false;
        if (m_info.shmaddr) shmdt(m_info.shmaddr);
        m_info = XShmSegmentInfo{};
        m_info.shmid = -1;
        if (m_image) {
            // The segment is already unmapped, so the image must not keep a pointer to it while it
            // is destroyed.
            m_image->data = nullptr;
            XDestroyImage(m_image);
            m_image = nullptr;
        }
    }

    XImage* image() const { return m_image; }

private:
    Display* m_display = nullptr;
    XImage* m_image = nullptr;
    XShmSegmentInfo m_info{0, -1, nullptr, False};
    bool m_attached = false;
};

// What is being captured and where its pixels are. For a monitor placed at 1920,0 the drawable is
// the root, and both x and left are 1920. For a window the drawable is its pixmap and x is just
// the border width, while left is its place on the root.
struct Target {
    bool window = false;
    Window id = None;
    Drawable drawable = None;   // the root, or the window's pixmap
    Pixmap pixmap = None;
    std::int32_t x = 0, y = 0;  // where the picture starts in the drawable
    std::int32_t left = 0, top = 0;  // on the root, for the pointer
    std::uint32_t width = 0, height = 0;
    Visual* visual = nullptr;
    int depth = 0;
    bool mapped = true;
};

// Captures one source on one X connection. open must succeed before run, and both are called on
// the capture thread. It keeps references to the ends and flags, so these and the display have to
// outlive it.
class PrimaryCapture {
public:
    PrimaryCapture(Display* display, std::uint64_t kind, std::uint64_t id, PrimarySettings settings, CaptureEnds& ends,
                   CaptureFlags& flags)
        : m_display(display), m_settings(settings), m_ends(ends), m_flags(flags) {
        m_target.window = is_window_kind(kind);
        m_target.id = static_cast<Window>(id);
        // The same id is a window's X id or a monitor's number, depending on the kind; only the
        // monitor branch of open reads this copy.
        m_screen_number = id;
    }

    ~PrimaryCapture() {
        if (m_damage) XDamageDestroy(m_display, m_damage);
        release_pixmap();
        if (m_target.window && m_redirected) XCompositeUnredirectWindow(m_display, m_target.id, CompositeRedirectAutomatic);
        // Waits until the server has handled the requests above, so an error from a window already
        // gone arrives while m_trap still exists.
        XSync(m_display, False);
    }

    // Everything the capture needs, or why it cannot run.
    std::optional<std::string> open() {
        if (!XShmQueryExtension(m_display)) return "MIT-SHM no disponible";
        const Window root = DefaultRootWindow(m_display);
        if (m_target.window) {
            int event_base = 0, error_base = 0;
            if (!XCompositeQueryExtension(m_display, &event_base, &error_base)) return "Composite no disponible";
            XWindowAttributes attributes;
            if (XGetWindowAttributes(m_display, m_target.id, &attributes) == 0 || m_trap.failed(m_display))
                return "that screen or window is no longer available";
            // Asks for the destroy, map, unmap and configure events that handle_events acts on;
            // without them a closed or resized window would go unnoticed.
            XSelectInput(m_display, m_target.id, StructureNotifyMask);
            // Redirection gives the window an off-screen pixmap of its own, so it can be read even
            // where other windows cover it. It has to come before resize, which asks for that
            // pixmap.
            XCompositeRedirectWindow(m_display, m_target.id, CompositeRedirectAutomatic);
            m_redirected = true;
            m_target.visual = attributes.visual;
            m_target.depth = attributes.depth;
            m_border = attributes.border_width;
            m_target.mapped = attributes.map_state == IsViewable;
            if (m_trap.failed(m_display)) return "la ventana no se puede capturar";
            // An unmapped window still passes here: resize makes the image but no pixmap, and
            // grabbing begins when the window is mapped.
            if (!resize(static_cast<std::uint32_t>(attributes.width), static_cast<std::uint32_t>(attributes.height)))
                return "la ventana no se puede capturar";
        } else {
            const auto screens = monitors(m_display);
            // Monitor numbers start at 1, so with two monitors 0 and 3 are refused. An entry in
            // the list may also be empty.
            if (m_screen_number == 0 || m_screen_number > screens.size() || !screens[m_screen_number - 1])
                return "that screen or window is no longer available";
            const Monitor& m = *screens[m_screen_number - 1];
            m_target.drawable = root;
            m_target.x = m_target.left = m.x;
            m_target.y = m_target.top = m.y;
            m_target.visual = DefaultVisual(m_display, DefaultScreen(m_display));
            m_target.depth = DefaultDepth(m_display, DefaultScreen(m_display));
            if (!resize(m.width, m.height)) return "la pantalla no se puede capturar";
        }
        int damage_events = 0, damage_errors = 0;
        // Change notifications are optional. If they are not asked for or not available, m_damage
        // stays None and run grabs at every interval instead.
        if (m_settings.change_pacing.value_or(false) && XDamageQueryExtension(m_display, &damage_events, &damage_errors)) {
            // The server assigns extension event numbers when it runs, so the number to compare
            // with is worked out from the base it returned.
            m_damage_event = damage_events + XDamageNotify;
            // This report level sends one event when the damage goes from empty to non-empty, then
            // stays quiet until grab_and_send empties it again.
            m_damage = XDamageCreate(m_display, m_target.window ? m_target.id : root, XDamageReportNonEmpty);
            if (m_trap.failed(m_display)) m_damage = None;
        }
        return std::nullopt;
    }

    // Each turn reads the events, then grabs if something changed, the window is mapped, the
    // spacing has passed and the channel has room; otherwise it sleeps. It ends on a stop, when
    // the shared running flag drops, when the source is gone or when the channel closes.
    void run() {
        std::optional<Clock::time_point> last;
        bool dirty = true;  // one grab at once, whether anything changes or not
        const VideoShared& shared = *m_ends.shared;
        while (!m_flags.stop.load() && shared.running.load()) {
            if (!handle_events(dirty)) break;
            if (m_damage == None) dirty = true;  // without notifications, grab at every interval
            const auto now = Clock::now();
            // Read again on every turn, so a new frame rate or a change in whether anyone watches
            // takes effect without a restart.
            const auto spacing = std::chrono::microseconds(
                shared.watched.load() ? shared.frame_interval_micros.load() : UNWATCHED_INTERVAL_MICROS);
            Clock::duration wait = IDLE_LOOK;
            if (dirty && m_target.mapped) {
                if (last && now - *last < spacing) {
                    // Sleeps only for what is left: with a spacing of 33 ms and a grab 10 ms ago,
                    // 23 ms. The change stays marked as dirty meanwhile.
                    wait = spacing - (now - *last);
                } else if (m_ends.frames.full()) {
                    // The last-frame time stays, so the next try may pass at once.
                    wait = FULL_CHANNEL_RETRY;
                } else {
                    // Taken before the grab, so the spacing runs from start to start and the time
                    // spent copying does not lower the frame rate.
                    last = now;
                    dirty = false;
                    if (!grab_and_send()) break;
                    continue;
                }
            }
            // The cap makes long waits come in pieces: a remaining 400 ms is slept at most 100 ms
            // at a time, with the flags looked at in between.
            sleep(std::min<Clock::duration>(wait, IDLE_LOOK));
        }
    }

private:
    // Fits the capture to a new size: a new pixmap for a mapped window, then a new shared image.
    // Also called when a window is mapped at an unchanged size, because the server gives it a new
    // pixmap each time.
    bool resize(std::uint32_t width, std::uint32_t height) {
        m_target.width = width;
        m_target.height = height;
        if (m_target.window) {
            // The old name still refers to the pixmap at the former size, which would no longer
            // receive the window's contents.
            release_pixmap();
            if (m_target.mapped) {
                m_target.pixmap = XCompositeNameWindowPixmap(m_display, m_target.id);
                if (m_trap.failed(m_display)) m_target.pixmap = None;
            }
            m_target.drawable = m_target.pixmap;
            // The composite pixmap includes the window's border, so with a border of 2 the
            // contents start at 2,2.
            m_target.x = m_target.y = m_border;
            if (auto rect = window_rect(m_display, m_target.id)) {
                m_target.left = rect->left;
                m_target.top = rect->top;
            }
        }
        // X has no zero-sized shared images to offer, so an empty source counts as a failure
        // before the image is touched.
        if (width == 0 || height == 0) return false;
        return m_image.create(m_display, m_target.visual, m_target.depth, width, height);
    }

    void release_pixmap() {
        if (m_target.pixmap != None) XFreePixmap(m_display, m_target.pixmap);
        m_target.pixmap = None;
        m_target.drawable = None;
    }

    // False when the source is gone.
    bool handle_events(bool& dirty) {
        // Empties the whole queue before anything is decided, so many changes lead to one grab.
        // XPending also sends out the waiting requests and does not block.
        while (XPending(m_display) > 0) {
            XEvent event;
            XNextEvent(m_display, &event);
            // Checked before the window test, because monitors receive damage events too.
            if (m_damage != None && event.type == m_damage_event) {
                dirty = true;
                continue;
            }
            if (!m_target.window) continue;
            switch (event.type) {
            case DestroyNotify:
                if (event.xdestroywindow.window == m_target.id) return false;
                break;
            // The window has no contents to read now; run holds back from grabbing until a map
            // event sets the flag again.
            case UnmapNotify:
                m_target.mapped = false;
                release_pixmap();
                break;
            case MapNotify:
                m_target.mapped = true;
                resize(m_target.width, m_target.height);
                dirty = true;
                break;
            case ConfigureNotify: {
                const auto& c = event.xconfigure;
                // A new size gets a new pixmap and image; the picture at the
                // old size is not passed on.
                if (static_cast<std::uint32_t>(c.width) != m_target.width ||
                    static_cast<std::uint32_t>(c.height) != m_target.height) {
                    if (!resize(static_cast<std::uint32_t>(c.width), static_cast<std::uint32_t>(c.height)))
                        m_target.mapped = false;
                }
                dirty = true;
                break;
            }
            default:
                break;
            }
        }
        return true;
    }

    // False when the capture should end.
    bool grab_and_send() {
        // The damage is cleared before the copy. Something drawn during the copy then raises a new
        // event and gets its own grab; cleared afterwards, that change would be lost.
        if (m_damage != None) XDamageSubtract(m_display, m_damage, None, None);
        XImage* image = m_image.image();
        // Nothing to read at the moment, as when the pixmap could not be named; the capture goes
        // on and waits for the next event.
        if (!image || m_target.drawable == None) return true;
        const Bool ok = XShmGetImage(m_display, m_target.drawable, image, m_target.x, m_target.y, AllPlanes);
        // A failed grab ends a window's capture only if the window no longer exists. It may merely
        // have been resized or hidden meanwhile, and the events will tell; a monitor's capture
        // goes on regardless.
        if (!ok || m_trap.failed(m_display)) return !m_target.window || window_exists(m_display, m_target.id);
        CapturedFrame frame;
        frame.pixels = m_ends.take_buffer();
        copy_rows(*image, m_target.width, m_target.height, frame.pixels);
        frame.width = m_target.width;
        frame.height = m_target.height;
        frame.format = PixelFormat::Bgra;
        // The pointer's position is on the root, so the monitor's left and top are passed along to
        // place it in the picture. Window captures leave it out.
        if (!m_target.window && m_settings.cursor.value_or(false))
            blend_cursor(m_display, frame.pixels.data(), static_cast<std::size_t>(frame.width) * 4, frame.width,
                         frame.height, m_target.left, m_target.top);
        m_ends.shared->frames_captured.fetch_add(1);
        // Only a closed channel ends the capture; any other outcome of the send lets it go on.
        return m_ends.frames.try_send(frame) != TrySend::Closed;
    }

    // Wakes early for X traffic or for the stop signal. This works because run has just emptied
    // Xlib's queue: events already read into it would not make the socket readable.
    void sleep(Clock::duration wait) {
        pollfd fds[2] = {{ConnectionNumber(m_display), POLLIN, 0}, {m_flags.wake_fd, POLLIN, 0}};
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(wait).count();
        // At least 1 ms, since a remainder such as 0.4 ms rounds down to 0 and the loop would
        // spin. Without a wake descriptor only the connection is watched, and a stop is noticed at
        // the next timeout.
        poll(fds, m_flags.wake_fd >= 0 ? 2 : 1, static_cast<int>(std::max<long long>(ms, 1)));
    }

    Display* m_display;
    PrimarySettings m_settings;
    CaptureEnds& m_ends;
    CaptureFlags& m_flags;
    // Declared before m_image so that it is destroyed after it.
    ErrorTrap m_trap;
    Target m_target;
    std::uint64_t m_screen_number = 0;
    int m_border = 0;
    bool m_redirected = false;
    ShmImage m_image;
    Damage m_damage = None;
    // No event has the type -1, so nothing matches until open fills it in.
    int m_damage_event = -1;
};

}  // namespace

// Returns as soon as the thread exists. Whether the capture really started comes through the
// report: an empty one means it is running, a text says why not. The flags are shared by the
// thread and the returned handle, so either may outlive the other.
Result<CaptureThread> start_primary(const std::string& display_name, std::uint64_t kind, std::uint64_t id,
                                    const PrimarySettings& settings, CaptureEnds ends, ReportSender report) {
    auto flags = std::make_shared<CaptureFlags>();
    auto thread = task::start_thread(
        "captura-x11", task::DEFAULT_THREAD_STACK_BYTES,
        [display_name, kind, id, settings, ends = std::move(ends), report = std::move(report), flags]() mutable {
            {
                // The connection is opened, used and closed on this thread, so no other thread
                // touches it.
                auto display = open_display(display_name);
                if (!display) {
                    StartReport failed = std::string("no se pudo abrir la pantalla");
                    report.try_send(failed);
                } else {
                    PrimaryCapture capture(display.get(), kind, id, settings, ends, *flags);
                    StartReport opened = capture.open();
                    const bool running = !opened.has_value();
                    report.try_send(opened);
                    // The report has done its work, and its sender is not held for the whole
                    // length of the capture.
                    report.reset();
                    if (running) capture.run();
                }
                // By this point the capture, which refers to these ends, has been destroyed. The
                // display closes at the end of this block, and only then is the thread marked as
                // ended.
                ends = CaptureEnds{};  // the frame sender goes before the thread counts as ended
            }
            flags->mark_ended();
        });
    if (!thread) return fail(thread.release_error());
    return CaptureThread(std::move(flags), thread.release_value());
}

}  // namespace tolvenar::video::x11
