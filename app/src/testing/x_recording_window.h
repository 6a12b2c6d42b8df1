// For tests only: a window over the whole screen of an X server that has
// the focus and keeps the key and button events it receives, for tests of
// what injected input does on the desktop. Xlib's macros (None, Bool…)
// come with it: include it after the other headers.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <poll.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace tolvenar::testing {

// Xlib allocates the names of character key symbols and never frees them,
// so those are spelled here.
inline std::string keysym_name(KeySym sym) {
    if ((sym & 0xFF000000) == 0x01000000) {
        char text[16] = {};
        std::snprintf(text, sizeof text, "U+%04lX", static_cast<unsigned long>(sym & 0x00FFFFFF));
        return text;
    }
    const char* name = XKeysymToString(sym);
    return name ? name : "?";
}

// Where a window that is not over the whole screen lies, and its title.
struct WindowPlace {
    int x = 0, y = 0, width = 0, height = 0;
    std::string title;
};

// A window over the whole screen, or at a place of its own, that has the
// focus and keeps what it gets.
class RecordingWindow {
public:
    explicit RecordingWindow(const std::string& display, const WindowPlace& place = {})
        : m_display(XOpenDisplay(display.c_str())) {
        if (!m_display) return;
        const int screen = DefaultScreen(m_display);
        const bool whole = place.width <= 0 || place.height <= 0;
        m_window = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), whole ? 0 : place.x, whole ? 0 : place.y,
                                       whole ? DisplayWidth(m_display, screen) : place.width,
                                       whole ? DisplayHeight(m_display, screen) : place.height, 0, 0, 0);
        if (!place.title.empty()) XStoreName(m_display, m_window, place.title.c_str());
        XSelectInput(m_display, m_window,
                     KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | StructureNotifyMask);
        XMapWindow(m_display, m_window);
        XEvent event;
        while (next(event) && event.type != MapNotify) {
        }
        XSetInputFocus(m_display, m_window, RevertToParent, CurrentTime);
        XSync(m_display, False);
    }
    ~RecordingWindow() {
        if (m_display) XCloseDisplay(m_display);
    }
    explicit operator bool() const { return m_display != nullptr; }

    // The next event; false after the guard (a broken test must not hang).
    bool next(XEvent& event) {
        while (!XPending(m_display)) {
            pollfd fd{ConnectionNumber(m_display), POLLIN, 0};
            if (poll(&fd, 1, 30'000) <= 0) return false;
        }
        XNextEvent(m_display, &event);
        return true;
    }
    // Key and button events as "press a", "release Control_L", "button 3 down"…,
    // until `last` has been seen.
    std::vector<std::string> until(const std::string& last) {
        std::vector<std::string> seen;
        XEvent event;
        while (next(event)) {
            std::string line;
            if (event.type == KeyPress || event.type == KeyRelease) {
                // Asked of the server: the client's copy of the map lags
                // behind the spare key's remapping.
                int per = 0;
                KeySym* map = XGetKeyboardMapping(m_display, static_cast<KeyCode>(event.xkey.keycode), 1, &per);
                const KeySym sym = map && per > 0 ? map[0] : NoSymbol;
                if (map) XFree(map);
                line = std::string(event.type == KeyPress ? "press " : "release ") + keysym_name(sym);
            } else if (event.type == ButtonPress || event.type == ButtonRelease) {
                line = "button " + std::to_string(event.xbutton.button) + (event.type == ButtonPress ? " down" : " up");
            } else {
                continue;
            }
            seen.push_back(line);
            if (line == last) break;
        }
        return seen;
    }
    std::pair<int, int> pointer() {
        Window root, child;
        int rx = 0, ry = 0, wx = 0, wy = 0;
        unsigned mask = 0;
        XQueryPointer(m_display, DefaultRootWindow(m_display), &root, &child, &rx, &ry, &wx, &wy, &mask);
        return {rx, ry};
    }
    unsigned buttons() {
        Window root, child;
        int rx = 0, ry = 0, wx = 0, wy = 0;
        unsigned mask = 0;
        XQueryPointer(m_display, DefaultRootWindow(m_display), &root, &child, &rx, &ry, &wx, &wy, &mask);
        return mask & (Button1Mask | Button2Mask | Button3Mask);
    }
    bool any_key_held() {
        char keys[32] = {};
        XQueryKeymap(m_display, keys);
        for (char k : keys)
            if (k) return true;
        return false;
    }
    void set_active(Window window) {
        XChangeProperty(m_display, DefaultRootWindow(m_display), XInternAtom(m_display, "_NET_ACTIVE_WINDOW", False),
                        XA_WINDOW, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&window), 1);
        XSync(m_display, False);
    }
    Window window() const { return m_window; }

private:
    Display* m_display = nullptr;
    Window m_window = 0;
};

}  // namespace tolvenar::testing
