// The own member record in the room and what is announced to the host.
#include "shell/app.h"

#include "shell/own_member.h"

namespace tolvenar::shell {

void App::keep_own_member_record(gui::GuiFrame& frame) {
    auto* in_room = std::get_if<RoomSlotInRoom>(&m_room);
    if (!in_room) return;
    const OwnMemberInputs inputs{m_identity, m_store.current, m_signed_lists.own_status, m_signed_lists.badges,
                                 m_pictures.banner_gif, m_badge_proof_cache};
    sync_own_member_record(*in_room->state, frame.context, inputs);
}

void App::send_own_profile() {
    auto* in_room = std::get_if<RoomSlotInRoom>(&m_room);
    if (!in_room || !in_room->state->call) return;
    RoomScreenState& state = *in_room->state;
    shell::send_own_profile(state.call, own_profile(m_store.current, m_store.picture, m_signed_lists.own_status,
                                                    state.wall_now()));
}

}  // namespace tolvenar::shell
