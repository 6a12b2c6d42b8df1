// The App's side of the channel pages: the page in the central area with
// its back header, the right panel's people of the open community, the
// community report window of the home screens, and the level goal of a
// first post.
#include "shell/app.h"

#include "channel_page/channel_icons.h"
#include "channel_page/community_page.h"
#include "channel_page/member_card.h"
#include "channel_page/member_list.h"
#include "channel_page/page_clock.h"
#include "communities/live_community.h"
#include "communities/store/community_state.h"
#include "communities/store/stored_keys.h"
#include "gui/input_events.h"
#include "i18n/i18n.h"
#include "room_screen/dialogs/community_report.h"
#include "settings_store/settings_file.h"
#include "text/text_rules.h"
#include "theme/theme_colors.h"
#include "theme/theme_style.h"
#include "widgets/buttons.h"
#include "widgets/interaction.h"
#include "widgets/test_marks.h"

#include <imgui.h>

#include <algorithm>

namespace tolvenar::shell {

namespace {

using theme::theme_color;

// The 44 px row over the page: "Back", the channel's name and the community's.
bool back_header_ui(std::string_view channel_name, std::string_view community_name) {
    const ImVec2 top = ImGui::GetCursorScreenPos();
    const float row = 44;
    widgets::TextButton back;
    back.text = std::string(tr("Back"));
    back.icon = std::string(channel_page::ICON_BACK);
    back.kind = 2;
    back.height = 40;
    // Centres the 40 px button in the 44 px row, which leaves 2 px above and below; the texts are
    // centred the same way from their own measured heights.
    ImGui::SetCursorScreenPos(ImVec2(top.x, top.y + (row - back.height) / 2));
    const widgets::Response pressed = widgets::text_button(back);
    widgets::mark_button("canal-atras", back, pressed);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    float x = pressed.max.x + 8;
    const auto put = [&](gui::Family family, float size, theme::Slot colour, std::string_view text) {
        const gui::FontId font = widgets::font_for(family, size);
        const ImVec2 extent = widgets::text_size(font, text);
        widgets::draw_text(draw, font, ImVec2(x, top.y + (row - extent.y) / 2), theme_color(colour), text);
        x += extent.x + 8;
    };
    put(gui::Family::Icons, 18, theme::Text3, channel_page::ICON_CHANNEL);
    put(gui::Family::Semibold, 16, theme::Text, channel_name);
    put(gui::Family::Proportional, 12, theme::Text3, community_name);
    // Painted text takes no room in ImGui's layout, so the cursor is set to the row's lower edge
    // by hand, and the empty item after it makes the window count that height.
    ImGui::SetCursorScreenPos(ImVec2(top.x, top.y + row));
    ImGui::Dummy(ImVec2(0, 0));
    return pressed.clicked;
}

}  // namespace

void App::channel_page_area(gui::GuiFrame& frame) {
    communities::CommunityUiState& state = m_community_state;
    // The caller must have a page open, since the optional is read unchecked. The id and number
    // are copies, so they outlive the resets below.
    const auto [id, number] = *state.open_channel_page;
    const settings_store::SavedCommunity* saved = communities::find_saved_community(m_store.current.communities, id);
    // Each lookup runs only if the one before it succeeded, so a missing community, unreadable
    // keys, no derived state and an unknown channel all end as a null `channel`.
    const auto keys = saved ? communities::parse_community_keys_hex(saved->keys.view()) : std::nullopt;
    const auto derived = keys ? communities::community_state_cached(*saved, *m_runtime->clocks().wall) : std::nullopt;
    const community::Channel* channel = derived ? derived->charter.channel(number) : nullptr;
    if (!channel) {
        // Gone from the settings, unreadable, or its channel was deleted.
        state.open_channel_page.reset();
        return;
    }
    const auto owner_key = communities::saved_community_owner_key(*saved);
    // The community's id is its owner's public key, so this device is the owner exactly when it
    // holds a saved owner key whose public half equals the id.
    const bool owner = owner_key && owner_key->public_key() == id;
    // Stamped anew in each frame that gets this far, so the frame number tells a page still being
    // drawn from one already closed.
    state.shown_community = std::pair{id, gui::frames_drawn()};
    // The mouse's back button or the back key, without modifiers.
    bool back = gui::back_button_pressed(frame.events) || gui::back_key_pressed(frame.events);
    if (back_header_ui(channel->name, derived->charter.name)) back = true;
    channel_page::community_page_ui(state, frame, m_store.current.name, id, *derived, *channel, owner);
    // Closed only after drawing, so the frame that takes the back press still shows the page and
    // the next one does not.
    if (back) state.open_channel_page.reset();
}

void App::right_side_panel_frame(gui::GuiFrame& frame) {
    const ImVec2 top = ImGui::GetCursorScreenPos();
    const ImVec2 size = ImGui::GetContentRegionAvail();
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddRectFilled(top, ImVec2(top.x + size.x, top.y + size.y), widgets::draw_color(theme_color(theme::Surface)), 18);
    draw->AddRect(top, ImVec2(top.x + size.x, top.y + size.y), widgets::draw_color(theme_color(theme::Line)), 18, 0, 1);
    ImGui::SetCursorScreenPos(ImVec2(top.x + 18, top.y + 22));
    // The child is inset 18 px at the left, right and bottom and 22 px at the top: a 300 by 600
    // panel gives 264 by 560. The floor of 1 matters because ImGui reads a child size of zero or
    // less as measured from the space left.
    ImGui::BeginChild("##panel-derecho", ImVec2(std::max(size.x - 36, 1.f), std::max(size.y - 40, 1.f)), false,
                      ImGuiWindowFlags_NoBackground);
    right_side_panel_ui(frame);
    ImGui::EndChild();
}

// True needs all three: the Communities screen, a live community open on it and a rooms record for
// that community. right_side_panel_ui reads the id and the record unchecked on the strength of
// this.
bool App::community_panel_shown() const {
    if (m_screen != MainScreen::Communities) return false;
    const auto id = communities::open_live_community_id(m_community_state, m_store.current.communities,
                                                        *m_runtime->clocks().wall);
    return id && m_community_state.rooms.contains(*id);
}

void App::right_side_panel_ui(gui::GuiFrame& frame) {
    if (!community_panel_shown()) {
        home_sidebar_entry(frame);
        return;
    }
    communities::CommunityUiState& state = m_community_state;
    const task::WallClock& wall = *m_runtime->clocks().wall;
    const community::CommunityId id = *communities::open_live_community_id(state, m_store.current.communities, wall);
    // Dereferenced unchecked on the next line; it relies on the id having just been found with
    // this same list of saved communities.
    const settings_store::SavedCommunity* saved = communities::find_saved_community(m_store.current.communities, id);
    const auto derived = communities::community_state_cached(*saved, wall);
    communities::CommunityRooms& record = state.rooms.at(id);

    channel_page::MemberListInputs inputs;
    inputs.community = id;
    inputs.derived = derived ? &*derived : nullptr;
    // Without a member key `own_key` stays empty and `is_owner` is then false; permissions without
    // an entry count as 0, so a missing value grants nothing.
    if (record.store.member_key) inputs.own_key = record.store.member_key->public_key();
    inputs.is_owner = inputs.own_key && *inputs.own_key == id;
    const auto permissions = state.own_permissions.find(id);
    inputs.own_permissions = permissions == state.own_permissions.end() ? 0 : permissions->second;
    inputs.textures = &state.avatar_textures;
    std::vector<channel_page::Member> members = channel_page::channel_room_members(record);
    channel_page::sort_channel_room_members(members);

    const gui::FontId title_font = widgets::font_for(gui::Family::Semibold, 15);
    const std::string_view title = tr("In the community now");
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const ImVec2 title_size = widgets::text_size(title_font, title);
    widgets::draw_text(ImGui::GetWindowDrawList(), title_font, at, theme_color(theme::Text), title);
    ImGui::Dummy(ImVec2(title_size.x, title_size.y));
    widgets::mark_item("presentes-titulo", title);
    ImGui::Dummy(ImVec2(0, 8));
    if (members.empty()) {
        const std::string text(record.removed ? tr("The owner has removed you from this community")
                                              : tr("Connecting to the community…"));
        ImGui::PushFont(widgets::font_for(gui::Family::Proportional, 13).font);
        ImGui::PushStyleColor(ImGuiCol_Text, theme::to_draw_color(theme_color(theme::Text3)));
        // ImGui takes the wrap position in window coordinates, so the free width is added to the
        // cursor's x. The three pushes are popped in reverse before the early return.
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + ImGui::GetContentRegionAvail().x);
        ImGui::TextUnformatted(text.c_str());
        ImGui::PopTextWrapPos();
        ImGui::PopStyleColor();
        ImGui::PopFont();
        widgets::mark_item("presentes-vacio", text);
        return;
    }
    ImGui::PushID("presentes");
    // Uses the raw bytes of the id by begin and end, so a zero byte inside does not cut it short.
    // With the id on the stack each community has its own `##lista` child and keeps its own
    // scroll.
    ImGui::PushID(reinterpret_cast<const char*>(id.data()), reinterpret_cast<const char*>(id.data() + id.size()));
    ImGui::BeginChild("##lista", ImVec2(ImGui::GetContentRegionAvail().x, 0), false, ImGuiWindowFlags_NoBackground);
    channel_page::MemberListOutcome outcome = channel_page::community_member_list_ui(inputs, members);
    ImGui::EndChild();
    ImGui::PopID();
    ImGui::PopID();
    for (communities::CommunityMemberAction& action : outcome.actions) state.member_actions.push_back(std::move(action));
    if (outcome.clicked)
        state.member_card_target =
            communities::MemberCardTarget{id,
                                          outcome.clicked->min.x,
                                          outcome.clicked->min.y,
                                          outcome.clicked->max.x,
                                          outcome.clicked->max.y,
                                          static_cast<std::uint64_t>(ImGui::GetFrameCount()),
                                          outcome.clicked->slot};
    channel_page::member_card_ui(state, frame.context, derived ? &*derived : nullptr);
}

// With no report held nothing is drawn. The window gets the held report itself, so once
// `community_report` is emptied, the next frame no longer shows it.
void App::community_report_dialog(gui::GuiFrame& frame) {
    communities::CommunityUiState& state = m_community_state;
    if (!state.community_report) return;
    room_screen::CommunityReportContext context{m_community_jobs.get(), state.event_sender, m_context, state.identity,
                                                std::string(text::trim_white_space(m_store.current.name))};
    room_screen::community_report_window(state.community_report, context, frame.context);
}

void App::keep_channel_pages() {
    // Hands over plain pointers, the steady clock first; no ownership goes with them, so both
    // clocks must outlive their use by the pages.
    channel_page::use_page_clocks(m_runtime->clocks().steady.get(), m_runtime->clocks().wall.get());
}

}  // namespace tolvenar::shell
