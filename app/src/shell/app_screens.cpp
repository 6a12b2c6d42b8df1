// The interface pass: the look, then the loading, home or room screen with
// its panels, and what the room asked for during the frame.
#include "shell/app.h"
#include "shell/app_compact.h"

#include "friends/friends_screen.h"
#include "gui/fonts.h"
#include "gui/icon_table.h"
#include "gui/input_events.h"
#include "i18n/i18n.h"
#include "pairing/link_requests.h"
#include "room_screen/call_panels.h"
#include "room_screen/callbar/call_bar.h"
#include "room_screen/chat/chat_panel.h"
#include "room_screen/chat/sending.h"
#include "room_screen/dialogs/report.h"
#include "room_screen/dialogs/room_dialogs.h"
#include "room_screen/focused_view.h"
#include "room_screen/invite_rows.h"
#include "room_screen/member_card.h"
#include "room_screen/narrow_people.h"
#include "room_screen/shared_operations.h"
#include "room_screen/side_panel.h"
#include "room_screen/stage/stage.h"
#include "room_screen/watched_screens.h"
#include "session/session.h"
#include "process/version.h"
#include "social/friend_tasks.h"
#include "text/text_rules.h"
#include "theme/theme_style.h"
#include "updates/update_row.h"
#include "util/page_links.h"
#include "util/stamp.h"
#include "widgets/buttons.h"
#include "widgets/content_settling.h"
#include "widgets/icons.h"
#include "widgets/interaction.h"
#include "widgets/notices.h"
#include "widgets/popup_opener.h"
#include "widgets/scroll_bars.h"
#include "widgets/test_marks.h"
#include "widgets/text_field.h"
#include "widgets/toasts.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

namespace tolvenar::shell {

namespace {

using theme::theme_color;

constexpr const char* ICON_LOCK = icons::LOCK_SIMPLE;  // lock-simple: the footer's promise

// The work area comes as a position and a size, and the layouts want edges, so a position of (0,
// 20) with a size of 1280 by 700 gives 0, 20, 1280, 720. The coordinates are the ones window
// positions and draw lists use, so no further offset is needed.
Rect content_rect() {
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    return {viewport->WorkPos.x, viewport->WorkPos.y, viewport->WorkPos.x + viewport->WorkSize.x,
            viewport->WorkPos.y + viewport->WorkSize.y};
}

// NoBackground is set because begin_layout_panel paints the fill itself. NoBringToFrontOnFocus
// stops a click on a panel from raising it over its neighbours; the small windows that float over
// the panels (bell, chat edge, call bar, notices) mask that one flag out.
constexpr ImGuiWindowFlags PANEL_FLAGS = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                         ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus |
                                         ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar |
                                         ImGuiWindowFlags_NoScrollWithMouse;

// One full-window panel without its own decorations.
[[maybe_unused]] bool begin_panel(const char* id, bool fill) {
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->WorkPos);
    ImGui::SetNextWindowSize(viewport->WorkSize);
    ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                             ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus;
    if (!fill) flags |= ImGuiWindowFlags_NoBackground;
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
    const bool open = ImGui::Begin(id, nullptr, flags);
    ImGui::PopStyleVar(2);
    return open;
}

// A panel of a layout: its fill, then a child area inside its margins for
// the contents. Always paired with end_layout_panel.
void begin_layout_panel(const Panel& panel) {
    ImGui::SetNextWindowPos(ImVec2(panel.rect.x0, panel.rect.y0));
    ImGui::SetNextWindowSize(ImVec2(panel.rect.width(), panel.rect.height()));
    // Begin reads these three values, so they are pushed before it and popped right after it.
    // Popped any later, they would also flatten the padding and corners of whatever the panel's
    // contents open.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
    ImGui::Begin(panel.id, nullptr, PANEL_FLAGS);
    ImGui::PopStyleVar(3);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 a(panel.rect.x0, panel.rect.y0), b(panel.rect.x1, panel.rect.y1);
    switch (panel.fill) {
    // When the theme's own background is showing, the panel paints nothing here, since a solid
    // fill would cover it. The other two fills are painted in either case.
    case PanelFill::Background:
        if (!theme::theme_background_shown())
            draw->AddRectFilled(a, b, widgets::draw_color(theme_color(theme::Background)));
        break;
    case PanelFill::Black: draw->AddRectFilled(a, b, IM_COL32(0, 0, 0, 255)); break;
    case PanelFill::Surface:
        draw->AddRectFilled(a, b, widgets::draw_color(theme_color(theme::Surface)), panel.top_corner_radius,
                            ImDrawFlags_RoundCornersTop);
        break;
    }
    if (panel.stroke)
        draw->AddRect(a, b, widgets::draw_color(theme_color(theme::Line)), panel.top_corner_radius,
                      ImDrawFlags_RoundCornersTop, 1);
    const Rect inner = panel.inner();
    ImGui::SetCursorScreenPos(ImVec2(inner.x0, inner.y0));
    // ImGui takes a zero child size as "use what is left" and a negative one as an offset from it,
    // so a panel thinner than its margins is held to 1 pixel instead of growing.
    ImGui::BeginChild("##dentro", ImVec2(std::max(inner.width(), 1.f), std::max(inner.height(), 1.f)), false,
                      ImGuiWindowFlags_NoBackground);
}

// Closes the child before the window, the reverse of how begin_layout_panel opened them. ImGui
// wants both calls even when Begin or BeginChild reported nothing visible, which is why neither
// result is kept.
void end_layout_panel() {
    ImGui::EndChild();
    ImGui::End();
}

// The link that hands the call on: the hosted room's once its address can
// be given out, else the invite this device joined with.
// The hosted room's link while it allows invitations; none for a guest.
std::optional<std::string> hosted_link(const RoomScreenState& state) {
    // Having no call, a call without a session, a session without a hosted room, and a room that
    // gives no invite text all end in nullopt. Callers therefore need a single check before they
    // hand a link out.
    if (!state.call || !state.call->session) return std::nullopt;
    const auto hosted = state.call->session->hosted_room();
    if (!hosted) return std::nullopt;
    auto text = session::room_invite_text_if_open(*hosted);
    if (!text) return std::nullopt;
    return util::web_link_for_app_link(*text);
}

// The stage view's bell, over everything, while there is something to see.
void notices_bell(widgets::NoticeList& notices, bool& open, const room_screen::NoticeAnchor& anchor,
                  gui::GuiContext& context) {
    // With the list open the bell stays even at zero unread, so reading the last notice doesn't
    // take the open list away. Returning here also skips the repaint request at the end, so a
    // hidden bell keeps no animation running.
    if (!open && notices.unread == 0) return;
    // The foreground list is painted over every window, so the bell's look doesn't depend on
    // window order. The window opened further down draws none of it: it is there to take the
    // click.
    ImDrawList* draw = ImGui::GetForegroundDrawList();
    const ImVec2 c((anchor.min_x + anchor.max_x) / 2, (anchor.min_y + anchor.max_y) / 2);
    const double t = widgets::ui_time();
    // The pulse p runs between 0 and 1, about once every 2.4 seconds (2π / 2.6). At 0 the halo has
    // radius 23 and strength 0.24; at 1 it has radius 26 and strength 0.06, so it fades as it
    // grows.
    const float p = static_cast<float>(0.5 + 0.5 * std::sin(2.6 * t));
    draw->AddCircleFilled(c, 20 + 3 + 3 * p,
                          widgets::draw_color(theme::scaled(theme_color(theme::Accent), (1 - p) * 0.18f + 0.06f)), 48);
    draw->AddCircleFilled(c, 20, widgets::draw_color(theme_color(theme::Surface)), 48);
    draw->AddCircle(c, 20, widgets::draw_color(theme_color(theme::LineStrong)), 48, 1);
    // Each 2.4 second cycle swings the glyph for its first 0.6 seconds and rests for the
    // remainder. The swing dies away evenly: its limit is 0.28 radians at the start, 0.14 at 0.3
    // seconds and 0 at 0.6.
    const double s = std::fmod(t, 2.4);
    const float angle = s < 0.6 ? static_cast<float>(std::sin(22 * s) * 0.28 * (1 - s / 0.6)) : 0.f;
    const gui::FontId icon = widgets::font_for(gui::Family::Icons, 19);
    const ImVec2 size = widgets::text_size(icon, widgets::ICON_BELL);
    // Remembers where the glyph's vertices begin. The loop below turns only those added after this
    // point, so the circles already drawn stay put, and the unread dot must be drawn after the
    // loop or it would swing too.
    const int first = draw->VtxBuffer.Size;
    widgets::draw_text(draw, icon, ImVec2(c.x - size.x / 2, c.y - size.y / 2), theme_color(theme::Text),
                       widgets::ICON_BELL);
    // The glyph swings about the button's centre.
    const float cs = std::cos(angle), sn = std::sin(angle);
    for (int i = first; i < draw->VtxBuffer.Size; ++i) {
        ImVec2& pos = draw->VtxBuffer[i].pos;
        const float x = pos.x - c.x, y = pos.y - c.y;
        pos = ImVec2(c.x + x * cs - y * sn, c.y + x * sn + y * cs);
    }
    // The dot sits up and to the right of the centre. A disc of radius 5 in the button's colour
    // goes under the accent disc of radius 4, leaving a 1 pixel gap between the dot and the glyph.
    if (notices.unread > 0) {
        draw->AddCircleFilled(ImVec2(c.x + 7, c.y - 7), 5, widgets::draw_color(theme_color(theme::Surface)), 16);
        draw->AddCircleFilled(ImVec2(c.x + 7, c.y - 7), 4, widgets::draw_color(theme_color(theme::Accent)), 16);
    }
    // The button itself, and the popup under it.
    ImGui::SetNextWindowPos(ImVec2(anchor.min_x, anchor.min_y));
    ImGui::SetNextWindowSize(ImVec2(anchor.max_x - anchor.min_x, anchor.max_y - anchor.min_y));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::Begin("##campana", nullptr, PANEL_FLAGS & ~ImGuiWindowFlags_NoBringToFrontOnFocus);
    ImGui::PopStyleVar();
    const widgets::Response bell = widgets::interact(ImGui::GetID("campana"), ImVec2(anchor.min_x, anchor.min_y),
                                                     ImVec2(anchor.max_x, anchor.max_y), widgets::Sense::Click);
    // The list's answer goes back through the reference into the caller's flag, which the next
    // frame's first test reads. That is how an open list keeps the bell in place.
    open = widgets::notices_list_ui(notices, bell, ImGui::GetID("avisos"), widgets::NoticeClock::now());
    ImGui::End();
    // About 30 frames a second, asked for again on each frame the bell is drawn. Without it the
    // pulse and the swing would move only when something else caused a frame.
    widgets::request_repaint_after(context, std::chrono::milliseconds(33));
}

}  // namespace

void App::frame_ui(gui::GuiFrame& frame) {
    const AppearanceUnlocks unlocks = appearance_unlocks();
    // Custom CSS needs both the unlock and the user's setting. The look is settled before anything
    // is drawn, so the blocked, starting, home and room screens all get the same one.
    update_look(frame, unlocks.accent, unlocks.css && m_store.current.appearance.css);
    // This must stay a named local, like escape_closes_popup below: it then lives until frame_ui
    // returns, by whichever path. As an unnamed temporary it would be destroyed before any screen
    // was drawn.
    const widgets::FloatingScrollBars scroll_bars;
    if (blocked_screen_frame(frame)) return;
    const widgets::EscapeClosesPopup escape_closes_popup;
    widgets::keep_text_on_escape();
    widgets::settle_content(ImGui::GetMainViewport()->WorkSize.y, widgets::keyboard_focus_id(), ImGui::GetTime());

    // While a room is starting its view has the window to itself. The return skips the settings,
    // the call card and the other late windows as well as the home and room screens.
    if (auto* starting = std::get_if<RoomSlotStarting>(&m_room)) {
        m_updates.start_up_view(environment(frame), starting->began, starting->shown_at, *starting->status);
        return;
    }
    lift_room_behind_home();
    // The call's community's voice rooms are watched while the call goes on.
    if (const RoomScreenState* room = current_room(); room && room->community_channel)
        m_community_state.call_community = std::pair{room->community_channel->community_id, gui::frames_drawn()};
    // Any slot other than an ongoing room shows the home screens. room_screen may leave the room
    // and end the state it was given, so nothing below holds on to that state.
    if (auto* in_room = std::get_if<RoomSlotInRoom>(&m_room)) room_screen(frame, *in_room->state);
    else home_screen(frame);
    // carry_out_room_requests may have set this during room_screen a moment ago. The exchange
    // empties the member before acting, so one request is carried out once and a new one set
    // meanwhile isn't lost.
    if (auto choice = std::exchange(m_channel_switch, std::nullopt)) accept_invite_if_named(frame.context, *choice);
    call_card_and_hand_back(frame);
    if (m_placing_compact_window) placing_window(frame);
    settings_frame(frame);
    direct_call_window(frame);
    level_up_popup(frame);
}

void App::home_screen(gui::GuiFrame& frame) {
    // A blank name is a first run: the welcome screen alone, until a name is stored.
    if (text::trim_white_space(m_store.current.name).empty()) {
        // A name made only of white space counts as blank too. No layout is computed on this path,
        // so the toasts use a fixed offset of 24 and m_screens.last_layout keeps its earlier
        // value.
        welcome_screen();
        friend_card_panel(frame);
        community_dialogs(frame);
        community_report_dialog(frame);
        m_updates.whats_new_ui(m_settings_state.has_value());
        widgets::toasts_ui(m_toasts, 24);
        return;
    }
    const ScreenLayout layout = home_layout(content_rect());
    // Every panel is opened and closed here, whatever its role. One whose role has no case still
    // gets its fill and stroke, just no contents.
    for (const Panel& panel : layout.panels) {
        begin_layout_panel(panel);
        switch (panel.role) {
        case PanelRole::Navigation: navigation_rail(frame, layout.navigation_wide); break;
        case PanelRole::CentralArea: central_area_ui(frame, panel.inner(), layout.right_panel); break;
        case PanelRole::CommunityPresence: right_side_panel_frame(frame); break;
        default: break;
        }
        end_layout_panel();
    }
    // These come after the loop, when no panel window is open any more, so what they draw isn't
    // placed inside or clipped by a panel.
    search_palette(frame);
    friend_card_panel(frame);
    community_dialogs(frame);
    community_report_dialog(frame);
    m_updates.whats_new_ui(m_settings_state.has_value());
    widgets::toasts_ui(m_toasts, layout.toast_offset);
    m_screens.last_layout = layout;
}

void App::central_area_ui(gui::GuiFrame& frame, const Rect& area, bool wide) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 a(area.x0, area.y0), b(area.x1, area.y1);
    draw->AddRectFilled(a, b, widgets::draw_color(theme_color(theme::Surface)), 18);
    draw->AddRect(a, b, widgets::draw_color(theme_color(theme::Line)), 18, 0, 1);
    // The footer takes the bottom 44 pixels, and this line is also the lower limit of each body
    // below. With an area ending at 700 the line is at 656 and the footer text is centred on 678.
    // The line stops 1 pixel short at both sides to leave the border whole.
    const float line_y = area.y1 - 44;
    draw->AddLine(ImVec2(area.x0 + 1, line_y), ImVec2(area.x1 - 1, line_y),
                  widgets::draw_color(theme_color(theme::Line)), 1);

    // The footer: the promise at the left, the version at the right.
    const gui::FontId icon = widgets::font_for(gui::Family::Icons, 14);
    const gui::FontId small = widgets::font_for(gui::Family::Proportional, 12);
    const float middle = (line_y + area.y1) / 2;
    const ImVec2 icon_size = widgets::text_size(icon, ICON_LOCK);
    widgets::draw_text(draw, icon, ImVec2(area.x0 + 20, middle - icon_size.y / 2), theme_color(theme::Text3),
                       ICON_LOCK);
    const std::string_view promise = tr("No accounts. Nothing you say is stored.");
    const ImVec2 promise_size = widgets::text_size(small, promise);
    widgets::draw_text(draw, small, ImVec2(area.x0 + 20 + icon_size.x + 6, middle - promise_size.y / 2),
                       theme_color(theme::Text3), promise);
    const std::string version = tr_format("Version {version}", {{"version", process::program_version()}});
    const ImVec2 version_size = widgets::text_size(small, version);
    widgets::draw_text(draw, small, ImVec2(area.x1 - 20 - version_size.x, middle - version_size.y / 2),
                       theme_color(theme::Text3), version);
    const ImVec2 beta = updates::beta_notice_size();
    // The beta notice is placed from the right edge inwards: margin 20, the version, a gap of 8,
    // then its own width. With an edge at 1000, a version 80 wide and a notice 50 wide it starts
    // at 842. Measuring the version first lets translations of any length fit.
    ImGui::SetCursorScreenPos(
        ImVec2(std::round(area.x1 - 20 - version_size.x - 8 - beta.x), std::round(middle - beta.y / 2)));
    updates::beta_notice();

    // Both parts are needed: a channel page can remain open in the community state while another
    // screen is showing, and it must not take over that screen's body.
    const bool channel_page = m_screen == MainScreen::Communities && m_community_state.open_channel_page;
    // Marked before the early returns below, so the area carries its name whichever of the three
    // bodies is drawn.
    widgets::mark_area("pantalla",
                       m_screen == MainScreen::Home      ? "inicio"
                       : m_screen == MainScreen::MyRooms ? "mis-salas"
                       : m_screen == MainScreen::Friends ? "amigos"
                       : channel_page                    ? "canal"
                                                         : "comunidades",
                       a, b);
    // A wide window shows the open community whole, above the footer.
    if (community_view_wanted(area)) {
        // Tested before the channel page, so when both conditions hold the whole community view
        // wins. It gets the area only down to the footer line, not to the bottom edge.
        community_view(frame, Rect{area.x0, area.y0, area.x1, line_y});
        return;
    }
    // A channel page fills the body, inset 12 on every side.
    if (channel_page) {
        ImGui::SetCursorScreenPos(ImVec2(a.x + 12, a.y + 12));
        // Taking 24 off each dimension leaves the inset of 12 on both sides. The minimums keep a
        // tiny window from giving a zero or negative size, which ImGui would read as "use the
        // space left".
        ImGui::BeginChild("##pagina-canal", ImVec2(std::max(area.width() - 24, 1.f), std::max(line_y - area.y0 - 24, 64.f)),
                          false, ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar);
        channel_page_area(frame);
        ImGui::EndChild();
        return;
    }

    // The body: a scrolled, centred column.
    ImGui::SetCursorScreenPos(a);
    ImGui::BeginChild("##cuerpo-central", ImVec2(area.width(), std::max(line_y - area.y0, 64.f)), false,
                      ImGuiWindowFlags_NoBackground);
    const float available = ImGui::GetContentRegionAvail().x;
    const CentredColumn column = centred_column(available);
    // The margin is rounded to 1/32 of a pixel, so 10.04 becomes 321 / 32 = 10.03125. The position
    // is relative to the child window, and the column starts 30 below its top.
    ImGui::SetCursorPos(ImVec2(std::round(column.margin * 32) / 32, 30));
    ImGui::BeginGroup();
    central_screen_ui(*this, frame, wide, std::max(column.width, 0.f));
    if (const std::optional<std::string> state = join_state_line()) {
        ImGui::Dummy(ImVec2(0, 8));
        ImGui::PushStyleColor(ImGuiCol_Text, theme::to_draw_color(theme_color(theme::Text2)));
        // The wrap position is an x inside the window, not a width, so the column's width is added
        // to where the cursor stands. The error line below wraps the same way.
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + std::max(column.width, 0.f));
        ImGui::TextUnformatted(state->c_str());
        widgets::mark_item("estado-union", *state);
        ImGui::PopTextWrapPos();
        ImGui::PopStyleColor();
    }
    // Asked after the page has been drawn, because a page may draw update banners itself, as
    // friends_page does. While the banner strip is up the error line is left out.
    if (m_error_line && !m_updates.banner_strip_drawn()) {
        ImGui::Dummy(ImVec2(0, 8));
        ImGui::PushStyleColor(ImGuiCol_Text, theme::to_draw_color(theme_color(theme::DangerText)));
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + std::max(column.width, 0.f));
        ImGui::TextUnformatted(m_error_line->c_str());
        ImGui::PopTextWrapPos();
        ImGui::PopStyleColor();
    }
    // Every screen ends with room to spare above the footer.
    ImGui::Dummy(ImVec2(0, 32));
    ImGui::EndGroup();
    ImGui::EndChild();
}

// Only the home page is told whether the right panel is there; the others need just the column's
// width. The switch has no default, so a compiler that warns about unhandled enum values will
// point here when MainScreen gains one.
void central_screen_ui(App& app, gui::GuiFrame& frame, bool wide, float width) {
    switch (app.m_screen) {
    case MainScreen::Home: app.home_page(frame, wide, width); break;
    case MainScreen::MyRooms: app.my_rooms_page(frame, width); break;
    case MainScreen::Friends: app.friends_page(frame, width); break;
    case MainScreen::Communities: app.communities_page(frame, width); break;
    }
}

void App::friends_page(gui::GuiFrame& frame, float width) {
    if (update_banners(*this, frame, width)) ImGui::Dummy(ImVec2(0, 8));
    const social::UserId own_id = m_identity->user_id().bytes();
    // The values are matched by position, so their order must follow the context's declaration.
    // The last but one is true when no room start is pending.
    friends::FriendsScreenContext context{m_social,        m_store.current,
                                          m_link.link_error, own_id,
                                          social_link(),   *m_link_tasks,
                                          m_context,       m_runtime->clocks().steady->steady_now(),
                                          !room_start_pending(),
                                          width};
    friends::FriendsScreenOutcome outcome = friends::friends_screen(context);
    // The card target keeps the clicked profile's rectangle together with the frame number it was
    // measured in, so the rectangle can be told from one of an earlier frame.
    if (outcome.view_profile)
        m_card_target = home::CardTarget{outcome.view_profile->id,
                                         {{outcome.view_profile->min.x, outcome.view_profile->min.y,
                                           outcome.view_profile->max.x, outcome.view_profile->max.y},
                                          ImGui::GetFrameCount()}};
    // The call start saves the settings itself: one save either way.
    if (outcome.room_request) start_call(frame.context, std::move(*outcome.room_request));
    else if (outcome.settings_changed)
        if (auto message = settings_store::save_settings(m_store, *m_identity)) show_error_text(std::move(*message));
}

// Runs one frame of the room in a fixed order: records and dropped files first, so the panels draw
// fresh data, then layout, panels, dialogs, notices and toasts. The requests gathered on the way
// are carried out last, because one of them may end the state.
void App::room_screen(gui::GuiFrame& frame, RoomScreenState& state) {
    keep_room_records(frame, state);
    take_dropped_files(frame, state);
    // The call clock shows whole seconds.
    widgets::request_repaint_after(frame.context, call_clock_delay(state.now() - state.joined_at));
    // The anchor is valid for one frame only. If no panel sets it again, room_notices draws
    // nothing instead of using a place from an older layout.
    state.notice_anchor.reset();

    // The chat width read here is the one the panel's edge may change later in the frame, so a
    // drag shows in the layout from the next frame on.
    const ScreenLayout layout = room_layout(room_layout_input(state, content_rect(), m_screens.chat_width));
    RoomActions actions;
    state.frame_input = frame.events;
    // Set again by the stage when it draws the sharer's banner this frame.
    state.sharing_banner_bottom.reset();
    room_panels(frame, state, layout, actions);
    // The events are held in the state only while the panels draw. Clearing them here keeps the
    // dialogs below, and the next frame, from finding input already dealt with.
    state.frame_input = {};
    if (layout.room == room_screen::RoomLayout::Focused) {
        room_screen::room_focused_layers_ui(state, frame.context);
    } else {
        room_screen::room_dialogs_ui(state, frame.context);
        room_screen::room_member_card_ui(state, frame.context);
    }
    // The share dialog's last choices are saved with the settings.
    m_store.current.quality = state.share_quality;
    // These two copies change the settings in memory on each frame. They reach the disk with
    // whichever save comes next, not by themselves.
    m_store.current.share_audio = state.share_sound;
    room_notices(frame, state);
    widgets::toasts_ui(state.toasts, layout.toast_offset);
    state.drawn_layout = layout.room;
    m_screens.last_layout = layout;
    // Must stay last: a leave request ends `state`, so nothing after this call may touch it. A
    // true result means the stored settings changed, so the audio is brought into line and the
    // settings are written once for all the changes.
    if (carry_out_room_requests(frame, state, actions)) {
        apply_audio_settings();
        if (auto message = settings_store::save_settings(m_store, *m_identity)) show_error_text(std::move(*message));
    }
}

void App::keep_room_records(gui::GuiFrame& frame, RoomScreenState& state) {
    (void)frame;
    // Present mutual friends, and the friends knocking, in their order.
    state.invitable_friends.clear();
    // The list is rebuilt on each frame, so it can't go stale. A friend needs both the mutual
    // state in the settings and a current profile in m_social; either one alone isn't enough.
    for (const settings_store::Friend& f : m_store.current.friends)
        if (f.state == settings_store::FriendState::Mutual && m_social.friend_profiles.contains(f.id))
            state.invitable_friends.push_back({f.id, f.name});
    state.knocks.clear();
    for (const social::IncomingKnock& knock : m_social.incoming_knocks)
        state.knocks.push_back({knock.friend_id, knock.friend_name});
    keep_community_badge(state);

    const auto now = state.now();
    const auto frames = room_screen::take_video_frames(*state.video_frames);
    // The overlay gets the whole batch before the loop filters it, so it isn't limited by the
    // member and watched checks below.
    update_screen_overlay(m_screen_feed, state.compact_screen, frames, SteadyClock::now());
    for (const auto& [key, picture] : frames) {
        if (key.camera) {
            // A camera frame can still arrive for a slot whose member has gone. It is dropped, or
            // the emplace below would bring back a picture for nobody.
            if (!state.members.contains(key.slot)) continue;
            // An existing texture is updated in place and a new one made only for a slot's first
            // picture. The arrival time is renewed with each picture, so it tells how old the one
            // on show is.
            if (auto found = state.camera_textures.find(key.slot); found != state.camera_textures.end()) {
                found->second.texture.update(picture);
                found->second.arrived = now;
            } else {
                state.camera_textures.emplace(
                    key.slot,
                    room_screen::CameraPicture{state.make_texture("camara-" + std::to_string(key.slot), picture), now});
            }
            state.ask_repaint();
            continue;
        }
        // Screen pictures are kept only for slots being watched. They have their own map and the
        // "transmision-" name, so slot 3 can show a camera and a shared screen at once without one
        // replacing the other.
        const bool watched = std::find(state.watched_screens.begin(), state.watched_screens.end(), key.slot) !=
                             state.watched_screens.end();
        if (!watched) continue;
        room_screen::offer_report_capture(state, key.slot, picture);
        if (auto found = state.screen_textures.find(key.slot); found != state.screen_textures.end())
            found->second.update(picture);
        else
            state.screen_textures.emplace(key.slot,
                                          state.make_texture("transmision-" + std::to_string(key.slot), picture));
        state.ask_repaint();
    }
}

void App::take_dropped_files(gui::GuiFrame& frame, RoomScreenState& state) {
    // Drops are handled before the hover test below, so the files are sent whether or not the
    // hover flag is still set in the frame they land. One drop may mix pictures and other files;
    // each path is sorted on its own.
    for (const gui::InputEvent& event : frame.events) {
        const auto* drop = std::get_if<gui::DropEvent>(&event);
        if (!drop) continue;
        for (const std::string& path : drop->paths) {
            if (path.empty()) continue;
            if (is_picture_path(path))
                room_screen::chat::send_images_to_room(state, std::filesystem::path(path));
            else
                room_screen::chat::send_files_to_room(state, std::filesystem::path(path));
        }
    }
    if (!frame.files_hovered) return;
    const Rect r = content_rect();
    // Rounds to the nearest 1/32 of a pixel, the same step the central column uses for its margin.
    auto grid = [](float x) { return std::round(x * 32) / 32; };
    ImDrawList* draw = ImGui::GetForegroundDrawList();
    const ImVec2 a(grid(r.x0), grid(r.y0)), b(grid(r.x1), grid(r.y1));
    draw->AddRectFilled(a, b, widgets::draw_color(theme::scaled(theme_color(theme::Background), 0.85f)));
    widgets::draw_text_centred(draw, widgets::font_for(gui::Family::Semibold, 18),
                               ImVec2((a.x + b.x) / 2, (a.y + b.y) / 2), theme_color(theme::Text),
                               tr("Drop it to send it to the chat"));
}

void App::room_panels(gui::GuiFrame& frame, RoomScreenState& state, const ScreenLayout& layout, RoomActions& actions) {
    if (layout.room == room_screen::RoomLayout::Focused) {
        // The focused layout is a single panel, so the list must not be empty here. This branch
        // returns early and leaves `actions` as it was; the bell's place comes from the layout.
        const Panel& panel = layout.panels.front();
        begin_layout_panel(panel);
        const Rect inner = panel.inner();
        room_screen::focused_view_ui(state, state.stage_focus, ImVec2(inner.x0, inner.y0), ImVec2(inner.x1, inner.y1));
        end_layout_panel();
        state.notice_anchor = layout.bell;
        return;
    }
    room_screen::RoomUiOutcome outcome;
    std::optional<room_screen::ChatPreview> preview;
    if (layout.room == room_screen::RoomLayout::Narrow) {
        // The back key or the pointer's back button, without modifiers.
        if (gui::back_key_pressed(frame.events) || gui::back_button_pressed(frame.events))
            room_screen::narrow_back(state);
        // Taken after the back key has been handled, so the preview matches the view the user has
        // just gone back to. In the other layouts it stays empty.
        preview = room_screen::chat_preview(state);
    }
    for (const Panel& panel : layout.panels) {
        begin_layout_panel(panel);
        switch (panel.role) {
        case PanelRole::TopBar: room_screen::top_bar_ui(state, outcome); break;
        case PanelRole::Capsule: room_screen::capsule_bar_ui(preview, state, outcome); break;
        case PanelRole::ChatSheet: room_screen::chat_sheet_ui(state, frame); break;
        case PanelRole::Stage: {
            room_screen::StageOutcome stage_outcome;
            room_screen::stage_panel_ui(state, stage_outcome);
            // The stage has an outcome of its own, and this is the one field passed on. The flags
            // at the end of the method are only ever set, never cleared, so this request survives
            // them.
            if (stage_outcome.hide_call) actions.hide_call = true;
            break;
        }
        case PanelRole::NarrowStage: {
            const ImVec2 at = ImGui::GetCursorScreenPos();
            const ImVec2 size = ImGui::GetContentRegionAvail();
            room_screen::narrow_people_ui(state, frame.context, at, ImVec2(at.x + size.x, at.y + size.y));
            break;
        }
        case PanelRole::People: room_screen::side_panel_frame_ui(state, frame.context); break;
        case PanelRole::Chat: room_screen::chat_panel_ui(state, frame); break;
        default: break;
        }
        end_layout_panel();
        // The handle is a window of its own, opened once the panel's has ended. It is 6 pixels
        // wide, 3 on each side of the panel's left edge, so the pointer can catch the edge from
        // either side.
        if (panel.resizable) {
            // The chat panel's edge drags its width; the toolkit's window keeps nothing of it.
            ImGui::SetNextWindowPos(ImVec2(panel.rect.x0 - 3, panel.rect.y0));
            ImGui::SetNextWindowSize(ImVec2(6, panel.rect.height()));
            ImGui::Begin("##borde-chat", nullptr, PANEL_FLAGS & ~ImGuiWindowFlags_NoBringToFrontOnFocus);
            const widgets::Response edge =
                widgets::interact(ImGui::GetID("borde"), ImVec2(panel.rect.x0 - 3, panel.rect.y0),
                                  ImVec2(panel.rect.x0 + 3, panel.rect.y1), widgets::Sense::ClickAndDrag);
            if (edge.hovered || edge.held) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
            // The panel is anchored at its right, so moving left must widen it: hence the minus. A
            // move of -10 turns a width of 340 into 350, if the limits allow. Testing `held`
            // instead of `hovered` lets the drag go on when the pointer outruns the strip.
            if (edge.held)
                m_screens.chat_width =
                    std::clamp(m_screens.chat_width - ImGui::GetIO().MouseDelta.x, CHAT_PANEL_MIN, CHAT_PANEL_MAX);
            ImGui::End();
        }
    }
    // Drawn after all the panels, since the bar lies over the stage, and only in the wide layout.
    // Its outcome is the same object the panels filled, so it has to run before the copying below.
    if (layout.room == room_screen::RoomLayout::Wide)
        if (const Panel* stage = layout.find(PanelRole::Stage)) call_bar_strip(state, *stage, outcome);
    if (outcome.input_choice) actions.input_device = outcome.input_choice;
    if (outcome.leave_now) actions.leave = true;
    if (outcome.hide_call) actions.hide_call = true;
    if (outcome.open_settings) actions.open_settings = true;
}

void App::call_bar_strip(RoomScreenState& state, const Panel& stage, room_screen::RoomUiOutcome& outcome) {
    // The bar floats over the stage's bottom strip, which the stage leaves
    // clear. Its window covers the bar and its shadow only, so the stage
    // keeps the pointer everywhere else.
    const Rect area = stage.inner();
    const room_screen::CallBarPlaces places = room_screen::call_bar_places(
        ImVec2(area.x0, area.y0), ImVec2(area.x1, area.y1), room_screen::leave_label_width());
    const float x0 = places.min.x, y0 = places.min.y;
    const room_screen::CallBarGeometry& g = places.geometry;
    // Room for the shadow: 30 at the left and right and 22 below, none above. A bar 400 by 56 gets
    // a window 460 by 78.
    constexpr float SHADOW = 30;
    ImGui::SetNextWindowPos(ImVec2(x0 - SHADOW, y0));
    ImGui::SetNextWindowSize(ImVec2(g.width + 2 * SHADOW, g.height + 22));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::Begin("##barra-llamada", nullptr, PANEL_FLAGS & ~ImGuiWindowFlags_NoBringToFrontOnFocus);
    ImGui::PopStyleVar();
    room_screen::CallBarKeys keys;
    keys.push_to_talk = talk_hotkey_text();
    keys.mute = hotkey_text(m_store.current.hotkey_mute);
    keys.deafen = hotkey_text(m_store.current.hotkey_deafen);
    // The bar is given the stage's corners, the same ones call_bar_places got above, not those of
    // its window. If the two differed, the window and the bar drawn in it would no longer line up.
    room_screen::call_bar_ui(state, ImVec2(area.x0, area.y0), ImVec2(area.x1, area.y1), m_store.current, keys, outcome);
    ImGui::End();
}

void App::room_notices(gui::GuiFrame& frame, RoomScreenState& state) {
    if (!state.notice_anchor) return;
    const room_screen::NoticeAnchor& anchor = *state.notice_anchor;
    // The anchor decides the form: either the floating bell with its list, or a panel filling the
    // anchor's rectangle.
    if (anchor.bell) {
        notices_bell(m_notices, m_screens.notices_open, anchor, frame.context);
        return;
    }
    ImGui::SetNextWindowPos(ImVec2(anchor.min_x, anchor.min_y));
    ImGui::SetNextWindowSize(ImVec2(anchor.max_x - anchor.min_x, anchor.max_y - anchor.min_y));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::Begin("##avisos-sala", nullptr, PANEL_FLAGS & ~ImGuiWindowFlags_NoBringToFrontOnFocus);
    ImGui::PopStyleVar();
    widgets::notices_panel_ui(m_notices, ImVec2(anchor.min_x, anchor.min_y), ImVec2(anchor.max_x, anchor.max_y));
    ImGui::End();
}

bool App::carry_out_room_requests(gui::GuiFrame& frame, RoomScreenState& state, const RoomActions& actions) {
    (void)frame;
    bool settings_changed = false;
    const std::optional<std::string> link = hosted_link(state);
    const std::shared_ptr<pairing::LinkHandle>& handle = m_link.handle;

    // Knocks: an accepted one is invited with the link; without a link, or
    // declined, the friend hears no. So does a knocker who stopped being a
    // mutual friend while the card showed: the room's link is not theirs.
    for (room_screen::KnockAnswer& answer : std::exchange(state.knock_answers, {})) {
        // The knock is removed before anything can skip the answer, because keep_room_records
        // rebuilds the cards from this list on each frame and the answered card would otherwise
        // come back.
        std::erase_if(m_social.incoming_knocks,
                      [&](const social::IncomingKnock& knock) { return knock.friend_id == answer.id; });
        // With no link handle there is no way to reach the friend, so neither an invitation nor a
        // refusal goes out, though the card is gone.
        if (!handle) continue;
        const bool still_mutual = std::ranges::any_of(m_store.current.friends, [&](const settings_store::Friend& f) {
            return f.id == answer.id && f.state == settings_store::FriendState::Mutual;
        });
        if (answer.accept && link && still_mutual)
            m_link_tasks->spawn(social::room_invite_task(m_social.event_sender, m_context, handle, *link,
                                                         std::move(answer.name), answer.id));
        else
            m_link_tasks->spawn(pairing::send_knock_refusal(handle, answer.id));
    }
    // The saved room this call opened keeps the room's private flag.
    if (m_open_saved_room_keys) {
        auto& rooms = m_store.current.rooms;
        // The saved room is found by its keys, not by its name. A saved room without keys never
        // matches, and if the room has been deleted meanwhile nothing is written.
        const auto saved = std::find_if(rooms.begin(), rooms.end(), [&](const settings_store::SavedRoom& room) {
            return room.keys && *room.keys == *m_open_saved_room_keys;
        });
        // The flag is compared before it is written. Setting settings_changed without that test
        // would save the settings on every frame of the call.
        if (saved != rooms.end() && saved->private_room != state.private_room) {
            saved->private_room = state.private_room;
            settings_changed = true;
        }
    }

    // Invitations: the hosted room's link, else the one this device joined with.
    std::vector<room_screen::FriendEntry> invites = std::exchange(state.invites_to_send, {});
    if (!invites.empty()) {
        // In a community's channel the invite is the community's.
        std::optional<std::string> sent =
            state.community_channel ? std::optional<std::string>(state.community_channel->invite) : link;
        if (!sent && state.joined_via) sent = util::web_link_for_app_link(*state.joined_via);
        // The list has already been taken out of the state, so without a link or a handle these
        // invitations are dropped, not kept for a later frame.
        if (sent && handle)
            for (room_screen::FriendEntry& invite : invites)
                m_link_tasks->spawn(social::room_invite_task(m_social.event_sender, m_context, handle, *sent,
                                                             std::move(invite.name), invite.id));
    }
    // "Edit profile" on the own member card opens the settings on Profile.
    if (std::exchange(state.settings_request, false)) open_settings(settings_screen::SettingsSection::Profile);
    else if (actions.open_settings) open_settings(settings_screen::SettingsSection::Profile);
    // A channel of the call's community opens behind the call.
    if (auto channel = std::exchange(state.text_channel_request, std::nullopt); channel && state.community_channel) {
        // The room slot itself isn't touched: the call goes on and only the screen in front
        // changes. The community is opened first and the channel selected after it.
        m_room_behind_home = true;
        open_call_community(state.community_channel->community_id, CommunityPage::Reset);
        m_community_state.selected_channels[state.community_channel->community_id] = *channel;
    }
    // "Switch to this channel" is carried out after the room has drawn.
    if (auto voice = std::exchange(state.voice_channel_request, std::nullopt); voice && state.community_channel)
        m_channel_switch = communities::ChannelCallAction{communities::ChannelCallAction::JOIN, *voice,
                                                          state.community_channel->community_id};
    // Removals asked in a community channel's room go to the next logic pass.
    if (!state.community_channel) state.community_removals.clear();
    if (actions.input_device) {
        // Only the stored choice changes here. The true result makes room_screen call
        // apply_audio_settings, which passes the device on to the running audio.
        m_store.current.input_device = *actions.input_device;
        settings_changed = true;
    }
    // The call goes on behind the home screens from the next frame; a
    // community channel's call shows its community there.
    if (actions.hide_call) {
        m_room_behind_home = true;
        if (state.community_channel) open_call_community(state.community_channel->community_id, CommunityPage::Kept);
    }
    // The Leave button's request leaves at once. Last: leaving ends `state`.
    if (actions.leave || state.leave_requested) leave_room(frame.context, std::monostate{});
    // The result is a local, so it is still good after leave_room has ended `state`.
    return settings_changed;
}

void App::apply_audio_settings() {
    const Stored& s = m_store.current;
    // A snapshot of just the settings the audio uses. Comparing it with the last one applied means
    // a change to any other setting sends nothing to the audio.
    const AppliedAudio wanted{s.input_device, s.output_device, s.gate_db, s.echo_cancellation, s.noise_suppression,
                              s.auto_gain};
    if (wanted == m_applied_audio) return;
    // A slider being dragged is applied once it is let go.
    if (ImGui::GetCurrentContext() && ImGui::IsAnyMouseDown()) return;
    auto* in_room = std::get_if<RoomSlotInRoom>(&m_room);
    // With no room, or a room without audio, nothing is recorded as applied either, so the
    // settings remain due for a later call.
    if (!in_room || !in_room->state->audio) return;
    audio::AudioSettings settings;
    settings.input_device = wanted.input_device;
    settings.output_device = wanted.output_device;
    settings.gate_db = wanted.gate_db;
    settings.echo_cancellation = wanted.echo_cancellation;
    settings.noise_suppression = wanted.noise_suppression;
    settings.auto_gain = wanted.auto_gain;
    in_room->state->audio->command(audio::Configure{std::move(settings)});
    // Recorded only once the command has been handed over. Set any earlier, a return on the way
    // would leave the audio on old values with no difference left to notice.
    m_applied_audio = wanted;
}

}  // namespace tolvenar::shell
