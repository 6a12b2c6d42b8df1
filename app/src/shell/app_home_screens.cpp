// The Home and My rooms screens as the application carries them out: each
// draws from the App's records, then what it asked for is applied once it
// has drawn, with one settings save and at most one call start a frame.
#include "shell/app.h"

#include "communities/official_community.h"

#include "home/my_rooms.h"
#include "text/text_rules.h"

#include <imgui.h>

namespace tolvenar::shell {

void App::home_page(gui::GuiFrame& frame, bool wide, float width) {
    const bool pending = room_start_pending();
    const home::RoomStart start = !pending               ? home::RoomStart::None
                                  : room_start_by_link() ? home::RoomStart::Joining
                                                         : home::RoomStart::Creating;
    std::optional<social::RoomRequest> sidebar_request;
    const home::HomeInputs inputs{
        m_store.current,
        m_invite_input,
        m_social,
        m_community_state,
        *m_runtime->clocks().wall,
        frame.context,
        m_screens.room_matcher,
        start,
        wide,
        width,
        [&] { (void)update_banners(*this, frame, width); },
        [&] { sidebar_request = home_sidebar_entry(frame, home::SidebarPlacement::Inline); },
        [&](const communities::CommunityId& id) { return communities::is_known_community(m_community_state, id); },
    };
    carry_out_home(frame, home::home_screen(inputs), std::move(sidebar_request));
}

void App::carry_out_home(gui::GuiFrame& frame, home::HomeOutcome outcome,
                         std::optional<social::RoomRequest> sidebar_request) {
    bool save = outcome.create || outcome.join;
    if (outcome.availability) {
        m_store.current.availability = *outcome.availability;
        // The next logic pass starts an exchange with every friend, so that
        // they see the new status without waiting for the cycle.
        m_social.last_exchange_cycle.reset();
        save = true;
    }
    if (outcome.private_rooms) {
        m_store.current.private_rooms = *outcome.private_rooms;
        save = true;
    }
    if (outcome.see_all) m_screen = MainScreen::MyRooms;
    if (outcome.new_room) {
        home::open_new_room_form(m_social);
        m_screen = MainScreen::MyRooms;
    }
    if (outcome.community) {
        m_community_state.selected = *outcome.community;
        m_screen = MainScreen::Communities;
    }

    // The inline sidebar draws after the tiles: its click is the later one.
    std::optional<social::RoomRequest> request = sidebar_request ? std::move(sidebar_request) : std::move(outcome.request);
    const bool starts = outcome.create || (outcome.join && !room_start_pending());
    if (starts) request.reset();
    // The call start saves the settings itself when it goes ahead: one save.
    const bool call_saves = request && !text::trim_white_space(m_store.current.name).empty();
    if (save && !call_saves)
        if (auto message = settings_store::save_settings(m_store, *m_identity)) show_error_text(std::move(*message));
    if (outcome.create)
        start_room(frame.context, m_store.current.private_rooms);
    else if (starts)
        open_invite_text(frame.context, m_invite_input);
    else if (request)
        start_call(frame.context, std::move(*request));
}

void App::my_rooms_page(gui::GuiFrame& frame, float width) {
    if (update_banners(*this, frame, width)) ImGui::Dummy(ImVec2(0, 8));
    const home::MyRoomsContext context{m_social, m_store.current, !room_start_pending(), width, frame.context};
    home::MyRoomsOutcome outcome = home::my_rooms_screen(context);
    // The call start saves the settings itself when it goes ahead: one save.
    const bool call_saves = outcome.request && !text::trim_white_space(m_store.current.name).empty();
    if (outcome.changed && !call_saves)
        if (auto message = settings_store::save_settings(m_store, *m_identity)) show_error_text(std::move(*message));
    if (outcome.request) start_call(frame.context, std::move(*outcome.request));
}

}  // namespace tolvenar::shell
