// The updates' driver: the records the update tasks share, the web check,
// the peer download, the restart into a downloaded version, the banner strip
// above the main screens and the what's-new dialog. Its state is its own: the
// App reads it through the reads below and carries out what it asks.
#pragma once

#include "documents/maker_key.h"
#include "shell/app_env.h"
#include "shell/app_requests.h"
#include "task/clock.h"
#include "update/update_records.h"
#include "updates/start_up_view.h"
#include "updates/update_row.h"
#include "updates/update_status.h"
#include "updates/web_check.h"
#include "updates/whats_new.h"
#include "util/formats.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvenar::room_screen {
struct RoomScreenState;
}  // namespace tolvenar::room_screen
namespace tolvenar::social {
struct SocialState;
}  // namespace tolvenar::social

namespace tolvenar::shell {

// The records the update tasks share with the logic pass, made at start.
struct UpdateRecords {
    std::shared_ptr<update::UpdateState> state;
    std::shared_ptr<update::DownloadedVersions> downloaded_versions;
    std::shared_ptr<update::UpdatePeersDone> peers_done;
    std::shared_ptr<update::UpdatePeerFailures> peer_failures;
    std::shared_ptr<update::PeerDownloadRunning> peer_download_running;
    bool installed_copy = false;  // computed once, at start
    bool packaged_app = false;    // computed once, at start
    std::optional<task::SteadyTime> last_peer_try;
    std::shared_ptr<updates::RefusedDownloads> refused_downloads;
    // "Check for updates now" was pressed: the check starts at once, even
    // with the settings screen open, where the user waits for its answer.
    bool check_asked = false;
};

// What the driver starts with, fixed for the run.
struct UpdatesStart {
    // The running program and its arguments, for the restarted copy; no
    // path, no restart.
    std::optional<std::filesystem::path> executable;
    std::vector<std::string> args;
    // The key that signs the releases; none: the one in `maker_key_text`.
    std::optional<documents::MakerKey> release_key;
    std::string_view maker_key_text;
    bool check_download_page = true;  // false: the page is never asked
};

// What the logic step reads of the calls and the settings screen.
struct UpdatesLogicInputs {
    bool start_up = false;                               // the start-up check holds the call's slot
    const room_screen::RoomScreenState* call = nullptr;  // the call in the slot
    bool call_pending = false;                           // a call's start or join is under way
    bool settings_open = false;
    bool focus_gained = false;  // the window took the keyboard in this frame
};

class UpdatesDriver {
public:
    explicit UpdatesDriver(const UpdatesStart& start);

    // At start: the notes of the versions not seen yet, and `seen_version`
    // moved up to `running`; none on a first start.
    void prepare_whats_new(std::string& seen_version, std::string_view running, bool first_start,
                           std::string_view page_language);

    // The web check, the peer download and the restart countdown.
    void logic(const AppEnv& env, const UpdatesLogicInputs& in, std::vector<AppRequest>& asked);
    // The banner strip, the column `width` wide: the restriction, the room
    // invitations, the "@" prompt, the ready update, the portable copy's
    // newer version and the error line. True when a row was drawn in the
    // column (the invitations float above it).
    bool banner_strip(const AppEnv& env, const social::SocialState& social, float width,
                      std::vector<AppRequest>& asked);
    // Whether this toolkit frame drew the strip, error line and all.
    bool banner_strip_drawn() const;
    // The what's-new dialog, while the settings are closed.
    void whats_new_ui(bool settings_open);
    // The start-up view over the whole window while the update thread works.
    void start_up_view(const AppEnv& env, updates::StartUpTime began, std::optional<updates::StartUpTime>& shown_at,
                       updates::UpdateStatusText& status);

    // Starts the new copy; on success the program quits instead of hiding.
    std::optional<std::string> relaunch(const AppEnv& env, std::vector<AppRequest>& asked);
    // The window came back: a web check a minute old may run again.
    void forget_aged_check(task::SteadyTime now);
    // "Check for updates now".
    void check_now();

    updates::UpdateRowInputs update_row(std::string_view running) const;
    bool installed_copy() const { return m_records.installed_copy; }
    const std::optional<documents::MakerKey>& release_key() const { return m_release_key; }
    const UpdateRecords& records() const { return m_records; }
    const std::optional<util::Version>& ready_update() const { return m_ready_update; }
    const std::optional<task::SteadyTime>& restart_deadline() const { return m_restart_deadline; }
    bool restart_postponed() const { return m_restart_postponed; }
    // The copy a restart started, for a test process that reaps it.
    std::optional<int> relaunched_process() const { return m_relaunched_process; }
    const std::vector<updates::WhatsNewEntry>& whats_new() const { return m_whats_new; }

private:
    void start_web_check(const AppEnv& env, bool settings_open);
    void try_peer_download(const AppEnv& env, const room_screen::RoomScreenState* call);
    void restart_countdown_step(const AppEnv& env, const UpdatesLogicInputs& in, std::vector<AppRequest>& asked);
    // Returns the error it asked to show, if any.
    std::optional<std::string> restart(const AppEnv& env, std::vector<AppRequest>& asked);

    std::optional<std::filesystem::path> m_executable;
    std::vector<std::string> m_args;
    bool m_check_download_page = true;
    std::optional<documents::MakerKey> m_release_key;
    UpdateRecords m_records;
    std::optional<util::Version> m_ready_update;
    std::optional<task::SteadyTime> m_restart_deadline;
    bool m_restart_postponed = false;
    std::optional<int> m_relaunched_process;
    std::vector<updates::WhatsNewEntry> m_whats_new;  // newest first; empty: no dialog
    int m_banners_drawn_at = -1;  // the toolkit frame that drew the banner strip
};

}  // namespace tolvenar::shell
