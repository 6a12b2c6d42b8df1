// What the X11 capture code shares: one connection per thread, errors kept
// per thread instead of ending the program, window properties, monitors
// and the pointer's picture.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "video/capture.h"
#include "video/x11_own_connections.h"

namespace tolvenar::video::x11 {

struct DisplayCloser {
    void operator()(Display* display) const;
};
using DisplayHandle = std::unique_ptr<Display, DisplayCloser>;

// A connection of the calling thread's own; none when the server cannot be
// reached. A lost server makes later calls fail instead of ending the program.
DisplayHandle open_display(const std::string& name);

// One connection kept by the one thread that uses it: opened when first
// needed and again on a later use after the server went away. A lost server
// ends the connection, not the process, and the process's handler does not
// hear of it.
class KeptDisplay {
public:
    explicit KeptDisplay(std::string name = {});  // empty: $DISPLAY
    ~KeptDisplay();
    KeptDisplay(const KeptDisplay&) = delete;
    KeptDisplay& operator=(const KeptDisplay&) = delete;

    // The connection, opened now when there is none or the last was lost;
    // null without a server.
    Display* get();
    // Whether the server went away during the requests since `get`: their
    // answers are not to be trusted.
    bool lost() const { return m_lost; }
    std::uint64_t connections_opened() const { return m_opened; }

private:
    KeepsOwnConnections m_keeps;
    std::string m_name;
    Display* m_display = nullptr;
    bool m_lost = false;
    std::uint64_t m_opened = 0;
};

// While one is alive on a thread, X errors of that thread's requests are
// recorded instead of reaching the program's handler.
class ErrorTrap {
public:
    ErrorTrap();
    ~ErrorTrap();
    ErrorTrap(const ErrorTrap&) = delete;
    ErrorTrap& operator=(const ErrorTrap&) = delete;
    // Waits for the server to answer everything sent so far; true when a
    // request failed since the last call. Clears the record.
    bool failed(Display* display);
};

Atom atom(Display* display, const char* name);

// 32-bit items of a window property of the given type; none when absent.
std::optional<std::vector<unsigned long>> read_cardinals(Display* display, Window window, const char* property,
                                                         Atom type);
// The window's title: _NET_WM_NAME, else WM_NAME. None when absent; an
// empty text when it is not valid UTF-8 is told apart by `valid`.
struct Title {
    std::string text;
    bool valid = true;
};
std::optional<Title> window_title(Display* display, Window window);
std::optional<std::uint32_t> window_pid(Display* display, Window window);
// Iconic in WM_STATE, or hidden in _NET_WM_STATE.
bool window_iconic(Display* display, Window window);
bool window_exists(Display* display, Window window);

struct Monitor {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};
// The display's monitors in order; an entry that gives no size is empty,
// and keeps its number.
std::vector<std::optional<Monitor>> monitors(Display* display);

// A window's rectangle on the root window; none when it is gone or empty.
std::optional<SourceRect> window_rect(Display* display, Window window);

// Blends the pointer's picture into `pixels` (BGRA rows of `stride` bytes,
// width × height, whose top-left corner lies at left, top on the root).
// Nothing when the pointer cannot be read.
void blend_cursor(Display* display, std::uint8_t* pixels, std::size_t stride, std::uint32_t width,
                  std::uint32_t height, std::int32_t left, std::int32_t top);

// Copies an image's rows, width × 4 bytes each, into `out` packed.
void copy_rows(const XImage& image, std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t>& out);

}  // namespace tolvenar::video::x11
