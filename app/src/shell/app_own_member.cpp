// The own member record in the room and what is announced to the host.
#include "shell/app.h"

#include "shell/own_member.h"

#include "task/blocking.h"

#include <imgui.h>

#include <chrono>
#include <mutex>
#include <utility>

namespace tolvenar::shell {

avatar::BackdropInputs App::own_backdrop_inputs() const {
    const Stored& s = m_store.current;
    const documents::Sanction* restriction =
        restriction_in_force(m_signed_lists.own_status, std::chrono::system_clock::now());
    return avatar::BackdropInputs{s.backdrop.kind, s.backdrop.blur,
                                  avatar::backdrop_colors(s.card_theme, m_pictures.card_colors),
                                  m_pictures.pictures_version, restriction && restriction->profile};
}

// What the blocking pool made of the own backdrop, waiting for the frame.
struct OwnBackdropResults {
    std::mutex mutex;
    std::optional<std::pair<avatar::BackdropInputs, std::optional<gui::Picture>>> preview;
    std::optional<std::pair<avatar::BackdropInputs, std::optional<avatar::Bytes>>> jpeg;
};

namespace {

// Blurring a picture and fitting a JPEG under its size take longer than a
// frame. The job owns copies of what it reads.
template <class Make, class Slot>
asio::awaitable<void> build_own_backdrop(std::shared_ptr<OwnBackdropResults> results, Slot slot,
                                         std::shared_ptr<gui::GuiContext> repaint, avatar::BackdropInputs inputs,
                                         Make make) {
    auto job = [results, slot, repaint, inputs, make = std::move(make)] {
        auto made = make();
        {
            std::lock_guard lock(results->mutex);
            ((*results).*slot).emplace(inputs, std::move(made));
        }
        if (repaint) repaint->request_repaint();
    };
    co_await task::run_blocking(std::move(job));
}

}  // namespace

void App::keep_own_backdrop(gui::GuiFrame& frame) {
    const avatar::BackdropInputs inputs = own_backdrop_inputs();
    if (!m_own_backdrop_results) m_own_backdrop_results = std::make_shared<OwnBackdropResults>();
    std::optional<std::pair<avatar::BackdropInputs, std::optional<gui::Picture>>> preview;
    std::optional<std::pair<avatar::BackdropInputs, std::optional<avatar::Bytes>>> jpeg;
    {
        std::lock_guard lock(m_own_backdrop_results->mutex);
        preview = std::exchange(m_own_backdrop_results->preview, std::nullopt);
        jpeg = std::exchange(m_own_backdrop_results->jpeg, std::nullopt);
    }
    const auto& banner = m_pictures.banner_jpeg;
    const auto& own = m_pictures.call_background_jpeg;

    // The settings' preview follows every change, a slider's too: it is
    // small. A hidden profile still sees its own.
    if (preview) {
        m_own_backdrop_preview_building.reset();
        if (m_settings_state) {
            m_own_backdrop_preview.reset();
            if (preview->second) m_own_backdrop_preview = gui::Texture::named("fondo-propio", *preview->second);
            m_own_backdrop_preview_key = preview->first;
        }
    }
    if (!m_settings_state) {
        m_own_backdrop_preview.reset();
        m_own_backdrop_preview_key.reset();
    } else if (m_own_backdrop_preview_key != inputs && !m_own_backdrop_preview_building) {
        m_own_backdrop_preview_building = inputs;
        m_runtime->spawn(build_own_backdrop(m_own_backdrop_results, &OwnBackdropResults::preview, m_context, inputs,
                                            [inputs, banner, own] {
                                                return avatar::backdrop_picture(inputs, banner, own,
                                                                                avatar::BACKDROP_PREVIEW_WIDTH,
                                                                                avatar::BACKDROP_PREVIEW_HEIGHT);
                                            }));
    }

    if (jpeg) {
        m_own_backdrop_building.reset();
        m_own_backdrop_jpeg = std::move(jpeg->second);
        // Kept also when nothing came out, so that a failure is not tried
        // again every frame.
        m_own_backdrop_key = jpeg->first;
        if (auto* in_room = std::get_if<RoomSlotInRoom>(&m_room))
            refresh_own_member_picture(*in_room->state, frame.context, m_own_backdrop_jpeg);
    }
    if (m_own_backdrop_key == inputs || m_own_backdrop_building) return;
    // The JPEG waits while a pointer button is held (a blur slider being
    // dragged), so that it is encoded once, on the release.
    if (ImGui::IsAnyMouseDown()) return;
    m_own_backdrop_building = inputs;
    m_runtime->spawn(build_own_backdrop(m_own_backdrop_results, &OwnBackdropResults::jpeg, m_context, inputs,
                                        [inputs, banner, own] { return avatar::backdrop_jpeg(inputs, banner, own); }));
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
