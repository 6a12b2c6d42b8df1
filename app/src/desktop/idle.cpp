#include "desktop/idle.h"

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

namespace tolvenar::desktop {

std::optional<std::uint32_t> query_session_idle_ms(const char* name) {
    Display* display = XOpenDisplay(name);
    if (!display) return std::nullopt;
    std::optional<std::uint32_t> idle;
    int event = 0, error = 0;
    if (XScreenSaverQueryExtension(display, &event, &error)) {
        if (XScreenSaverInfo* info = XScreenSaverAllocInfo()) {
            if (XScreenSaverQueryInfo(display, DefaultRootWindow(display), info))
                idle = static_cast<std::uint32_t>(info->idle);
            XFree(info);
        }
    }
    XCloseDisplay(display);
    return idle;
}

std::optional<std::uint32_t> session_idle_ms(std::chrono::steady_clock::time_point now) {
    static std::optional<std::chrono::steady_clock::time_point> asked_at;
    static std::optional<std::uint32_t> answer;
    if (!asked_at || now - *asked_at >= std::chrono::seconds(1) || now < *asked_at) {
        asked_at = now;
        answer = query_session_idle_ms();
        return answer;
    }
    if (!answer) return std::nullopt;
    const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(now - *asked_at).count();
    return static_cast<std::uint32_t>(*answer + static_cast<std::uint32_t>(since));
}

}  // namespace tolvenar::desktop
