#include "platform/picture_clipboard.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <algorithm>
#include <memory>

namespace tolvenar::platform {

namespace {

using Clock = std::chrono::steady_clock;

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayHandle = std::unique_ptr<Display, DisplayCloser>;

struct XFreeDeleter {
    void operator()(unsigned char* data) const {
        if (data) XFree(data);
    }
};
using XData = std::unique_ptr<unsigned char, XFreeDeleter>;

struct Atoms {
    Atom clipboard, targets, png, bmp, property, incr;
};

class SelectionReader {
public:
    SelectionReader(Display* display, const ClipboardRead& read) : m_display(display), m_read(read) {
        m_window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
        XSelectInput(display, m_window, PropertyChangeMask);
        m_atoms = {XInternAtom(display, "CLIPBOARD", False), XInternAtom(display, "TARGETS", False),
                   XInternAtom(display, "image/png", False), XInternAtom(display, "image/bmp", False),
                   XInternAtom(display, "TOLVENAR_PEGAR", False), XInternAtom(display, "INCR", False)};
    }
    ~SelectionReader() { XDestroyWindow(m_display, m_window); }
    SelectionReader(const SelectionReader&) = delete;
    SelectionReader& operator=(const SelectionReader&) = delete;

    const Atoms& atoms() const { return m_atoms; }

    // The owner's answer to a conversion: the property's type and bytes.
    std::optional<std::vector<std::uint8_t>> convert(Atom target, Atom* type_out = nullptr) {
        XConvertSelection(m_display, m_atoms.clipboard, target, m_atoms.property, m_window, CurrentTime);
        XFlush(m_display);
        XEvent event;
        if (!wait_for([&] {
                return XCheckTypedWindowEvent(m_display, m_window, SelectionNotify, &event) == True;
            }))
            return std::nullopt;
        if (event.xselection.property == None) return std::nullopt;
        Atom type = None;
        auto first = read_property(type);
        if (!first) return std::nullopt;
        if (type_out) *type_out = type;
        if (type != m_atoms.incr) return first;
        return read_incremental();
    }

private:
    template <class Ready>
    bool wait_for(Ready ready) {
        const auto deadline = Clock::now() + m_read.wait;
        for (;;) {
            if (ready()) return true;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) return false;
            pollfd fd{ConnectionNumber(m_display), POLLIN, 0};
            if (XPending(m_display) == 0) ::poll(&fd, 1, static_cast<int>(left.count()) + 1);
        }
    }

    // Reads and deletes the property; none when it holds more than allowed.
    std::optional<std::vector<std::uint8_t>> read_property(Atom& type) {
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* raw = nullptr;
        const long longs = static_cast<long>(m_read.max_bytes / 4 + 1);
        if (XGetWindowProperty(m_display, m_window, m_atoms.property, 0, longs, True, AnyPropertyType, &type, &format,
                               &items, &after, &raw) != Success)
            return std::nullopt;
        XData data(raw);
        if (after > 0) {
            XDeleteProperty(m_display, m_window, m_atoms.property);
            return std::nullopt;
        }
        // Xlib hands 32-bit items as longs.
        const std::size_t unit = format == 8 ? 1 : format == 16 ? sizeof(short) : format == 32 ? sizeof(long) : 0;
        if (unit == 0 && items > 0) return std::nullopt;
        const std::size_t bytes = static_cast<std::size_t>(items) * unit;
        if (bytes > m_read.max_bytes) return std::nullopt;
        return std::vector<std::uint8_t>(raw, raw + bytes);
    }

    // The owner sends the data in chunks, each once the last was deleted;
    // an empty chunk ends it.
    std::optional<std::vector<std::uint8_t>> read_incremental() {
        std::vector<std::uint8_t> all;
        for (;;) {
            XEvent event;
            if (!wait_for([&] {
                    while (XCheckTypedWindowEvent(m_display, m_window, PropertyNotify, &event) == True)
                        if (event.xproperty.atom == m_atoms.property && event.xproperty.state == PropertyNewValue)
                            return true;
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
            if (all.size() + chunk->size() > m_read.max_bytes) return std::nullopt;
            all.insert(all.end(), chunk->begin(), chunk->end());
        }
    }

    Display* m_display;
    ClipboardRead m_read;
    Window m_window = 0;
    Atoms m_atoms{};
};

bool offers(const std::vector<std::uint8_t>& targets, Atom wanted) {
    const std::size_t count = targets.size() / sizeof(long);
    for (std::size_t i = 0; i < count; ++i) {
        long value = 0;
        std::copy_n(targets.data() + i * sizeof(long), sizeof(long), reinterpret_cast<std::uint8_t*>(&value));
        if (static_cast<Atom>(value) == wanted) return true;
    }
    return false;
}

}  // namespace

std::optional<ClipboardPictureBytes> read_clipboard_picture(const ClipboardRead& read) {
    DisplayHandle display(XOpenDisplay(read.display ? read.display->c_str() : nullptr));
    if (!display) return std::nullopt;
    SelectionReader reader(display.get(), read);
    if (XGetSelectionOwner(display.get(), reader.atoms().clipboard) == None) return std::nullopt;
    Atom type = None;
    auto targets = reader.convert(reader.atoms().targets, &type);
    if (!targets || type != XA_ATOM) return std::nullopt;
    // PNG wins; when its read fails the bitmap is not tried.
    if (offers(*targets, reader.atoms().png)) {
        auto bytes = reader.convert(reader.atoms().png);
        if (!bytes) return std::nullopt;
        return ClipboardPictureBytes{ClipboardPictureFormat::Png, std::move(*bytes)};
    }
    if (offers(*targets, reader.atoms().bmp)) {
        auto bytes = reader.convert(reader.atoms().bmp);
        if (!bytes) return std::nullopt;
        return ClipboardPictureBytes{ClipboardPictureFormat::Bitmap, std::move(*bytes)};
    }
    return std::nullopt;
}

}  // namespace tolvenar::platform
