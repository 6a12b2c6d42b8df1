#include "shell/standins.h"

#include <thread>

#include "i18n/i18n.h"
#include "pairing/link_requests.h"
#include "shell/app.h"
#include "text/text_rules.h"
#include "widgets/toasts.h"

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

namespace {

asio::awaitable<void> answer_in_background(std::shared_ptr<pairing::LinkHandle> handle, ajustes::UserId caller,
                                           std::uint64_t call, wire::CallReply answer) {
    auto sent = co_await pairing::send_call_answer(caller, call, answer, std::move(handle));
    (void)sent;  // nobody waits for it
}

std::uint8_t granted(std::uint8_t item, bool rewards_owned) { return item >= 200 && !rewards_owned ? 0 : item; }

}  // namespace

void answer_call(const std::shared_ptr<pairing::LinkHandle>& handle, task::TaskSet& tasks, const ajustes::UserId& caller,
                 std::uint64_t call, wire::CallReply answer) {
    if (!handle) return;
    tasks.spawn(answer_in_background(handle, caller, call, answer));
}

std::string web_link_for_app_link(std::string_view app_link) { return std::string(app_link); }

wire::Decor effective_decor(wire::Decor decor, const std::vector<std::string>& owned_rewards,
                            std::optional<std::uint32_t> level) {
    (void)level;
    const bool owned = !owned_rewards.empty();
    decor.frame = granted(decor.frame, owned);
    decor.effect = granted(decor.effect, owned);
    decor.plate = granted(decor.plate, owned);
    decor.name_style = granted(decor.name_style, owned);
    decor.name_font = granted(decor.name_font, owned);
    return decor;
}

void prefill_add_friend(social::SocialState& social, std::string_view text) {
    social.add_panel_open = true;
    social.add_friend_text = std::string(text::trim_white_space(text));
    social.add_status.reset();
}

void notify_community_invite_waiting(App& app, gui::GuiContext& context, std::string text) {
    (void)context;
    (void)text;
    app.m_invite_input.clear();
    app.m_error_line.reset();
    if (auto* in_room = std::get_if<RoomSlotInRoom>(&app.m_room))
        widgets::push_toast_str(in_room->state->toasts, widgets::ToastKind::Notice,
                                tr("The community invite is waiting for you in Communities"));
}

}  // namespace tolvenar::shell
