#include "shell/standins.h"

#include <thread>

namespace tolvenar::shell {

void set_update_status_text(UpdateStatusText& status, gui::GuiContext& context, std::string text) {
    {
        std::lock_guard lock(status.mutex);
        status.text = std::move(text);
    }
    context.request_repaint();
}

bool start_update_thread(std::shared_ptr<UpdateOutcomeChannel> channel, std::shared_ptr<UpdateStatusText>) {
    try {
        std::thread([channel] {
            {
                std::lock_guard lock(channel->mutex);
                channel->outcome = UpdateOutcome{};
            }
            gui::request_repaint();
        }).detach();
        return true;
    } catch (...) {
        return false;
    }
}

namespace {
std::mutex g_tray_mutex;
std::vector<TrayAction> g_tray_inbox;
}  // namespace

void push_tray_action(TrayAction action) {
    {
        std::lock_guard lock(g_tray_mutex);
        g_tray_inbox.push_back(std::move(action));
    }
    gui::request_repaint();
}

std::vector<TrayAction> take_tray_actions() {
    std::vector<TrayAction> out;
    std::lock_guard lock(g_tray_mutex);
    out.swap(g_tray_inbox);
    return out;
}

TrayIconState& tray_icon_state() {
    static TrayIconState state;
    return state;
}

bool tray_window() { return false; }

Presence start_presence_task(task::Runtime&, std::shared_ptr<const ajustes::IdentityKey>,
                             std::shared_ptr<gui::GuiContext>) {
    return Presence{std::make_shared<PresenceState>()};
}

asio::awaitable<void> close_room_session(CallSummary summary) {
    co_await room::close_call_link(std::move(summary.link), summary.close_for_everyone);
}

}  // namespace tolvenar::shell
