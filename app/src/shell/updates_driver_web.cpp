// The updates' driver's logic step: when the download page is checked, what
// a finished download announces, and the countdown that restarts the
// installed copy into the downloaded version.
#include "shell/updates_driver.h"

#include "i18n/i18n.h"
#include "text/text_rules.h"
#include "updates/relaunch.h"
#include "updates/update_paths.h"
#include "util/page_links.h"

namespace tolvenar::shell {

namespace {

inline constexpr auto RESTART_COUNTDOWN = std::chrono::seconds(5);
inline constexpr auto COUNTDOWN_REPAINT = std::chrono::milliseconds(250);

}  // namespace

void UpdatesDriver::logic(const AppEnv& env, const UpdatesLogicInputs& in, std::vector<AppRequest>& asked) {
    if (in.start_up) return;
    if (in.focus_gained && !in.call_pending) forget_aged_check(env.clocks.steady->steady_now());
    start_web_check(env, in.settings_open);
    try_peer_download(env, in.call);
    restart_countdown_step(env, in, asked);
    env.frame.context.request_repaint_after(in.call ? std::chrono::seconds(15) : std::chrono::seconds(900));
}

void UpdatesDriver::start_web_check(const AppEnv& env, bool settings_open) {
    // The schedule waits while the settings screen is open; a check the
    // user asked for there does not, or "Looking for updates…" would stay
    // until the screen closes.
    if ((settings_open && !m_records.check_asked) || m_records.packaged_app || !m_check_download_page) return;
    // A copy that restarts for an update leaves the next check to the new one.
    if (env.quitting) return;
    const std::string page(text::trim_white_space(util::page_base_url()));
    const task::SteadyTime now = env.clocks.steady->steady_now();
    if (!updates::version_json_url(page)) {
        // No address to ask: an asked check fails at once.
        if (std::exchange(m_records.check_asked, false)) update::record_failed_check(*m_records.state, page, now);
        return;
    }
    if (!updates::claim_web_check(*m_records.state, page, now)) return;
    m_records.check_asked = false;
    updates::WebCheckInputs inputs{page,
                                   m_records.state,
                                   m_records.downloaded_versions,
                                   m_release_key,
                                   m_records.installed_copy,
                                   updates::updates_dir(),
                                   m_records.refused_downloads,
                                   env.gui};
    env.runtime.spawn(updates::check_download_page(std::move(inputs)));
}

void UpdatesDriver::restart_countdown_step(const AppEnv& env, const UpdatesLogicInputs& in,
                                           std::vector<AppRequest>& asked) {
    std::vector<util::Version> downloaded;
    {
        std::lock_guard lock(m_records.downloaded_versions->mutex);
        downloaded.swap(m_records.downloaded_versions->versions);
    }
    for (const util::Version& version : downloaded) {
        if (!m_ready_update || *m_ready_update < version) m_ready_update = version;
        if (in.call) {
            std::string text;
            util::fmt_version(version, text);
            asked.push_back(ask::CallToast{
                widgets::ToastKind::Notice,
                tr_format("Tolvenar {version} downloaded. It will restart to update when you leave the call",
                          {{"version", text}})});
        }
    }
    // A copy already on its way out starts no other.
    if (!m_ready_update || !m_records.installed_copy || m_restart_postponed || env.quitting) return;
    const bool allowed = !in.call_pending && !in.call && !in.settings_open && (env.frame.focused || env.hidden_in_tray);
    if (!allowed) {
        m_restart_deadline.reset();
        return;
    }
    const auto now = env.clocks.steady->steady_now();
    if (!m_restart_deadline) m_restart_deadline = now + RESTART_COUNTDOWN;
    const auto left = *m_restart_deadline - now;
    if (left >= std::chrono::seconds(1)) {
        env.frame.context.request_repaint_after(COUNTDOWN_REPAINT);
    } else if (left > std::chrono::steady_clock::duration::zero()) {
        env.frame.context.request_repaint_after(std::min<std::chrono::steady_clock::duration>(left, COUNTDOWN_REPAINT));
    } else {
        (void)restart(env, asked);
    }
}

std::optional<std::string> UpdatesDriver::relaunch(const AppEnv& env, std::vector<AppRequest>& asked) {
    if (!m_executable) return std::string("the program's own path is not known");
    pid_t child = 0;
    if (auto error = updates::relaunch_self(*m_executable, m_args, env.hidden_in_tray, &child)) return error;
    m_relaunched_process = child;
    asked.push_back(ask::Quit{});
    return std::nullopt;
}

std::optional<std::string> UpdatesDriver::restart(const AppEnv& env, std::vector<AppRequest>& asked) {
    m_restart_deadline.reset();
    auto error = relaunch(env, asked);
    if (!error) return std::nullopt;
    m_restart_postponed = true;
    std::string text = tr_format("Tolvenar could not be restarted: {error}", {{"error", *error}});
    asked.push_back(ask::ShowError{text});
    return text;
}

}  // namespace tolvenar::shell
