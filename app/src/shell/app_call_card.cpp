// A call kept behind the home screens: the room leaves the slot for the
// frame's home branch and comes back with the call card drawn over it.
#include "shell/app.h"

#include "room_screen/callbar/call_card.h"

#include <imgui.h>

namespace tolvenar::shell {

void App::lift_room_behind_home() {
    if (!m_room_behind_home) return;
    auto* in_room = std::get_if<RoomSlotInRoom>(&m_room);
    if (!in_room) return;
    // Moved, never copied: the card and the hand-back work on this very
    // state. Its interface upkeep waits for the room screen: the received
    // pictures keep only the newest of each stream, which the first frame
    // back takes, and its lists are rebuilt then.
    m_room_lifted = std::move(in_room->state);
    m_room = RoomSlotNone{};
}

void App::call_card_and_hand_back(gui::GuiFrame& frame) {
    // Leaving during the home branch has taken the lifted room already.
    if (!m_room_lifted) return;
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    const ImVec2 content_max(viewport->WorkPos.x + viewport->WorkSize.x, viewport->WorkPos.y + viewport->WorkSize.y);
    room_screen::CallCardRequests requests = room_screen::call_card_ui(*m_room_lifted, viewport->WorkPos, content_max);
    if (m_card_presses) {
        requests.back |= m_card_presses->back;
        requests.leave |= m_card_presses->leave;
        m_card_presses.reset();
    }
    // Nothing of the home branch fills the slot: a start waits for the
    // logic pass, and a leave took the lifted room with it.
    if (!std::holds_alternative<RoomSlotNone>(m_room)) fatal("la sala vuelve a un hueco vacío");
    m_room = RoomSlotInRoom{std::move(m_room_lifted)};
    if (requests.back) m_room_behind_home = false;
    if (requests.leave) leave_room(frame.context, std::monostate{});
}

const RoomScreenState* App::current_room() const {
    if (m_room_lifted) return m_room_lifted.get();
    const auto* in_room = std::get_if<RoomSlotInRoom>(&m_room);
    return in_room ? in_room->state.get() : nullptr;
}

}  // namespace tolvenar::shell
