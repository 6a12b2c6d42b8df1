// The Communities screen in the App: its body in the central column, the
// wide community view over the central area, and their requests carried
// out after drawing.
#include "shell/app.h"

#include "communities/live_community.h"
#include "community_screen/communities_screen.h"

#include <imgui.h>

namespace tolvenar::shell {

namespace {

community_screen::ScreenInputs screen_inputs(communities::CommunityUiState& state, Stored& settings,
                                             const settings_store::IdentityKey& identity, const task::WallClock& clock,
                                             gui::GuiFrame& frame, bool may_join) {
    return community_screen::ScreenInputs{state, settings, identity, clock, frame, may_join};
}

}  // namespace

// Drawing comes first and acting second: the body returns an outcome, and settings are saved or an
// invite accepted only after the body is complete.
void App::communities_page(gui::GuiFrame& frame, float width) {
    (void)update_banners(*this, frame, width);
    ImGui::Dummy(ImVec2(0, 8));
    // The last argument is may_join, which is false while a room start is pending.
    community_screen::ScreenInputs in = screen_inputs(m_community_state, m_store.current, *m_identity,
                                                      *m_runtime->clocks().wall, frame, !room_start_pending());
    carry_out_community_screen(frame, community_screen::communities_screen_ui(in, width));
}

bool App::community_view_wanted(const Rect& area) const {
    // The width is tested first, so an area of 639 is refused without looking up the open
    // community, while 640 goes on to the other two checks.
    return area.width() >= 640 && m_screen == MainScreen::Communities &&
           communities::open_live_community_id(m_community_state, m_store.current.communities,
                                               *m_runtime->clocks().wall);
}

void App::community_view(gui::GuiFrame& frame, const Rect& area) {
    community_screen::ScreenInputs in = screen_inputs(m_community_state, m_store.current, *m_identity,
                                                      *m_runtime->clocks().wall, frame, !room_start_pending());
    carry_out_community_screen(frame, community_screen::community_view_ui(in, area.x0, area.y0, area.x1, area.y1));
}

// The save runs before the invite is accepted. A failed save shows its message and does not stop
// the action that follows.
void App::carry_out_community_screen(gui::GuiFrame& frame, const community_screen::ScreenOutcome& outcome) {
    if (outcome.save)
        if (auto message = settings_store::save_settings(m_store, *m_identity)) show_error_text(std::move(*message));
    if (outcome.action.kind != communities::ChannelCallAction::NONE) accept_invite_if_named(frame.context, outcome.action);
}

// The room slot is left alone, so a call in progress goes on behind the Communities screen. Only
// Reset closes the open channel page; with another value the page stays as it was.
void App::open_call_community(const communities::CommunityId& id, CommunityPage page) {
    m_community_state.selected = id;
    if (page == CommunityPage::Reset) m_community_state.open_channel_page.reset();
    m_screen = MainScreen::Communities;
}

}  // namespace tolvenar::shell
