// The App's side of the updates: the records it shares with the update
// tasks and the start-up view it draws while the update thread works.
#include "shell/app.h"

#include <imgui.h>

#include "net/endpoint.h"
#include "update/peer_download.h"
#include "updates/start_up_view.h"
#include "updates/update_paths.h"

namespace tolvenar::shell {

// The records are shared pointers because a spawned download holds them too. This must run before
// forget_aged_update_check and try_peer_download, which dereference them without a check.
void App::make_update_records() {
    m_updates.state = std::make_shared<update::UpdateState>();
    m_updates.downloaded_versions = std::make_shared<update::DownloadedVersions>();
    m_updates.peers_done = std::make_shared<update::UpdatePeersDone>();
    m_updates.peer_failures = std::make_shared<update::UpdatePeerFailures>();
    m_updates.peer_download_running = std::make_shared<update::PeerDownloadRunning>();
    // An unknown executable path counts as not installed, which turns peer downloads off.
    m_updates.installed_copy = m_options.executable && updates::is_installed_copy(*m_options.executable);
    m_updates.packaged_app = updates::is_packaged_app();
    m_updates.refused_downloads = std::make_shared<updates::RefusedDownloads>();
}

// Uses the steady clock, so a change of the system's date does not age the check.
void App::forget_aged_update_check() {
    update::expire_last_check(*m_updates.state, m_runtime->clocks().steady->steady_now());
}

// Draws only while the room slot is in its starting state and returns at once in any other.
void App::start_up_view(gui::GuiFrame& frame) {
    auto* starting = std::get_if<RoomSlotStarting>(&m_room);
    if (!starting) return;
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    // The work area leaves out space taken by main menu or status bars.
    ImGui::SetNextWindowPos(viewport->WorkPos);
    ImGui::SetNextWindowSize(viewport->WorkSize);
    constexpr ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                       ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus;
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
    if (ImGui::Begin("##arranque", nullptr, flags)) {
        updates::start_up_view({starting->began, starting->shown_at, *starting->status,
                                m_runtime->clocks().steady->steady_now(), frame.time, frame.context});
    }
    // Called whatever Begin returned, as ImGui requires; the pop then matches the two style
    // variables pushed.
    ImGui::End();
    ImGui::PopStyleVar(2);
}

namespace {

// The shortest time between two tries, counted from the start of the last one.
inline constexpr auto PEER_TRY_INTERVAL = std::chrono::seconds(15);

// The room's members in succession order, and the endpoint the call uses;
// none outside a call.
struct RoomPeers {
    std::vector<p2p::EndpointAddr> succession;
    net::NetEndpoint endpoint;
};
// Gives nothing when the user is not in a room, the call or its session is missing, or there is no
// endpoint yet. The addresses keep the order in which the session lists them.
std::optional<RoomPeers> room_peers(const RoomSlot& room) {
    const auto* in_room = std::get_if<RoomSlotInRoom>(&room);
    if (!in_room || !in_room->state->call || !in_room->state->call->session) return std::nullopt;
    const room_screen::CallLink& call = *in_room->state->call;
    RoomPeers peers;
    std::vector<invite::EndpointAddr> entries;
    // A host reads the members and the endpoint from the room it hosts; a guest takes the members
    // from the session and the endpoint from the call's handle.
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

// Starts at most one download of a newer release from a room member. Each check that fails ends
// the try quietly, and a later call tries again.
void App::try_peer_download(gui::GuiFrame&) {
    if (!m_updates.installed_copy) return;
    const auto now = m_runtime->clocks().steady->steady_now();
    // A clock reading before the last try skips too.
    const auto& last = m_updates.last_peer_try;
    // With a last try at 100 s, a call at 114 s returns and one at 115 s goes on.
    if (last && (now < *last || now - *last < PEER_TRY_INTERVAL)) return;
    // Noted before the remaining checks, so a try that finds no room or no candidate also uses up
    // the interval.
    m_updates.last_peer_try = now;
    const auto updates = updates::updates_dir();
    if (!updates || !m_release_key) return;
    auto peers = room_peers(m_room);
    if (!peers || peers->succession.empty()) return;
    {
        // The flag is shared with the download task, so it is read and written under its mutex.
        std::lock_guard lock(m_updates.peer_download_running->mutex);
        if (m_updates.peer_download_running->running) return;
    }
    // Chosen from the members in succession order, given this device's own id and the record of
    // peers already done.
    std::vector<p2p::EndpointAddr> candidates =
        update::next_update_peers(peers->succession, peers->endpoint->id(), *m_updates.peers_done);
    if (candidates.empty()) return;
    {
        // Set only once there are candidates and before the spawn. Nothing here clears it, so
        // setting it without starting a task would block every later try.
        std::lock_guard lock(m_updates.peer_download_running->mutex);
        m_updates.peer_download_running->running = true;
    }
    // The task outlives this call, so its inputs own the candidates and share the records rather
    // than refer to locals.
    update::PeerDownloadInputs inputs{*updates,
                                      std::move(candidates),
                                      peers->endpoint,
                                      {m_updates.downloaded_versions, m_updates.peers_done, m_updates.peer_failures,
                                       m_updates.peer_download_running},
                                      *m_release_key};
    m_runtime->spawn(update::download_update_from_peer(std::move(inputs)));
}

}  // namespace tolvenar::shell
