// The updates' driver at start and in the logic pass: the records it shares
// with the update tasks, the start-up view it draws while the update thread
// works, and the peer download's try while in a call.
#include "shell/updates_driver.h"

#include <imgui.h>

#include "net/endpoint.h"
#include "room_screen/screen_state.h"
#include "update/peer_download.h"
#include "updates/update_paths.h"

namespace tolvenar::shell {

// Holds the update records that the driver's methods and the spawned peer download work on
// together. The constructor fills them and settles the release key, taking the given key first and
// the parsed key text otherwise. The check methods change the shared state, which the update row
// then reads back as a status. While in a call, try_peer_download passes a row of cheap refusals
// before it spawns a download that shares these records; without a release key it never gets that
// far.
UpdatesDriver::UpdatesDriver(const UpdatesStart& start)
    : m_executable(start.executable),
      m_args(start.args),
      m_check_download_page(start.check_download_page),
      m_release_key(start.release_key ? start.release_key : documents::parse_maker_key(start.maker_key_text)) {
    // These records are held by shared pointers because a spawned download takes its own
    // references to several of them and runs on beside the driver.
    m_records.state = std::make_shared<update::UpdateState>();
    m_records.downloaded_versions = std::make_shared<update::DownloadedVersions>();
    m_records.peers_done = std::make_shared<update::UpdatePeersDone>();
    m_records.peer_failures = std::make_shared<update::UpdatePeerFailures>();
    m_records.peer_download_running = std::make_shared<update::PeerDownloadRunning>();
    // Without an executable path this is false, and try_peer_download then returns at its first
    // line.
    m_records.installed_copy = m_executable && updates::is_installed_copy(*m_executable);
    m_records.packaged_app = updates::is_packaged_app();
    m_records.refused_downloads = std::make_shared<updates::RefusedDownloads>();
}

void UpdatesDriver::prepare_whats_new(std::string& seen_version, std::string_view running, bool first_start,
                                      std::string_view page_language) {
    m_whats_new = updates::prepare_whats_new(seen_version, running, first_start, page_language);
}

void UpdatesDriver::forget_aged_check(task::SteadyTime now) { update::expire_last_check(*m_records.state, now); }

// Dropping the last check and setting the flag belong together: the first clears the remembered
// result, the second records that a check was asked for.
void UpdatesDriver::check_now() {
    update::forget_last_check(*m_records.state);
    m_records.check_asked = true;
}

updates::UpdateRowInputs UpdatesDriver::update_row(std::string_view running) const {
    const update::UpdateStatus status = update::update_status(*m_records.state, m_records.packaged_app);
    return {status.code, status.version, m_ready_update, running};
}

void UpdatesDriver::start_up_view(const AppEnv& env, updates::StartUpTime began,
                                  std::optional<updates::StartUpTime>& shown_at, updates::UpdateStatusText& status) {
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->WorkPos);
    ImGui::SetNextWindowSize(viewport->WorkSize);
    constexpr ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                       ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus;
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
    if (ImGui::Begin("##arranque", nullptr, flags)) {
        updates::start_up_view(
            {began, shown_at, status, env.clocks.steady->steady_now(), env.frame.time, env.frame.context});
    }
    // ImGui wants End after every Begin, even one that returned false, so it stands outside the
    // if.
    ImGui::End();
    // Takes off both style values pushed above; the count must change with the pushes.
    ImGui::PopStyleVar(2);
}

namespace {

inline constexpr auto PEER_TRY_INTERVAL = std::chrono::seconds(15);

// The call's members in succession order, and the endpoint the call uses;
// none without a session.
struct RoomPeers {
    std::vector<p2p::EndpointAddr> succession;
    net::NetEndpoint endpoint;
};
std::optional<RoomPeers> room_peers(const room_screen::RoomScreenState* room) {
    if (!room || !room->call || !room->call->session) return std::nullopt;
    const room_screen::CallLink& call = *room->call;
    RoomPeers peers;
    std::vector<invite::EndpointAddr> entries;
    // A host reads the addresses and endpoint from its hosted room, a guest from the session and
    // the call's handle.
    if (const auto hosted = call.session->hosted_room()) {
        entries = hosted->member_addresses->get();
        peers.endpoint = hosted->endpoint;
    } else {
        entries = call.session->member_addresses()->get();
        peers.endpoint = call.handle.endpoint;
    }
    if (!peers.endpoint) return std::nullopt;
    for (const invite::EndpointAddr& entry : entries) peers.succession.push_back(net::to_p2p_addr(entry));
    return peers;
}

}  // namespace

void UpdatesDriver::try_peer_download(const AppEnv& env, const room_screen::RoomScreenState* call) {
    if (!m_records.installed_copy) return;
    const auto now = env.clocks.steady->steady_now();
    // A clock reading before the last try skips too.
    const auto& last = m_records.last_peer_try;
    // With a last try at 100 s, a pass at 110 s returns here and one at 115 s goes on, since 15 is
    // not less than 15.
    if (last && (now < *last || now - *last < PEER_TRY_INTERVAL)) return;
    // Stamped before the remaining checks, so a pass that finds no key, peers or candidates also
    // waits out the interval.
    m_records.last_peer_try = now;
    const auto updates = updates::updates_dir();
    if (!updates || !m_release_key) return;
    auto peers = room_peers(call);
    if (!peers || peers->succession.empty()) return;
    {
        // The lock covers only the reading of the flag and is released before the candidates are
        // picked.
        std::lock_guard lock(m_records.peer_download_running->mutex);
        if (m_records.peer_download_running->running) return;
    }
    std::vector<p2p::EndpointAddr> candidates =
        update::next_update_peers(peers->succession, peers->endpoint->id(), *m_records.peers_done);
    if (candidates.empty()) return;
    {
        std::lock_guard lock(m_records.peer_download_running->mutex);
        // Set after the last early return: a return past this point would leave the flag up with
        // no download spawned.
        m_records.peer_download_running->running = true;
    }
    update::PeerDownloadInputs inputs{*updates,
                                      std::move(candidates),
                                      peers->endpoint,
                                      {m_records.downloaded_versions, m_records.peers_done, m_records.peer_failures,
                                       m_records.peer_download_running},
                                      *m_release_key};
    env.runtime.spawn(update::download_update_from_peer(std::move(inputs)));
}

}  // namespace tolvenar::shell
