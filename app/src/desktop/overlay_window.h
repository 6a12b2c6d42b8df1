// An always-on-top, override-redirect X window of the program's own that
// shows a finished canvas and reports the pointer. Each overlay thread owns
// one with its own display connection; other threads only wake it.
#pragma once

#include "desktop/overlay_canvas.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tolvenar::desktop {

// Another thread's way to make an overlay thread look at its record again.
class OverlayWaker {
public:
    OverlayWaker();
    ~OverlayWaker();
    OverlayWaker(const OverlayWaker&) = delete;
    OverlayWaker& operator=(const OverlayWaker&) = delete;
    void wake() const;
    // True when woken since the last call.
    bool take() const;
    int fd() const { return m_fd; }

private:
    int m_fd = -1;
};

struct PixelRect {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const PixelRect&) const = default;
};

// What the pointer did, in window pixels (root pixels for the drags).
struct OverlayInput {
    enum class Kind : std::uint8_t { Move, Leave, Press, Release, Wheel } kind = Kind::Move;
    int x = 0, y = 0;
    int root_x = 0, root_y = 0;
    int wheel_notches = 0;  // forward positive
};

// The work area of $DISPLAY the same way, asked on a connection of its own;
// none without a server.
std::optional<PixelRect> session_work_area();

class OverlayWindow {
public:
    // None without an X server. `display`: none for $DISPLAY.
    static std::unique_ptr<OverlayWindow> open(const std::string& wm_class, const std::string& title,
                                               const char* display = nullptr);
    ~OverlayWindow();
    OverlayWindow(const OverlayWindow&) = delete;
    OverlayWindow& operator=(const OverlayWindow&) = delete;

    // Shows the canvas at (x, y) in root pixels with the window alpha
    // multiplied in; maps the window when hidden. False when it could not.
    bool present(OverlayCanvas canvas, int x, int y, std::uint8_t alpha);
    void clear();  // fully transparent, still mapped
    void hide();
    void move(int x, int y);
    void raise();
    bool visible() const { return m_visible; }
    // The server went away: nothing more can be shown.
    bool lost() const;
    // The desktop's work area: _NET_WORKAREA, else the primary monitor,
    // else 1280 × 720 at the origin.
    PixelRect work_area() const;
    PixelRect root_size() const;
    // The pointer in root pixels.
    std::optional<std::pair<int, int>> pointer() const;

    // Waits for pointer input or the waker until the deadline (none: no
    // time-out); returns what came.
    std::vector<OverlayInput> wait(const OverlayWaker& waker,
                                   std::optional<std::chrono::steady_clock::time_point> deadline);

private:
    OverlayWindow() = default;
    struct X;
    std::unique_ptr<X> m_x;
    bool m_visible = false;
};

}  // namespace tolvenar::desktop
