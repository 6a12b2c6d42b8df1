// The own member record in the room and what is announced to the host.
#include "shell/app.h"

#include "shell/own_member.h"

#include <imgui.h>

#include <chrono>

namespace tolvenar::shell {

avatar::BackdropInputs App::own_backdrop_inputs() const {
    const Stored& s = m_store.current;
    const documents::Sanction* restriction =
        restriction_in_force(m_signed_lists.own_status, std::chrono::system_clock::now());
    return avatar::BackdropInputs{s.backdrop.kind, s.backdrop.blur,
                                  avatar::backdrop_colors(s.card_theme, m_pictures.card_colors),
                                  m_pictures.pictures_version, restriction && restriction->profile};
}

void App::keep_own_backdrop(gui::GuiFrame& frame) {
    const avatar::BackdropInputs inputs = own_backdrop_inputs();
    // The settings' preview follows every change at once, a slider's too:
    // it is small. A hidden profile still sees its own.
    if (!m_settings_state) {
        m_own_backdrop_preview.reset();
        m_own_backdrop_preview_key.reset();
    } else if (m_own_backdrop_preview_key != inputs) {
        std::optional<gui::Picture> picture =
            avatar::backdrop_picture(inputs, m_pictures.banner_jpeg, m_pictures.call_background_jpeg,
                                     avatar::BACKDROP_PREVIEW_WIDTH, avatar::BACKDROP_PREVIEW_HEIGHT);
        m_own_backdrop_preview.reset();
        if (picture) m_own_backdrop_preview = gui::Texture::named("fondo-propio", *picture);
        m_own_backdrop_preview_key = inputs;
    }
    if (m_own_backdrop_key == inputs) return;
    // The JPEG waits while a pointer button is held (a blur slider being
    // dragged), so that it is encoded once, on the release.
    if (ImGui::IsAnyMouseDown()) return;
    m_own_backdrop_jpeg = avatar::backdrop_jpeg(inputs, m_pictures.banner_jpeg, m_pictures.call_background_jpeg);
    // Kept also when nothing came out, so that a failure is not tried again
    // every frame.
    m_own_backdrop_key = inputs;
    if (auto* in_room = std::get_if<RoomSlotInRoom>(&m_room))
        refresh_own_member_picture(*in_room->state, frame.context, m_own_backdrop_jpeg);
}

void App::keep_own_member_record(gui::GuiFrame& frame) {
    auto* in_room = std::get_if<RoomSlotInRoom>(&m_room);
    if (!in_room) return;
    const OwnMemberInputs inputs{m_identity, m_store.current, m_signed_lists.own_status, m_signed_lists.badges,
                                 m_pictures.banner_gif, m_badge_proof_cache, &m_level_state};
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
