#include "shell/standins.h"

#include <thread>

namespace tolvenar::shell {

Stored load_settings(const std::optional<std::filesystem::path>&) { return Stored{}; }
bool settings_eq(const Stored& a, const Stored& b) { return a == b; }
std::optional<std::string> save_settings(const Stored&) { return std::nullopt; }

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

std::optional<std::uint64_t> presence_usage_seconds() { return std::nullopt; }

}  // namespace tolvenar::shell
