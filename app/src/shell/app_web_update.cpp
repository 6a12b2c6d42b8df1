// The App's side of the web update: when the download page is checked,
// what a finished download announces, and the countdown that restarts the
// installed copy into the downloaded version.
#include "shell/app.h"

#include "i18n/i18n.h"
#include "text/text_rules.h"
#include "updates/relaunch.h"
#include "updates/update_paths.h"
#include "util/page_links.h"
#include "widgets/toasts.h"

namespace tolvenar::shell {

namespace {

inline constexpr auto RESTART_COUNTDOWN = std::chrono::seconds(5);
inline constexpr auto COUNTDOWN_REPAINT = std::chrono::milliseconds(250);

}  // namespace

void App::web_update_steps(gui::GuiFrame& frame, bool focus_gained) {
    if (std::holds_alternative<RoomSlotStarting>(m_room)) return;
    if (focus_gained && !m_pending_room_start) forget_aged_update_check();
    start_web_check(frame);
    try_peer_download(frame);
    restart_countdown_step(frame);
    const bool in_room = std::holds_alternative<RoomSlotInRoom>(m_room);
    frame.context.request_repaint_after(in_room ? std::chrono::seconds(15) : std::chrono::seconds(900));
}

void App::start_web_check(gui::GuiFrame&) {
    // The schedule waits while the settings screen is open; a check the
    // user asked for there does not, or "Looking for updates…" would stay
    // until the screen closes.
    if ((m_settings_state.has_value() && !m_updates.check_asked) || m_updates.packaged_app ||
        !m_options.check_download_page)
        return;
    // A copy that restarts for an update leaves the next check to the new one.
    if (m_quitting) return;
    const std::string page(text::trim_white_space(util::page_base_url()));
    const task::SteadyTime now = m_runtime->clocks().steady->steady_now();
    if (!updates::version_json_url(page)) {
        // No address to ask: an asked check fails at once.
        if (std::exchange(m_updates.check_asked, false)) update::record_failed_check(*m_updates.state, page, now);
        return;
    }
    if (!updates::claim_web_check(*m_updates.state, page, now)) return;
    m_updates.check_asked = false;
    updates::WebCheckInputs inputs{page,
                                   m_updates.state,
                                   m_updates.downloaded_versions,
                                   m_release_key,
                                   m_updates.installed_copy,
                                   updates::updates_dir(),
                                   m_updates.refused_downloads,
                                   m_context};
    m_runtime->spawn(updates::check_download_page(std::move(inputs)));
}

void App::restart_countdown_step(gui::GuiFrame& frame) {
    std::vector<util::Version> downloaded;
    {
        std::lock_guard lock(m_updates.downloaded_versions->mutex);
        downloaded.swap(m_updates.downloaded_versions->versions);
    }
    for (const util::Version& version : downloaded) {
        if (!m_ready_update || *m_ready_update < version) m_ready_update = version;
        if (auto* in_room = std::get_if<RoomSlotInRoom>(&m_room)) {
            std::string text;
            util::fmt_version(version, text);
            widgets::push_toast(
                in_room->state->toasts, widgets::ToastKind::Notice,
                tr_format("Tolvenar {version} downloaded. It will restart to update when you leave the call",
                          {{"version", text}}));
        }
    }
    // A copy already on its way out starts no other.
    if (!m_ready_update || !m_updates.installed_copy || m_restart_postponed || m_quitting) return;
    const bool allowed = !m_pending_room_start && std::holds_alternative<RoomSlotNone>(m_room) &&
                         !m_settings_state.has_value() && (frame.focused || m_hidden_in_tray);
    if (!allowed) {
        m_restart_deadline.reset();
        return;
    }
    const auto now = m_runtime->clocks().steady->steady_now();
    if (!m_restart_deadline) m_restart_deadline = now + RESTART_COUNTDOWN;
    const auto left = *m_restart_deadline - now;
    if (left >= std::chrono::seconds(1)) {
        frame.context.request_repaint_after(COUNTDOWN_REPAINT);
    } else if (left > std::chrono::steady_clock::duration::zero()) {
        frame.context.request_repaint_after(std::min<std::chrono::steady_clock::duration>(left, COUNTDOWN_REPAINT));
    } else {
        restart_app(frame);
    }
}

std::optional<std::string> App::relaunch_for_update(gui::GuiFrame& frame) {
    if (!m_options.executable) return std::string("the program's own path is not known");
    pid_t child = 0;
    if (auto error = updates::relaunch_self(*m_options.executable, m_options.args, m_hidden_in_tray, &child))
        return error;
    m_relaunched_process = child;
    // Closing now quits rather than hiding in the tray.
    m_quitting = true;
    frame.send(gui::ViewportCommand::Close);
    return std::nullopt;
}

void App::restart_app(gui::GuiFrame& frame) {
    m_restart_deadline.reset();
    if (auto error = relaunch_for_update(frame)) {
        m_restart_postponed = true;
        m_error_line = tr_format("Tolvenar could not be restarted: {error}", {{"error", *error}});
    }
}

}  // namespace tolvenar::shell
