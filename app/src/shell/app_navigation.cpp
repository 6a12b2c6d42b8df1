// The home screens' navigation: the rail in the left panel with what its
// clicks ask for carried out, and the search palette over the screens.
#include "shell/app.h"

#include "communities/editor/community_editing.h"
#include "communities/official_community.h"
#include "home/navigation_rail.h"
#include "shell/friend_order.h"
#include "text/text_rules.h"

#include <imgui.h>

namespace tolvenar::shell {

void App::open_search() { m_search = home::SearchState{}; }

void App::navigation_rail(gui::GuiFrame& frame, bool expanded) {
    const home::RailInputs inputs{
        m_store.current,
        m_social,
        m_community_state,
        *m_runtime->clocks().wall,
        m_room_matcher,
        m_notices,
        m_pictures.avatar_texture ? &*m_pictures.avatar_texture : nullptr,
        static_cast<home::RailScreen>(m_screen),
        expanded,
        m_link.handle != nullptr,
        room_start_pending(),
        [this](const communities::CommunityId& id) { return communities::is_known_community(m_community_state, id); },
        shown_availability(),
        m_activity.name,
    };
    home::RailOutcome outcome = home::navigation_rail_ui(inputs);

    // An existing query is discarded: the palette always opens empty.
    if (outcome.open_search) open_search();
    if (outcome.screen) m_screen = static_cast<MainScreen>(*outcome.screen);
    // A community opens on its home: no channel page of before stays over it.
    if (outcome.community) {
        m_community_state.selected_channels.erase(*outcome.community);
        open_call_community(*outcome.community, CommunityPage::Reset);
    }
    if (outcome.community_menu) {
        if (*outcome.community_menu == home::CommunityMenuChoice::Create)
            m_community_state.dialog = communities::community_dialog::Create{communities::new_community_draft()};
        else
            m_community_state.dialog = communities::community_dialog::Join{};
    }
    if (outcome.own_card) m_own_card_anchor = home::CardAnchor{*outcome.own_card, ImGui::GetFrameCount()};
    if (outcome.open_settings) open_settings(settings_screen::SettingsSection::Profile);

    Stored& settings = m_store.current;
    if (outcome.rooms_fold_flipped) settings.rail_rooms_folded = !settings.rail_rooms_folded;
    if (outcome.communities_fold_flipped) settings.rail_communities_folded = !settings.rail_communities_folded;
    // The call start saves the settings itself when it goes ahead: one save.
    const bool call_saves = outcome.request && !text::trim_white_space(settings.name).empty();
    if ((outcome.rooms_fold_flipped || outcome.communities_fold_flipped) && !call_saves)
        if (auto message = settings_store::save_settings(m_store, *m_identity)) show_error_text(std::move(*message));
    if (outcome.request) start_call(frame.context, std::move(*outcome.request));
}

void App::search_palette(gui::GuiFrame& frame) {
    if (!m_search) {
        if (!home::palette_opening_keys(frame.events)) return;
        open_search();
    }
    // Taken out for the frame; put back unless the palette closes.
    home::SearchState state = std::move(*m_search);
    m_search.reset();
    const std::vector<FriendRow> rows = sorted_friend_entries(m_social, m_store.current.friends);
    const home::PaletteInputs inputs{rows, m_store.current, m_social, m_room_matcher, frame.events,
                                     room_start_pending()};
    home::PaletteOutcome outcome = home::search_palette_ui(state, inputs);
    if (!outcome.closed) m_search = std::move(state);
    if (outcome.request) start_call(frame.context, std::move(*outcome.request));
}

}  // namespace tolvenar::shell
