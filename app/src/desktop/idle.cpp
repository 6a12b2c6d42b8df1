/*
 * Asks the X server's screen-saver extension how long the session has gone without input, either
 * once over a short-lived connection or repeatedly on a background thread. The first idle_ms or
 * wait_for_answers call starts that thread, which stores each answer and its time under the shared
 * mutex. Readers take the stored answer and never wait for the server; idle_ms adds the time
 * passed since. The destructor sets the stop flag, wakes the thread and joins it.
 */
#include "desktop/idle.h"

#include "video/x11_display.h"

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

namespace tolvenar::desktop {

namespace {

constexpr auto ASK_EVERY = std::chrono::seconds(1);

std::optional<std::uint32_t> ask(Display* display) {
    std::optional<std::uint32_t> idle;
    int event = 0, error = 0;
    if (!XScreenSaverQueryExtension(display, &event, &error)) return idle;
    if (XScreenSaverInfo* info = XScreenSaverAllocInfo()) {
        if (XScreenSaverQueryInfo(display, DefaultRootWindow(display), info))
            idle = static_cast<std::uint32_t>(info->idle);
        XFree(info);
    }
    return idle;
}

}  // namespace

std::optional<std::uint32_t> query_session_idle_ms(const char* name) {
    Display* display = XOpenDisplay(name);
    if (!display) return std::nullopt;
    const auto idle = ask(display);
    XCloseDisplay(display);
    return idle;
}

SessionIdleReader::SessionIdleReader(std::string display) : m_display(std::move(display)) {}

SessionIdleReader::~SessionIdleReader() {
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->stop = true;
    }
    m_shared->changed.notify_all();
    m_thread.join();
}

void SessionIdleReader::start() const {
    auto started = task::start_thread("inactividad", 0, [shared = m_shared, name = m_display] {
        video::x11::KeptDisplay display(name);
        std::unique_lock lock(shared->mutex);
        while (!shared->stop) {
            const std::uint64_t opened = display.connections_opened();
            // The server is asked without the mutex, so a slow reply does not hold up a reader.
            lock.unlock();
            Display* connection = display.get();
            std::optional<std::uint32_t> idle = connection ? ask(connection) : std::nullopt;
            // A connection lost during the question makes its result worthless, so none is stored.
            if (display.lost()) idle.reset();
            lock.lock();
            shared->connections += display.connections_opened() - opened;
            shared->idle = idle;
            shared->asked_at = std::chrono::steady_clock::now();
            ++shared->answers;
            shared->changed.notify_all();
            // Setting stop ends the wait early; any other wake-up goes back to waiting out the
            // second.
            shared->changed.wait_for(lock, ASK_EVERY, [&] { return shared->stop; });
        }
    });
    // Without its thread the reader gives no answer: the user stays available.
    if (started) m_thread = started.release_value();
}

std::optional<std::uint32_t> SessionIdleReader::idle_ms(std::chrono::steady_clock::time_point now) const {
    std::call_once(m_started, [this] { start(); });
    std::lock_guard lock(m_shared->mutex);
    if (!m_shared->idle) return std::nullopt;
    // A now from before the answer would make since negative: with an idle of 3 ms and a now 5 ms
    // early, the unsigned sum would wrap to 4,294,967,294.
    if (now < m_shared->asked_at) return m_shared->idle;
    const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(now - m_shared->asked_at).count();
    // An answer of 3,000 ms stored 400 ms ago reads as 3,400.
    return static_cast<std::uint32_t>(*m_shared->idle + static_cast<std::uint32_t>(since));
}

std::uint64_t SessionIdleReader::answers() const {
    std::lock_guard lock(m_shared->mutex);
    return m_shared->answers;
}

std::uint64_t SessionIdleReader::connections_opened() const {
    std::lock_guard lock(m_shared->mutex);
    return m_shared->connections;
}

bool SessionIdleReader::wait_for_answers(std::uint64_t count, std::chrono::milliseconds guard) const {
    std::call_once(m_started, [this] { start(); });
    std::unique_lock lock(m_shared->mutex);
    return m_shared->changed.wait_for(lock, guard, [&] { return m_shared->answers >= count; });
}

}  // namespace tolvenar::desktop
