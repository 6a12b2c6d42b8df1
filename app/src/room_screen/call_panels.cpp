/*
 * Paints the narrow layout's top bar, its capsule of call buttons and its chat sheet, and applies
 * their clicks to the room state. The panels meet in narrow_chat_open: it decides the title, what
 * Back does, whether a preview exists and how the chat button looks. The preview is worked out
 * first and handed to the capsule, which moves down to make room for it. Leaving, hiding the call
 * and opening the settings are reported through the outcome.
 */
#include "room_screen/call_panels.h"

#include "i18n/i18n.h"
#include "room_screen/callbar/bar_paint.h"
#include "room_screen/callbar/call_icons.h"
#include "room_screen/camera_controls.h"
#include "room_screen/chat/chat_panel.h"
#include "room_screen/chat/typing_line.h"
#include "room_screen/shared_operations.h"
#include "room_screen/side_panel.h"
#include "room_screen/watched_screens.h"
#include "session/session.h"
#include "theme/theme_colors.h"
#include "widgets/test_marks.h"
#include "widgets/avatars.h"
#include "widgets/buttons.h"
#include "widgets/icons.h"
#include "widgets/interaction.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

namespace tolvenar::room_screen {

namespace {

using theme::Rgba;
using theme::theme_color;
using widgets::Response;

constexpr float TOP_ROW_HEIGHT = 48;
constexpr float TOP_BUTTON = 44;

// The first match wins, in the order of what covers the screen: an open chat hides the watched
// screens from the title, and they in turn hide the community channel's name. With two screens
// watched and the chat closed the title reads "2 screens".
std::string top_bar_title(const RoomScreenState& state) {
    if (state.narrow_chat_open) return std::string(tr("Chat"));
    const std::size_t n = state.watched_screens.size();
    if (n == 1)
        return tr_format("{name}'s screen", {{"name", member_display_name(state.members, state.watched_screens.front())}});
    if (n >= 2) return tr_format("{count} screens", {{"count", std::to_string(n)}});
    if (state.community && state.community_channel) return state.community_channel->channel_name;
    return room_title(state);
}

struct CapsuleLook {
    Rgba fill, glyph;
};

enum class CapsuleState : std::uint8_t { Plain, Warn, On, Leave };

// Plain leaves the switch and takes the return below it, which also gives the function a result
// for a value outside the enum.
CapsuleLook capsule_look(CapsuleState s) {
    switch (s) {
    case CapsuleState::Leave: return {theme_color(theme::Danger), Rgba{255, 255, 255, 255}};
    case CapsuleState::On: return {theme_color(theme::AccentSoft), theme_color(theme::Accent)};
    case CapsuleState::Warn: return {theme::scaled(theme_color(theme::Danger), 0.18f), theme_color(theme::DangerText)};
    case CapsuleState::Plain: break;
    }
    return {theme_color(theme::Surface3), theme_color(theme::Text)};
}

// The tooltip is kept untranslated; the drawing loop passes it through tr when the pointer rests
// on the button.
struct CapsuleButton {
    const char* tooltip;
    const char* glyph;
    CapsuleState look;
};

void badge(ImDrawList* draw, ImVec2 centre, float radius, theme::Slot fill, theme::Slot ink, std::string_view text) {
    draw->AddCircleFilled(centre, radius, widgets::draw_color(theme_color(fill)), 24);
    widgets::draw_text_centred(draw, widgets::font_for(gui::Family::Medium, 11), centre, theme_color(ink), text);
}

// The preview card; true when clicked.
bool preview_card(const ChatPreview& preview, ImVec2 at, float width) {
    // The card answers as one click target, so the avatar, the texts and the chat glyph painted on
    // it need no hit areas of their own.
    const Response r = widgets::interact(ImGui::GetID("vista-chat"), at,
                                         ImVec2(at.x + width, at.y + CHAT_PREVIEW_HEIGHT), widgets::Sense::Click);
    if (!r.visible) return false;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddRectFilled(r.min, r.max, widgets::draw_color(theme_color(theme::Surface)), CHAT_PREVIEW_HEIGHT / 2);
    draw->AddRect(r.min, r.max, widgets::draw_color(theme_color(theme::Line)), CHAT_PREVIEW_HEIGHT / 2, 0, 1);
    const float cy = r.centre().y;
    widgets::paint_avatar(draw, ImVec2(r.min.x + 24 - 14, cy - 14), ImVec2(r.min.x + 24 + 14, cy + 14), nullptr,
                          preview.author);
    // m is the width left for both texts: 48 on the left belong to the avatar and 40 on the right
    // to the chat glyph, so a card 360 wide leaves 272.
    const float x = r.min.x + 48, y = cy - 9, m = r.max.x - x - 40;
    // Cancels the gap of 8 added before the text when no author is drawn, so a typing line starts
    // at x and gets all of m. With an author 60 wide and m at 272, the text starts at x + 68 and
    // gets 204.
    float a = -8;
    if (!preview.typing) {
        const gui::FontId font = widgets::font_for(gui::Family::Semibold, 13);
        const std::string author = widgets::elide_to_width(font, preview.author, m);
        widgets::draw_text(draw, font, ImVec2(x, y), theme_color(theme::Text), author);
        a = widgets::text_size(font, author).x;
    }
    const gui::FontId text_font = widgets::font_for(gui::Family::Proportional, 13);
    widgets::draw_text(draw, text_font, ImVec2(x + a + 8, y), theme_color(theme::Text2),
                       widgets::elide_to_width(text_font, preview.text, std::max(m - a - 8, 0.f)));
    widgets::draw_text_centred(draw, widgets::font_for(gui::Family::Icons, 15), ImVec2(r.max.x - 20, cy),
                               theme_color(theme::Text3), ICON_OPEN_CHAT);
    widgets::pointing_hand(r);
    return r.clicked;
}

}  // namespace

std::optional<ChatPreview> chat_preview(RoomScreenState& state) {
    if (state.narrow_chat_open) return std::nullopt;
    // Typing goes before the last message. If no line can be made from the names, the search falls
    // through to the newest chat entry, and the first name supplies the card's avatar otherwise.
    const std::vector<std::string> names = chat::typing_member_names(state);
    if (!names.empty())
        if (std::optional<std::string> line = chat::typing_line_text(names)) return ChatPreview{names.front(), *line, true};
    if (auto last = last_chat_message_preview(state.chat)) return ChatPreview{last->first, last->second, false};
    return std::nullopt;
}

CapsuleGeometry capsule_geometry(float row_width) {
    CapsuleGeometry g;
    // The 56 are two margins of 8 and five gaps of 8; the rest is shared by six buttons between 38
    // and 50. A row of 320 gives buttons of 44 and fills exactly; a row of 360 stops at 50 and a
    // capsule of 356. Below 284 the buttons stay at 38 and the capsule is wider than its row.
    g.button = std::max(std::min((row_width - 56) / 6, 50.f), 38.f);
    g.width = 6 * g.button + 56;
    g.height = g.button + 16;
    return g;
}

ImVec2 capsule_button_centre(ImVec2 row_min, float row_width, int i) {
    const CapsuleGeometry g = capsule_geometry(row_width);
    // Drawing rounds the capsule's left edge in the same way, and the two must stay equal or the
    // buttons shift against their background. In a row of 320 from x = 0, button 0 is centred at
    // 30 and button 5 at 290, which leaves 8 on either side.
    const float x0 = std::round(row_min.x + (row_width - g.width) / 2);
    return ImVec2(x0 + 8 + g.button / 2 + static_cast<float>(i) * (g.button + 8), row_min.y + g.height / 2);
}

// Takes one step per call, so an invite dialog over an open chat needs two calls before the
// watched screens are touched. The Back button of the top bar handles the chat and the screens
// itself and doesn't look at the dialog.
void narrow_back(RoomScreenState& state) {
    if (state.invite_text) state.invite_text.reset();
    else if (state.narrow_chat_open) state.narrow_chat_open = false;
    else if (!state.watched_screens.empty()) stop_watching_all_screens(state);
}

void top_bar_ui(RoomScreenState& state, RoomUiOutcome& outcome) {
    ImGui::PushID("barra-arriba");
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float width = ImGui::GetContentRegionAvail().x;
    const float button_y = at.y + (TOP_ROW_HEIGHT - TOP_BUTTON) / 2;

    ImGui::SetCursorScreenPos(ImVec2(at.x, button_y));
    // The left button has two roles: Back while there is a chat or a screen to leave, otherwise
    // hiding the call, which is only reported to the caller.
    if (state.narrow_chat_open || !state.watched_screens.empty()) {
        if (widgets::styled_button("atras", ICON_BACK, tr("Back"), 1, TOP_BUTTON).clicked) {
            if (state.narrow_chat_open) state.narrow_chat_open = false;
            else stop_watching_all_screens(state);
        }
    } else if (widgets::styled_button("ocultar", ICON_HIDE_CALL, tr("Hide the call and keep using Tolvenar"), 1,
                                      TOP_BUTTON)
                   .clicked) {
        outcome.hide_call = true;
    }

    // Decided after the button's effect.
    const std::string title = top_bar_title(state);
    const StatusLine status = call_status_line(state);
    const bool hosts = hosting(state);
    // Read after the Back button has acted and kept for the rest of the frame; the full screen
    // button relies on it, since back() on an empty list of screens is undefined.
    const bool full_screen = !state.watched_screens.empty() && !state.narrow_chat_open;
    // Each button on the right takes 44 and a gap of 4. A host watching a screen has three of
    // them, so a bar 360 wide leaves 360 - 52 - 144 = 164 for the title; with the settings button
    // alone it leaves 260.
    const float reserved = 48.f * (1 + (hosts ? 1 : 0) + (full_screen ? 1 : 0));
    const float left_x = at.x + TOP_BUTTON + 8;
    const float group_width = std::max(width - (left_x - at.x) - reserved, 80.f);

    const gui::FontId title_font = widgets::font_for(gui::Family::Semibold, 17);
    const gui::FontId status_font = widgets::font_for(gui::Family::Proportional, 12);
    // Measured on a fixed sample, so the lines keep their height and place whatever the title and
    // the status say.
    const float title_h = widgets::text_size(title_font, "Ag").y, status_h = widgets::text_size(status_font, "Ag").y;
    const float group_h = 4 + title_h + 2 + std::max(status_h, 8.f);
    const float group_y = at.y + std::round((TOP_ROW_HEIGHT - group_h) / 2);
    widgets::draw_text(ImGui::GetWindowDrawList(), title_font, ImVec2(left_x, group_y + 4), theme_color(theme::Text),
                       widgets::elide_to_width(title_font, title, group_width));
    ImGui::SetCursorScreenPos(ImVec2(left_x, group_y + 4 + title_h + 2));
    // The child window limits the content region to group_width, and top_bar_status_ui shortens
    // its text to that region; drawn straight into the bar it would run under the buttons.
    ImGui::BeginChild("##estado", ImVec2(group_width, std::max(status_h, 8.f)), false,
                      ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoInputs);
    top_bar_status_ui(status, state);
    ImGui::EndChild();

    // Right to left from the edge.
    float x = at.x + width - TOP_BUTTON;
    ImGui::SetCursorScreenPos(ImVec2(x, button_y));
    const widgets::Response gear = widgets::styled_button("ajustes", ICON_GEAR, tr("Settings"), 1, TOP_BUTTON);
    widgets::mark_button("ajustes-barra", widgets::TextButton{}, gear);
    if (gear.clicked) outcome.open_settings = true;
    if (full_screen) {
        x -= 48;
        ImGui::SetCursorScreenPos(ImVec2(x, button_y));
        if (widgets::styled_button("pantalla-completa", ICON_FULL_SCREEN, tr("Full screen"), 1, TOP_BUTTON).clicked)
            toggle_screen_focus(state, state.watched_screens.back());
    }
    if (hosts) {
        x -= 48;
        ImGui::SetCursorScreenPos(ImVec2(x, button_y));
        if (widgets::styled_button("invitar", ICON_INVITE, tr("Invite"), 1, TOP_BUTTON).clicked)
            open_invite_dialog(state);
    }
    // The bar placed its items by hand, so the cursor goes back to the start and one item of the
    // full height tells the layout where the next content begins.
    ImGui::SetCursorScreenPos(at);
    ImGui::Dummy(ImVec2(width, TOP_ROW_HEIGHT));
    ImGui::PopID();
}

void top_bar_status_ui(const StatusLine& status, const RoomScreenState& state) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float width = ImGui::GetContentRegionAvail().x;
    const gui::FontId font = widgets::font_for(gui::Family::Proportional, 12);
    const float h = std::max(widgets::text_size(font, "Ag").y, 8.f);
    draw->AddCircleFilled(ImVec2(at.x + 4, at.y + h / 2), 3.5f, widgets::draw_color(theme_color(status.color)), 16);
    // The duration comes first so that a narrow bar cuts the status text before it. The 14 taken
    // from the width are the dot's 8 and a gap of 6.
    const std::string label = call_duration_text(call_elapsed(state)) + "  ·  " + status.text;
    const float text_h = widgets::text_size(font, label).y;
    widgets::draw_text(draw, font, ImVec2(at.x + 8 + 6, at.y + std::round((h - text_h) / 2)), theme_color(theme::Text2),
                       widgets::elide_to_width(font, label, std::max(width - 14, 0.f)));
    ImGui::Dummy(ImVec2(width, h));
}

void capsule_bar_ui(const std::optional<ChatPreview>& preview, RoomScreenState& state, RoomUiOutcome& outcome) {
    ImGui::PushID("capsula");
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float width = ImGui::GetContentRegionAvail().x;
    // Opening the chat also counts its messages as read. The preview was passed in for this frame,
    // so the card keeps its space until the caller asks for a new one.
    if (preview && preview_card(*preview, at, width)) {
        state.narrow_chat_open = true;
        state.unread_chat = 0;
    }
    const CapsuleGeometry g = capsule_geometry(width);
    const ImVec2 row(at.x, at.y + (preview ? CHAT_PREVIEW_HEIGHT + CHAT_PREVIEW_SPACE : 0));
    // Reserves the card's space and the capsule's in one item; everything after it is placed by
    // absolute positions and doesn't move the layout. With a preview and buttons of 44 that is 52
    // + 60 = 112.
    ImGui::Dummy(ImVec2(width, row.y + g.height - at.y));
    const float x0 = std::round(row.x + (width - g.width) / 2), y0 = row.y;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    paint_soft_shadow(draw, ImVec2(x0, y0 + 12), ImVec2(x0 + g.width, y0 + g.height + 12), g.height / 2, 110, 36);
    draw->AddRectFilled(ImVec2(x0, y0), ImVec2(x0 + g.width, y0 + g.height),
                        widgets::draw_color(theme_color(theme::Surface2)), g.height / 2);
    draw->AddRect(ImVec2(x0, y0), ImVec2(x0 + g.width, y0 + g.height),
                  widgets::draw_color(theme_color(theme::LineStrong)), g.height / 2, 0, 1);

    const bool camera_on = state.own_camera.has_value();
    // The order is fixed by use: the badges and the click handling below go by index, as does
    // capsule_button_centre. Glyphs and looks are settled here, before a click can change the
    // state.
    const CapsuleButton buttons[6] = {
        {"Mic", state.muted ? ICON_MICROPHONE_OFF : ICON_MICROPHONE, state.muted ? CapsuleState::Warn : CapsuleState::Plain},
        {"Sound", state.deafened ? ICON_SOUND_OFF : ICON_HEADPHONES,
         state.deafened ? CapsuleState::Warn : CapsuleState::Plain},
        {"Camera", camera_on ? ICON_CAMERA : ICON_CAMERA_OFF, camera_on ? CapsuleState::On : CapsuleState::Plain},
        {"Screen", ICON_SCREEN, state.screen_share_stop ? CapsuleState::On : CapsuleState::Plain},
        {"Chat", ICON_CHAT, state.narrow_chat_open ? CapsuleState::On : CapsuleState::Plain},
        {"Leave", ICON_LEAVE, CapsuleState::Leave},
    };
    const float e = g.button;
    // The glyph grows with the button within limits: 38 gives 16, 44 gives about 18.5 and 50 gives
    // 21.
    const gui::FontId glyph_font = widgets::font_for(gui::Family::Icons, std::min(std::max(0.42f * e, 16.f), 22.f));
    bool clicked[6] = {};
    for (int i = 0; i < 6; ++i) {
        const ImVec2 c = capsule_button_centre(row, width, i);
        // The index makes the six IDs differ, as the buttons share one label.
        ImGui::PushID(i);
        const ImGuiID id = ImGui::GetID("boton");
        ImGui::PopID();
        const Response r = widgets::interact(id, ImVec2(c.x - e / 2, c.y - e / 2), ImVec2(c.x + e / 2, c.y + e / 2),
                                             widgets::Sense::Click);
        clicked[i] = r.clicked;
        // The click is stored before this test; being out of view skips the painting and nothing
        // else.
        if (!r.visible) continue;
        const CapsuleLook look = capsule_look(buttons[i].look);
        draw->AddCircleFilled(c, e / 2, widgets::draw_color(r.held ? theme::scaled(look.fill, 0.8f) : look.fill), 48);
        paint_glyph(draw, glyph_font, c, look.glyph, buttons[i].glyph, false);
        widgets::pointing_hand(r);
        widgets::hover_text(r, tr(buttons[i].tooltip));
        if (i == 2 && state.camera_ok != 1)
            badge(draw, ImVec2(r.max.x - 5, r.min.y + 5), 8, theme::Warning, theme::Background, "!");
        // Counts above 99 are shown as 99, which keeps the text to two digits inside a circle of
        // radius 9.
        if (i == 4 && state.unread_chat > 0 && !state.narrow_chat_open)
            badge(draw, ImVec2(r.max.x - 6, r.min.y + 6), 9, theme::Danger, theme::Text,
                  std::to_string(std::min<std::uint64_t>(state.unread_chat, 99)));
    }
    ImGui::PopID();

    if (clicked[0]) click_microphone(state);
    if (clicked[1]) click_deafen(state);
    if (clicked[2]) toggle_camera(state);
    // A running share can be stopped even under a restriction, because stopping is tested first. A
    // share still starting ignores the click, so a second dialog can't open over it.
    if (clicked[3]) {
        if (state.screen_share_stop) stop_screen_share(state);
        else if (state.own_restriction_flags.screen_sharing)
            push_room_toast(state, widgets::ToastKind::Warning, std::string(tr("You can't share your screen right now.")));
        else if (!state.pending_share) open_share_dialog(state);
    }
    if (clicked[4]) {
        // The count is cleared on closing as well as on opening, since the messages were in view
        // until then.
        state.narrow_chat_open = !state.narrow_chat_open;
        state.unread_chat = 0;
    }
    if (clicked[5]) click_leave(state, outcome);
    // Runs every frame, clicked or not, and after click_leave, so a click made in this frame is
    // already known to it.
    keep_leave_confirmed(state, outcome);
}

void chat_sheet_header_ui(bool& narrow_chat_open) {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float width = ImGui::GetContentRegionAvail().x;
    constexpr float side = 36;
    const gui::FontId font = widgets::font_for(gui::Family::Heading, 17);
    const ImVec2 size = widgets::text_size(font, tr("Chat"));
    widgets::draw_text(ImGui::GetWindowDrawList(), font, ImVec2(at.x, std::round(at.y + (side - size.y) / 2)),
                       theme_color(theme::Text), tr("Chat"));
    // Placed from the right edge, then the cursor returns to the start, so the header takes one
    // row of 36 whatever the button did to the layout.
    ImGui::SetCursorScreenPos(ImVec2(at.x + width - side, at.y));
    if (widgets::styled_button("cerrar-chat", widgets::ICON_CLOSE, tr("Close"), 1, side).clicked)
        narrow_chat_open = false;
    ImGui::SetCursorScreenPos(at);
    ImGui::Dummy(ImVec2(width, side));
}

void chat_sheet_ui(RoomScreenState& state, gui::GuiFrame& frame) {
    ImGui::PushID("hoja-chat");
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float width = ImGui::GetContentRegionAvail().x;
    const float cx = at.x + width / 2, cy = at.y + 5;
    ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(cx - 20, cy - 2), ImVec2(cx + 20, cy + 2),
                                              widgets::draw_color(theme_color(theme::Surface4)), 2);
    ImGui::SetCursorScreenPos(ImVec2(at.x, at.y + 10));
    // Close clears the flag halfway through the sheet; the chat below is still drawn for this
    // frame and the caller sees the change afterwards.
    chat_sheet_header_ui(state.narrow_chat_open);
    // Skips the handle's strip of 10, the header's 36 and a gap of 4; the header's height is
    // repeated here and must change along with it.
    ImGui::SetCursorScreenPos(ImVec2(at.x, at.y + 10 + 36 + 4));
    chat_panel_frame_ui(state, frame);
    ImGui::PopID();
}

}  // namespace tolvenar::room_screen
