// The input records on X: absolute positions become root-window pixels,
// virtual-key codes become key codes through their key symbols, and typed
// characters go through the key codes that have no symbol, each mapped to
// one character for as long as it can be. The desktop is the first
// screen's root window.
#include "platform/input_injector.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "platform/x11_keys.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

namespace tolvenar::platform {

namespace {

// A program reads the symbol of a key press from the key map as it is when
// it gets to the event, not as it was when the key went down: a spare key
// code given another character before then would type that one instead.
// So a code is given a new character only when every spare code is taken,
// and no sooner than this after its last press.
constexpr auto SPARE_REUSE_AFTER = std::chrono::milliseconds(100);

KeySym letter_or_digit(std::uint16_t vk) {
    if (vk >= 0x41 && vk <= 0x5A) return XK_a + (vk - 0x41);
    if (vk >= 0x30 && vk <= 0x39) return XK_0 + (vk - 0x30);
    if (vk >= 0x70 && vk <= 0x87) return XK_F1 + (vk - 0x70);
    if (vk >= 0x60 && vk <= 0x69) return XK_KP_0 + (vk - 0x60);
    return NoSymbol;
}

KeySym vk_keysym(std::uint16_t vk) {
    if (KeySym letter = letter_or_digit(vk); letter != NoSymbol) return letter;
    switch (vk) {
        case 0x08: return XK_BackSpace;
        case 0x09: return XK_Tab;
        case 0x0D: return XK_Return;
        case 0x10: case 0xA0: return XK_Shift_L;
        case 0xA1: return XK_Shift_R;
        case 0x11: case 0xA2: return XK_Control_L;
        case 0xA3: return XK_Control_R;
        case 0x12: case 0xA4: return XK_Alt_L;
        case 0xA5: return XK_Alt_R;
        case 0x13: return XK_Pause;
        case 0x14: return XK_Caps_Lock;
        case 0x1B: return XK_Escape;
        case 0x20: return XK_space;
        case 0x21: return XK_Prior;
        case 0x22: return XK_Next;
        case 0x23: return XK_End;
        case 0x24: return XK_Home;
        case 0x25: return XK_Left;
        case 0x26: return XK_Up;
        case 0x27: return XK_Right;
        case 0x28: return XK_Down;
        case 0x2C: return XK_Print;
        case 0x2D: return XK_Insert;
        case 0x2E: return XK_Delete;
        case 0x5B: return XK_Super_L;
        case 0x5C: return XK_Super_R;
        case 0x5D: return XK_Menu;
        case 0x6A: return XK_KP_Multiply;
        case 0x6B: return XK_KP_Add;
        case 0x6D: return XK_KP_Subtract;
        case 0x6E: return XK_KP_Decimal;
        case 0x6F: return XK_KP_Divide;
        case 0x90: return XK_Num_Lock;
        case 0x91: return XK_Scroll_Lock;
        case 0xBA: return XK_semicolon;
        case 0xBB: return XK_equal;
        case 0xBC: return XK_comma;
        case 0xBD: return XK_minus;
        case 0xBE: return XK_period;
        case 0xBF: return XK_slash;
        case 0xC0: return XK_grave;
        case 0xDB: return XK_bracketleft;
        case 0xDC: return XK_backslash;
        case 0xDD: return XK_bracketright;
        case 0xDE: return XK_apostrophe;
        default: return NoSymbol;
    }
}

// The two sides of the generic modifiers.
std::vector<KeySym> keysyms_of(std::uint16_t vk) {
    switch (vk) {
        case 0x10: return {XK_Shift_L, XK_Shift_R};
        case 0x11: return {XK_Control_L, XK_Control_R};
        case 0x12: return {XK_Alt_L, XK_Alt_R};
        default: {
            const KeySym sym = vk_keysym(vk);
            if (sym == NoSymbol) return {};
            return {sym};
        }
    }
}

}  // namespace

std::vector<unsigned long> vk_key_symbols(std::uint16_t vk) {
    std::vector<unsigned long> out;
    for (KeySym sym : keysyms_of(vk)) out.push_back(sym);
    return out;
}

namespace {

class X11Injector final : public InputInjector {
public:
    explicit X11Injector(Display* display) : m_display(display), m_root(DefaultRootWindow(display)) {
        m_active_atom = XInternAtom(m_display, "_NET_ACTIVE_WINDOW", False);
        find_spare_keycodes();
    }
    ~X11Injector() override {
        KeySym none = NoSymbol;
        if (!m_lost)
            for (const Spare& spare : m_spares)
                if (spare.character != 0) XChangeKeyboardMapping(m_display, spare.code, 1, &none, 1);
        XCloseDisplay(m_display);
    }

    // A server that goes away ends this connection, not the process; what
    // is sent after is dropped.
    void watch_for_loss() {
        XSetIOErrorExitHandler(
            m_display, [](Display*, void* lost) { *static_cast<bool*>(lost) = true; }, &m_lost);
    }

    void send(const InputRecord& record) override {
        if (m_lost) return;
        if (const auto* mouse = std::get_if<MouseRecord>(&record)) send_mouse(*mouse);
        else send_key(std::get<KeyRecord>(record));
        // Each record is in effect before the next thing anyone asks the server.
        XSync(m_display, False);
    }

    VirtualDesktop virtual_desktop() override {
        const int screen = DefaultScreen(m_display);
        return VirtualDesktop{0, 0, DisplayWidth(m_display, screen), DisplayHeight(m_display, screen)};
    }

    bool key_down(std::uint16_t vk) override {
        if (m_lost) return false;
        std::array<char, 32> keys{};
        XQueryKeymap(m_display, keys.data());
        for (KeySym sym : keysyms_of(vk)) {
            const KeyCode code = XKeysymToKeycode(m_display, sym);
            if (code != 0 && (keys[code / 8] & (1 << (code % 8)))) return true;
        }
        return false;
    }

    std::optional<std::uint64_t> active_window() override {
        if (m_lost) return std::nullopt;
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(m_display, m_root, m_active_atom, 0, 1, False, XA_WINDOW, &type, &format, &count, &after,
                               &data) != Success)
            return std::nullopt;
        std::optional<std::uint64_t> window;
        if (data && type == XA_WINDOW && format == 32 && count == 1) window = *reinterpret_cast<unsigned long*>(data);
        if (data) XFree(data);
        return window;
    }

private:
    void send_mouse(const MouseRecord& mouse) {
        if (mouse.flags & MOUSE_MOVE) {
            const VirtualDesktop desk = virtual_desktop();
            // Rounded: the position was truncated once already when it was
            // made from a pixel, and truncating again lands one pixel short,
            // at a monitor's left or top edge on its neighbour.
            const long x = desk.left + (static_cast<long>(mouse.dx) * (desk.width - 1) + 32767) / 65535;
            const long y = desk.top + (static_cast<long>(mouse.dy) * (desk.height - 1) + 32767) / 65535;
            XTestFakeMotionEvent(m_display, -1, static_cast<int>(x), static_cast<int>(y), CurrentTime);
        }
        struct Flag {
            std::uint32_t flag;
            unsigned button;
            bool down;
        };
        constexpr Flag BUTTONS[] = {{MOUSE_LEFT_DOWN, 1, true},   {MOUSE_LEFT_UP, 1, false},  {MOUSE_RIGHT_DOWN, 3, true},
                                    {MOUSE_RIGHT_UP, 3, false},   {MOUSE_MIDDLE_DOWN, 2, true}, {MOUSE_MIDDLE_UP, 2, false}};
        for (const Flag& b : BUTTONS)
            if (mouse.flags & b.flag) XTestFakeButtonEvent(m_display, b.button, b.down ? True : False, CurrentTime);
        if ((mouse.flags & MOUSE_WHEEL) && mouse.data != 0) {
            // One notch is 120; a smaller turn still moves one notch.
            const unsigned button = mouse.data > 0 ? 4 : 5;
            const int notches = std::max(1, std::abs(mouse.data) / 120);
            for (int i = 0; i < notches; ++i) {
                XTestFakeButtonEvent(m_display, button, True, CurrentTime);
                XTestFakeButtonEvent(m_display, button, False, CurrentTime);
            }
        }
    }

    void send_key(const KeyRecord& key) {
        if (key.flags & KEY_UNICODE) {
            // The character is typed whole on its press; a high surrogate
            // waits for its low half.
            if (key.flags & KEY_UP) return;
            const char16_t unit = key.scan;
            if (unit >= 0xD800 && unit <= 0xDBFF) {
                m_high = unit;
                return;
            }
            char32_t c = unit;
            if (unit >= 0xDC00 && unit <= 0xDFFF) {
                if (!m_high) return;
                c = 0x10000 + ((static_cast<char32_t>(*m_high) - 0xD800) << 10) + (unit - 0xDC00);
            }
            m_high.reset();
            type_character(c);
            return;
        }
        const KeySym sym = vk_keysym(key.vk);
        if (sym == NoSymbol) return;
        const KeyCode code = XKeysymToKeycode(m_display, sym);
        if (code == 0) return;
        XTestFakeKeyEvent(m_display, code, (key.flags & KEY_UP) ? False : True, CurrentTime);
    }

    void type_character(char32_t c) {
        if (m_spares.empty()) return;
        auto spare = std::find_if(m_spares.begin(), m_spares.end(), [c](const Spare& s) { return s.character == c; });
        if (spare == m_spares.end()) {
            // The code pressed longest ago, whose press is the likeliest read.
            spare = std::min_element(m_spares.begin(), m_spares.end(),
                                     [](const Spare& a, const Spare& b) { return a.pressed < b.pressed; });
            if (spare->character != 0) {
                const auto free_at = spare->pressed + SPARE_REUSE_AFTER;
                if (free_at > std::chrono::steady_clock::now()) std::this_thread::sleep_until(free_at);
            }
            // The symbol on both levels: a lone letter would be read as its
            // lower case without Shift and its upper case with it.
            const KeySym sym = c < 0x100 ? static_cast<KeySym>(c) : static_cast<KeySym>(0x01000000 | c);
            KeySym levels[] = {sym, sym};
            XChangeKeyboardMapping(m_display, spare->code, 2, levels, 1);
            spare->character = c;
        }
        // The server takes the new mapping before the press: one connection's
        // requests run in order.
        XTestFakeKeyEvent(m_display, spare->code, True, CurrentTime);
        XTestFakeKeyEvent(m_display, spare->code, False, CurrentTime);
        spare->pressed = std::chrono::steady_clock::now();
    }

    void find_spare_keycodes() {
        int min = 0, max = 0;
        XDisplayKeycodes(m_display, &min, &max);
        int per = 0;
        KeySym* map = XGetKeyboardMapping(m_display, static_cast<KeyCode>(min), max - min + 1, &per);
        if (!map) return;
        // Every key code with no symbol at all, the highest first.
        for (int code = max; code >= min; --code) {
            bool empty = true;
            for (int i = 0; i < per; ++i)
                if (map[(code - min) * per + i] != NoSymbol) empty = false;
            if (empty) m_spares.push_back(Spare{static_cast<KeyCode>(code), 0, {}});
        }
        XFree(map);
    }

    // A key code with no symbol of its own and the character it types now
    // (0: none yet).
    struct Spare {
        KeyCode code;
        char32_t character;
        std::chrono::steady_clock::time_point pressed;
    };

    Display* m_display;
    Window m_root;
    Atom m_active_atom = None;
    std::vector<Spare> m_spares;
    std::optional<char16_t> m_high;
    bool m_lost = false;
};

}  // namespace

Result<std::unique_ptr<InputInjector>> open_x11_injector(const std::optional<std::string>& display) {
    Display* connection = XOpenDisplay(display ? display->c_str() : nullptr);
    if (!connection) return fail(Error{"the X server cannot be reached"});
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(connection, &event, &error, &major, &minor)) {
        XCloseDisplay(connection);
        return fail(Error{"the X server has no XTest"});
    }
    auto injector = std::make_unique<X11Injector>(connection);
    injector->watch_for_loss();
    return std::unique_ptr<InputInjector>(std::move(injector));
}

}  // namespace tolvenar::platform
