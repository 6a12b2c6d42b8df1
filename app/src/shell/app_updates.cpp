// The App's side of the updates: the records it shares with the update
// tasks and the start-up view it draws while the update thread works.
#include "shell/app.h"

#include <imgui.h>

#include "updates/start_up_view.h"
#include "updates/update_paths.h"

namespace tolvenar::shell {

void App::make_update_records() {
    m_updates.state = std::make_shared<update::UpdateState>();
    m_updates.downloaded_versions = std::make_shared<update::DownloadedVersions>();
    m_updates.peers_done = std::make_shared<update::UpdatePeersDone>();
    m_updates.peer_failures = std::make_shared<update::UpdatePeerFailures>();
    m_updates.peer_download_running = std::make_shared<update::PeerDownloadRunning>();
    m_updates.installed_copy = m_options.executable && updates::is_installed_copy(*m_options.executable);
}

void App::start_up_view(gui::GuiFrame& frame) {
    auto* starting = std::get_if<RoomSlotStarting>(&m_room);
    if (!starting) return;
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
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
    ImGui::End();
    ImGui::PopStyleVar(2);
}

}  // namespace tolvenar::shell
