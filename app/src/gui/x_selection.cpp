/*
 * Reads the CLIPBOARD selection over an X connection of its own. open() connects, interns the
 * atoms and makes a tiny window; convert() then asks the clipboard's owner to write its answer
 * into one property of that window, waits for the SelectionNotify, and reads and deletes the
 * property. A type of INCR leads on to read_incremental(), which gathers the pieces. wait_for()
 * allows limits.wait afresh for each answer, so a long transfer can take many times that.
 * Conversions share the window and the property, so they must run one after another.
 */
#include "gui/x_selection.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <algorithm>

namespace tolvenar::gui {

namespace {

using Clock = std::chrono::steady_clock;

struct XFreeDeleter {
    void operator()(unsigned char* data) const {
        if (data) XFree(data);
    }
};
using XData = std::unique_ptr<unsigned char, XFreeDeleter>;

}  // namespace

// Owns the connection and the window. The destructor closes the display without a null check, so
// an Impl needs its display set before it can be destroyed.
struct ClipboardSelection::Impl {
    Display* display = nullptr;
    SelectionLimits limits;
    Window window = 0;
    Atom clipboard = None, property = None, incr = None;

    ~Impl() {
        if (window) XDestroyWindow(display, window);
        XCloseDisplay(display);
    }

    template <class Ready>
    bool wait_for(Ready ready) {
        const auto deadline = Clock::now() + limits.wait;
        for (;;) {
            if (ready()) return true;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) return false;
            pollfd fd{ConnectionNumber(display), POLLIN, 0};
            // Events already in Xlib's queue would not wake poll, so it sleeps only when XPending
            // finds none. The added millisecond makes up for rounding down: 24.6 ms left becomes
            // 24, and poll gets 25.
            if (XPending(display) == 0) ::poll(&fd, 1, static_cast<int>(left.count()) + 1);
        }
    }

    // Reads and deletes the property; none when it holds more than allowed.
    std::optional<std::vector<std::uint8_t>> read_property(Atom& type) {
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* raw = nullptr;
        // Counted in 32-bit units: a limit of 10 bytes asks for 3 units, 12 bytes, so 11 bytes can
        // still arrive whole and are refused by the size check below.
        const long longs = static_cast<long>(limits.max_bytes / 4 + 1);
        if (XGetWindowProperty(display, window, property, 0, longs, True, AnyPropertyType, &type, &format, &items,
                               &after, &raw) != Success)
            return std::nullopt;
        XData data(raw);
        // The server deletes only a property it has returned to the end, so one that is too long
        // is deleted here.
        if (after > 0) {
            XDeleteProperty(display, window, property);
            return std::nullopt;
        }
        // Xlib hands 32-bit items as longs.
        const std::size_t unit = format == 8 ? 1 : format == 16 ? sizeof(short) : format == 32 ? sizeof(long) : 0;
        // A property that is not there gives format 0 and no items; that passes as an empty vector
        // with type None, which read_incremental() relies on.
        if (unit == 0 && items > 0) return std::nullopt;
        const std::size_t bytes = static_cast<std::size_t>(items) * unit;
        if (bytes > limits.max_bytes) return std::nullopt;
        return std::vector<std::uint8_t>(raw, raw + bytes);
    }

    // The owner sends the data in chunks, each once the last was deleted;
    // an empty chunk ends it.
    std::optional<std::vector<std::uint8_t>> read_incremental() {
        std::vector<std::uint8_t> all;
        for (;;) {
            XEvent event;
            if (!wait_for([&] {
                    // Our own deletions raise notices too; they are taken off the queue and passed
                    // over here.
                    while (XCheckTypedWindowEvent(display, window, PropertyNotify, &event) == True)
                        if (event.xproperty.atom == property && event.xproperty.state == PropertyNewValue) return true;
                    return false;
                }))
                return std::nullopt;
            Atom type = None;
            auto chunk = read_property(type);
            if (!chunk) return std::nullopt;
            // The notice of the INCR property itself, or of a piece already
            // read on an earlier notice: nothing is there now. Only an empty
            // piece of a real type ends the transfer.
            if (type == None) continue;
            if (chunk->empty()) return all;
            if (all.size() + chunk->size() > limits.max_bytes) return std::nullopt;
            all.insert(all.end(), chunk->begin(), chunk->end());
        }
    }
};

ClipboardSelection::ClipboardSelection(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
ClipboardSelection::~ClipboardSelection() = default;

std::unique_ptr<ClipboardSelection> ClipboardSelection::open(const SelectionLimits& limits) {
    Display* display = XOpenDisplay(limits.display ? limits.display->c_str() : nullptr);
    if (!display) return nullptr;
    auto impl = std::make_unique<Impl>();
    impl->display = display;
    impl->limits = limits;
    impl->clipboard = XInternAtom(display, "CLIPBOARD", False);
    impl->property = XInternAtom(display, "TOLVENAR_PEGAR", False);
    impl->incr = XInternAtom(display, "INCR", False);
    if (XGetSelectionOwner(display, impl->clipboard) == None) return nullptr;
    impl->window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    // Needed for the PropertyNotify events read_incremental() waits for; SelectionNotify comes
    // without being selected.
    XSelectInput(display, impl->window, PropertyChangeMask);
    return std::unique_ptr<ClipboardSelection>(new ClipboardSelection(std::move(impl)));
}

std::uint64_t ClipboardSelection::atom(const char* name) { return XInternAtom(m_impl->display, name, False); }

std::optional<ClipboardSelection::Answer> ClipboardSelection::convert(const char* target) {
    Impl& x = *m_impl;
    XConvertSelection(x.display, x.clipboard, XInternAtom(x.display, target, False), x.property, x.window, CurrentTime);
    XFlush(x.display);
    XEvent event;
    if (!x.wait_for([&] { return XCheckTypedWindowEvent(x.display, x.window, SelectionNotify, &event) == True; }))
        return std::nullopt;
    // None is a refusal; the server also sends it when the selection has no owner by then.
    if (event.xselection.property == None) return std::nullopt;
    Atom type = None;
    auto first = x.read_property(type);
    if (!first) return std::nullopt;
    if (type != x.incr) return Answer{type, std::move(*first)};
    // read_property() has just deleted the INCR property, which tells the owner to send the first
    // piece.
    auto all = x.read_incremental();
    if (!all) return std::nullopt;
    return Answer{type, std::move(*all)};
}

bool ClipboardSelection::offers(const Answer& targets, const char* target) {
    if (targets.type != XA_ATOM) return false;
    const Atom wanted = XInternAtom(m_impl->display, target, False);
    // Atoms arrive as longs, so with 8-byte longs 24 bytes list 3 atoms.
    const std::size_t count = targets.bytes.size() / sizeof(long);
    for (std::size_t i = 0; i < count; ++i) {
        long value = 0;
        std::copy_n(targets.bytes.data() + i * sizeof(long), sizeof(long), reinterpret_cast<std::uint8_t*>(&value));
        if (static_cast<Atom>(value) == wanted) return true;
    }
    return false;
}

}  // namespace tolvenar::gui
