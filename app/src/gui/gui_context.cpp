/*
 * Holds a single pending frame deadline and the one context the process shares. Both kinds of
 * request end in ask_at, which only ever moves the deadline earlier and then wakes the loop. The
 * loop sizes its sleep from next_deadline and clears the deadline through take_due.
 */
#include "gui/gui_context.h"

#include <atomic>

namespace tolvenar::gui {

void GuiContext::request_repaint() { ask_at(Clock::now()); }

void GuiContext::request_repaint_after(std::chrono::nanoseconds delay) {
    if (delay < std::chrono::nanoseconds::zero()) delay = std::chrono::nanoseconds::zero();
    ask_at(Clock::now() + delay);
}

void GuiContext::ask_at(Clock::time_point at) {
    {
        std::lock_guard lock(m_mutex);
        // The earliest request wins; a later one is already covered.
        if (m_deadline && *m_deadline <= at) return;
        m_deadline = at;
    }
    // Runs with m_mutex released, so a wake function may call back into this context without
    // deadlocking.
    if (m_wake) m_wake();
}

std::optional<GuiContext::Clock::time_point> GuiContext::next_deadline() const {
    std::lock_guard lock(m_mutex);
    return m_deadline;
}

bool GuiContext::take_due(Clock::time_point now) {
    std::lock_guard lock(m_mutex);
    if (!m_deadline || *m_deadline > now) return false;
    // Requests are not queued: if 1 s replaced 10 s, nothing remains for 10 s after this, and its
    // asker must ask again.
    m_deadline.reset();
    return true;
}

namespace {
std::mutex g_cell_mutex;
std::shared_ptr<GuiContext> g_cell;
}  // namespace

void set_gui_context(std::shared_ptr<GuiContext> context) {
    std::lock_guard lock(g_cell_mutex);
    if (!g_cell) g_cell = std::move(context);
}

std::shared_ptr<GuiContext> gui_context() {
    std::lock_guard lock(g_cell_mutex);
    // The copy keeps the context alive while the caller uses it outside the lock.
    return g_cell;
}

void request_repaint() {
    if (auto context = gui_context()) context->request_repaint();
}

void request_repaint_after(std::chrono::nanoseconds delay) {
    if (auto context = gui_context()) context->request_repaint_after(delay);
}

}  // namespace tolvenar::gui
