// The process-wide repaint handle. Any thread may ask the window for a frame,
// now or after a delay; the event loop sleeps until the earliest request or
// the next input event, so an idle window draws nothing.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace tolvenar::gui {

// Where timed work asks for its next frame. Painters that decide on time
// take one beside the time they were given, so a test can hand in a clock
// and count the requests.
class RepaintSink {
public:
    virtual ~RepaintSink() = default;
    virtual void request_repaint_after(std::chrono::nanoseconds delay) = 0;
};

class GuiContext final : public RepaintSink {
public:
    using Clock = std::chrono::steady_clock;

    // wake: interrupts the event loop's wait (glfwPostEmptyEvent in the shell).
    explicit GuiContext(std::function<void()> wake) : m_wake(std::move(wake)) {}

    void request_repaint();
    void request_repaint_after(std::chrono::nanoseconds delay) override;

    // Shell side: the earliest requested frame, if any.
    std::optional<Clock::time_point> next_deadline() const;
    // Shell side: true when a request is due at now; the request is used up.
    bool take_due(Clock::time_point now);

private:
    void ask_at(Clock::time_point at);

    std::function<void()> m_wake;
    mutable std::mutex m_mutex;
    std::optional<Clock::time_point> m_deadline;
};

// Set once, right after the fonts and styles; later sets are ignored.
void set_gui_context(std::shared_ptr<GuiContext> context);
// Null until set; callers then do nothing.
std::shared_ptr<GuiContext> gui_context();

// Convenience for threads that only want a frame: does nothing while unset.
void request_repaint();
void request_repaint_after(std::chrono::nanoseconds delay);

}  // namespace tolvenar::gui
