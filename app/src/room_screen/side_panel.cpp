/*
 * Draws the room's side panel anew each frame and turns its clicks into changes of the room state.
 * The frame opens a child window, and inside it the panel takes one of two layouts: the
 * community's channels when a sidebar is set, else the header, code, invite button and member
 * list. Much is painted straight at screen positions, which does not move the layout cursor, so
 * those parts reserve their height afterwards. Actions chosen on member rows are collected while
 * the rows are drawn and applied once the whole panel is done.
 */
#include "room_screen/side_panel.h"

#include "codes/short_code.h"
#include "i18n/i18n.h"
#include "room_screen/invite_rows.h"
#include "room_screen/member_row.h"
#include "room_screen/people_icons.h"
#include "room_screen/shared_operations.h"
#include "room_screen/stage/stage_notices.h"
#include "session/session.h"
#include "util/page_links.h"
#include "widgets/avatar_rows.h"
#include "widgets/avatars.h"
#include "widgets/buttons.h"
#include "widgets/icons.h"
#include "widgets/interaction.h"
#include "widgets/labels.h"
#include "widgets/test_marks.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>

namespace tolvenar::room_screen {

namespace {

using theme::theme_color;

// Vertical space with the window's item spacing held at zero.
void space(float height) { ImGui::Dummy(ImVec2(0, height)); }

// Colours as 0xRRGGBB, picked by a community's colour index through community_color.
constexpr std::array<std::uint32_t, 8> COMMUNITY_COLORS = {0x3DD68C, 0x5C91FF, 0xA478FF, 0xF068AC,
                                                          0xFF805C, 0xF5B83D, 0x38C8CC, 0x9EA5B2};

// Red is the highest of the three bytes: 0x3DD68C gives 61, 214, 140, with alpha fixed at 255.
theme::Rgba opaque(std::uint32_t rgb) {
    return {static_cast<std::uint8_t>(rgb >> 16), static_cast<std::uint8_t>(rgb >> 8), static_cast<std::uint8_t>(rgb),
            255};
}
// The opposite byte order from opaque: red is the lowest byte and alpha the highest, so 0xFF8CD63D
// gives 61, 214, 140, 255.
theme::Rgba from_packed(std::uint32_t rgba) {
    return {static_cast<std::uint8_t>(rgba), static_cast<std::uint8_t>(rgba >> 8),
            static_cast<std::uint8_t>(rgba >> 16), static_cast<std::uint8_t>(rgba >> 24)};
}

struct Area {
    float left, top, right, bottom;
};

// Measured from the layout cursor in screen coordinates, so it has to be taken before anything is
// laid out; later the cursor has moved and the area would come out shorter.
Area content_area() {
    const ImVec2 at = ImGui::GetCursorScreenPos(), size = ImGui::GetContentRegionAvail();
    return {at.x, at.y, at.x + size.x, at.y + size.y};
}

// Paints the picture, title and status line at fixed offsets from the area's corner, then reserves
// the header's height. With community_layout set it reads state.community_sidebar without a check,
// so the caller must have made sure it is there.
void header_ui(RoomScreenState& state, const Area& area, bool community_layout) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const float left = area.left, top = area.top, right = area.right;
    const ImVec2 pic_min(left + 4, top + 1), pic_max(left + 42, top + 39);
    std::string title;
    bool verified = false;
    if (community_layout) {
        const CommunitySidebar& sidebar = *state.community_sidebar;
        const theme::Rgba color = from_packed(sidebar.color);
        if (sidebar.picture) widgets::paint_community_icon(draw, pic_min, pic_max, widgets::CommunityPicture{&*sidebar.picture, color}, false, false);
        else widgets::paint_community_icon(draw, pic_min, pic_max, widgets::CommunityGlyph{community_glyph(sidebar.glyph), color}, false, false);
        title = sidebar.name;
        verified = sidebar.verified;
    } else {
        // A name given to the room wins; without one the title is made from who hosts it.
        title = state.room_name ? *state.room_name : room_title(state);
        if (!state.community) {
            widgets::paint_initial_avatar(draw, pic_min, pic_max, title);
        } else if (state.community->picture) {
            widgets::paint_community_icon(draw, pic_min, pic_max,
                                          widgets::CommunityPicture{&*state.community->picture, community_color(state.community->color)},
                                          false, false);
        } else {
            widgets::paint_initial_tile(draw, pic_min, pic_max, community_glyph(state.community->glyph),
                                        community_color(state.community->color));
        }
    }
    // The application draws the notices bell in this square.
    state.notice_anchor = NoticeAnchor{right - 30, top + 5, right, top + 35, false};

    const gui::FontId title_font = widgets::font_for(gui::Family::Semibold, 15);
    // The title runs from 54 on the left to 4 short of the bell's square, less 18 when the badge
    // follows it. In a panel 300 wide that is 212, or 194 with the badge.
    const float title_width = (right - 30) - (left + 54) - 4 - (verified ? 18.f : 0.f);
    const std::string shown = widgets::elide_to_width(title_font, title, std::max(title_width, 1.f));
    widgets::draw_text(draw, title_font, ImVec2(left + 54, top + 2), theme_color(theme::Text), shown);
    const ImVec2 title_size = widgets::text_size(title_font, shown);
    // Placed after the title as shown, not the full title, so the badge stays next to a name that
    // was cut.
    if (verified)
        widgets::draw_text_centred(draw, widgets::font_for(gui::Family::Icons, 14),
                                   ImVec2(left + 54 + title_size.x + 10, top + 2 + title_size.y / 2),
                                   theme_color(theme::Accent), widgets::ICON_VERIFIED);

    const ConnectionStatus status = connection_status(state);
    draw->AddCircleFilled(ImVec2(left + 57, top + 30), 3, widgets::draw_color(theme_color(status.color)), 12);
    const std::string people = community_layout ? std::string() : people_count_text(state.members.size());
    // The bytes are the UTF-8 form of a middle dot, as in "3 people  ·  " and then the status. The
    // community layout shows the status alone.
    const std::string line = community_layout ? status.text : people + "  \xc2\xb7  " + status.text;
    const gui::FontId small = widgets::font_for(gui::Family::Proportional, 12);
    // The line starts 11 further right than the title, after the coloured dot, so it has 11 less
    // to fill.
    widgets::draw_text(draw, small, ImVec2(left + 65, top + 22), theme_color(theme::Text3),
                       widgets::elide_to_width(small, line, std::max((right - 30) - (left + 54) - 4 - 11, 1.f)));
    // The hover area exists only while there is a hint to show.
    if (!status.hint.empty()) {
        const widgets::Response hint = widgets::interact(ImGui::GetID("estado"), ImVec2(left + 54, top + 22),
                                                         ImVec2(right - 34, top + 38), widgets::Sense::Hover);
        widgets::hover_text(hint, status.hint);
    }
    // The texts and shapes above were painted without moving the cursor. Going back to the corner
    // and reserving 40 makes what follows start below the header, whatever was drawn in it.
    ImGui::SetCursorScreenPos(ImVec2(left, top));
    ImGui::Dummy(ImVec2(right - left, 40));
    if (!community_layout) widgets::mark_item("personas", people);
}

// Lays out up to two chips, each 26 high: the code, for whoever has one to show, and the privacy
// switch, for the host only. x and top hold where the next chip goes, and any tells whether the
// first one was drawn.
void code_and_privacy_ui(RoomScreenState& state, float left) {
    space(2);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const float row_top = ImGui::GetCursorScreenPos().y;
    const float right = ImGui::GetCursorScreenPos().x + ImGui::GetContentRegionAvail().x;
    float top = row_top;
    float x = left;
    bool any = false;
    if (const std::optional<std::string> code = side_panel_code(state)) {
        const gui::FontId font = widgets::font_for(gui::Family::Proportional, 13);
        const ImVec2 size = widgets::text_size(font, *code);
        // The 41 beyond the text is 10 of margin, 15 for the icon, 6 of gap and 10 of margin.
        const ImVec2 a(x, top), b(x + size.x + 41, top + 26);
        const widgets::Response r = widgets::interact(ImGui::GetID("codigo"), a, b, widgets::Sense::Click);
        draw->AddRectFilled(a, b, widgets::draw_color(theme_color(r.hovered ? theme::Surface3 : theme::Surface2)), 6);
        draw->AddRect(a, b, widgets::draw_color(theme_color(theme::Line)), 6, 0, 1);
        const theme::Rgba ink = theme_color(r.hovered ? theme::Text : theme::Text2);
        const gui::FontId icon = widgets::font_for(gui::Family::Icons, 15);
        const ImVec2 glyph = widgets::text_size(icon, widgets::ICON_COPY);
        widgets::draw_text(draw, icon, ImVec2(x + 10, top + 13 - glyph.y / 2), ink, widgets::ICON_COPY);
        widgets::draw_text(draw, font, ImVec2(x + 10 + 15 + 6, top + 13 - size.y / 2), ink, *code);
        widgets::hover_text(r, tr("Copy code"));
        widgets::pointing_hand(r);
        widgets::mark_item("codigo-sala", *code);
        if (r.clicked) {
            ImGui::SetClipboardText(code->c_str());
            push_room_toast(state, widgets::ToastKind::Short, tr_format("Code {code} copied", {{"code", *code}}));
        }
        x = b.x + 6;
        any = true;
    }
    if (hosting(state)) {
        // Read once before the click is handled, so the label, colours and hint of this frame
        // agree; a click shows from the next frame on.
        const bool closed = state.private_room;
        const std::string_view label = closed ? tr("Private") : tr("Open to friends");
        const gui::FontId font = widgets::font_for(gui::Family::Proportional, 12);
        const ImVec2 size = widgets::text_size(font, label);
        // Never cut: past the panel's edge it takes a row of its own.
        if (any && x + size.x + 38 > right) {
            // Only a chip that has the code beside it moves down. On its own it stays on the first
            // row even when it is too wide, as a new row would give it no more space.
            x = left;
            top += 26 + 6;
        }
        // The 38 beyond the label is 28 for the icon's side, where the text starts, and 10 of
        // margin after it.
        const ImVec2 a(x, top), b(x + size.x + 38, top + 26);
        const widgets::Response r = widgets::interact(ImGui::GetID("privacidad"), a, b, widgets::Sense::Click);
        theme::Rgba fill, ink;
        if (closed) {
            fill = theme::scaled(theme_color(theme::Warning), r.hovered ? 0.2f : 0.12f);
            ink = theme_color(theme::Warning);
        } else {
            fill = theme_color(r.hovered ? theme::Surface3 : theme::Surface2);
            ink = theme_color(r.hovered ? theme::Text : theme::Text2);
        }
        draw->AddRectFilled(a, b, widgets::draw_color(fill), 6);
        widgets::draw_text_centred(draw, widgets::font_for(gui::Family::Icons, 14), ImVec2(x + 15, top + 13), ink,
                                   closed ? ICON_LOCK : ICON_UNLOCK);
        widgets::draw_text(draw, font, ImVec2(x + 28, top + 13 - size.y / 2), ink, label);
        widgets::hover_text(r, closed ? tr("Your friends ask you to let them in. Click to open it to them.")
                                      : tr("Your friends join with one click. Click to make it private."));
        widgets::pointing_hand(r);
        widgets::mark_item("privacidad-sala", closed ? "private" : "open");
        if (r.clicked) toggle_room_privacy(state);
        any = true;
    }
    // The chips were placed by position, so their height is reserved here: 26 for one row, 32 + 26
    // = 58 when the second chip moved down, and 0 when there were none.
    ImGui::SetCursorScreenPos(ImVec2(left, row_top));
    ImGui::Dummy(ImVec2(1, any ? top - row_top + 26 : 0));
}

// Draws the button and returns whether it was clicked; the caller then opens the dialog. The
// minimum width is the panel's, so a short label still fills the row.
bool invite_button_ui(RoomScreenState& state, float width, float height) {
    widgets::TextButton invite;
    invite.text = std::string(state.invitable_friends.empty() ? tr("Invite") : tr("Invite friends"));
    invite.icon = std::string(widgets::ICON_USER_PLUS);
    invite.kind = 1;
    invite.height = height;
    invite.font_size = 14;
    invite.corner_radius = 10;
    invite.min_width = width;
    ImGui::PushID("invitar");
    const widgets::Response r = widgets::text_button(invite);
    widgets::mark_button("invitar", invite, r);
    ImGui::PopID();
    return r.clicked;
}

void section_label(std::string_view text) {
    const gui::FontId font = widgets::font_for(gui::Family::Semibold, 11);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    widgets::draw_text(ImGui::GetWindowDrawList(), font, at, theme_color(theme::Text3), text);
    // Painted text takes no room in the layout, so a line as tall as the text is reserved for it.
    ImGui::Dummy(ImVec2(ImGui::GetContentRegionAvail().x, widgets::text_size(font, text).y));
}

void in_the_room_header_ui(std::size_t count) {
    space(6);
    // The bytes are the UTF-8 form of a long dash between the label and the number of members.
    section_label(i18n::upper_case(tr("In the room")) + " \xe2\x80\x94 " + std::to_string(count));
}

void section_header_row_ui(std::string_view text) {
    space(6);
    section_label(i18n::upper_case(text));
    space(2);
}

// Draws one channel line and returns whether it was clicked. The whole response is handed back in
// out, so that the caller can add a hover text or a mark to the same row.
bool channel_row_ui(const char* salt, std::uint16_t channel, const char* glyph, std::string_view name, bool selected,
                    widgets::Response& out) {
    const float width = ImGui::GetContentRegionAvail().x;
    ImGui::PushID(salt);
    // The channel number is dressed as a pointer only to be hashed into an id; it is never
    // followed. The salt pushed before it keeps apart two kinds of row that carry the same number.
    out = widgets::allocate(ImGui::GetID(reinterpret_cast<const void*>(static_cast<std::uintptr_t>(channel))),
                            ImVec2(width, 32), widgets::Sense::Click);
    ImGui::PopID();
    ImDrawList* draw = ImGui::GetWindowDrawList();
    if (selected) draw->AddRectFilled(out.min, out.max, widgets::draw_color(theme_color(theme::Selected)), 6);
    else if (out.hovered) draw->AddRectFilled(out.min, out.max, widgets::draw_color(theme_color(theme::Card)), 6);
    const float middle = (out.min.y + out.max.y) / 2;
    widgets::draw_text_centred(draw, widgets::font_for(gui::Family::Icons, 15), ImVec2(out.min.x + 16, middle),
                               theme_color(selected ? theme::Text : theme::Text2), glyph);
    const gui::FontId font = widgets::font_for(selected ? gui::Family::Semibold : gui::Family::Medium, 13.5f);
    // Of the 70 held back, 32 lie before the name and 38 after it, where the dot or the unread
    // pill goes. A row 260 wide leaves 190 for the name.
    widgets::draw_text(draw, font, ImVec2(out.min.x + 32, middle - 8),
                       theme_color(selected ? theme::Text : theme::Text2),
                       widgets::elide_to_width(font, name, std::max(width - 70, 1.f)));
    // The selected row gets a dot and no pointing hand, though a click on it is still returned;
    // the caller decides what that means.
    if (selected)
        draw->AddCircleFilled(ImVec2(out.max.x - 12, middle), 4, widgets::draw_color(theme_color(theme::Accent)), 12);
    else widgets::pointing_hand(out);
    return out.clicked;
}

// Puts ", " between names only, as in "Ana, Bea"; an empty list gives an empty text.
std::string joined_names(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) {
        if (!text.empty()) text += ", ";
        text += name;
    }
    return text;
}

// Goes over the channels twice, so that text channels (kind 2) come first and the rest follow,
// whatever their order in the list. Clicks are only left as requests in the state; nothing is
// switched here.
void community_channels_ui(RoomScreenState& state, gui::GuiContext& context, PendingMemberActions& pending) {
    const CommunitySidebar& sidebar = *state.community_sidebar;
    bool any_text = false;
    for (const SidebarChannel& channel : sidebar.channels) {
        if (channel.kind != 2) continue;
        // The heading waits for the first text channel, so a community without one shows no empty
        // section. The voice heading below is drawn in any case.
        if (!any_text) section_header_row_ui(tr("Text channels"));
        any_text = true;
        widgets::Response row;
        if (channel_row_ui("chat-llamada", channel.id, widgets::ICON_HASHTAG, channel.name, false, row))
            state.text_channel_request = channel.id;
        widgets::mark_area("chat-llamada-" + std::to_string(channel.id), channel.name, row.min, row.max);
        if (channel.unread > 0) {
            const std::string pill = unread_pill_text(channel.unread);
            widgets::paint_pill_label(ImGui::GetWindowDrawList(), row.max.x - 8, (row.min.y + row.max.y) / 2, pill,
                                      theme_color(theme::Danger), false);
            widgets::mark_area("sin-leer-" + std::to_string(channel.id), pill, row.min, row.max);
        }
        widgets::hover_text(row, tr("Open the chat; the call stays in a small window"));
    }
    if (any_text) space(8);
    section_header_row_ui(tr("Voice channels"));
    for (const SidebarChannel& channel : sidebar.channels) {
        if (channel.kind == 2) continue;
        const bool current = channel.id == sidebar.voice_channel;
        widgets::Response row;
        const bool clicked = channel_row_ui("voz-llamada", channel.id, channel.kind == 1 ? ICON_VOICE_ALT : widgets::ICON_VOLUME,
                                            channel.name, current, row);
        if (current) {
            // The current channel lists the room's own members as full rows with actions, where
            // other channels show just the names in channel.present. Actions are queued, not run,
            // because the loop is still walking the member map.
            for (const auto& [slot, member] : state.members) {
                (void)member;
                ImGui::Indent(14);
                const MemberAction action = member_row(state, context, slot);
                ImGui::Unindent(14);
                if (action != MemberAction::None) pending.emplace_back(slot, action);
                space(2);
            }
            space(4);
            // Leaves before the click is looked at, so clicking the channel one is already in asks
            // for no switch.
            continue;
        }
        widgets::hover_text(row, channel.present.empty() ? std::string(tr("Switch to this channel")) : joined_names(channel.present));
        if (clicked) state.voice_channel_request = channel.id;
        // At most five names are listed under a channel, while the hover text above joins them
        // all.
        for (std::size_t i = 0; i < channel.present.size() && i < 5; ++i) {
            ImGui::PushID(static_cast<int>(i));
            widgets::member_line("presente", nullptr, channel.present[i]);
            ImGui::PopID();
        }
    }
}

// Paints only at positions counted up from the area's bottom and leaves the cursor alone, so it
// can be drawn before the header. The line's middle is 13 up, half of the 26 that the panel keeps
// free for it.
void footer_ui(const Area& area) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const float middle = area.bottom - 13;
    const gui::FontId icon = widgets::font_for(gui::Family::Icons, 14);
    const ImVec2 glyph = widgets::text_size(icon, ICON_LOCK);
    widgets::draw_text(draw, icon, ImVec2(area.left, middle - glyph.y / 2), theme_color(theme::Text3), ICON_LOCK);
    const gui::FontId font = widgets::font_for(gui::Family::Proportional, 12);
    const std::string_view text = tr("Nothing in the room is stored");
    const ImVec2 size = widgets::text_size(font, text);
    widgets::draw_text(draw, font, ImVec2(area.left + glyph.x + 6, middle - size.y / 2), theme_color(theme::Text3),
                       text);
}

// Runs the actions in the order they were queued, then empties the list so that none can run
// twice.
void apply_pending(RoomScreenState& state, gui::GuiContext& context, PendingMemberActions& pending) {
    for (const auto& [slot, action] : pending) apply_member_action(state, context, slot, action);
    pending.clear();
}

}  // namespace

// The code to show, or nothing. A host's own code comes first; a guest's is read from the link or
// text they joined with, and is absent when that does not parse as a code.
std::optional<std::string> side_panel_code(const RoomScreenState& state) {
    if (hosting(state)) {
        const CodeStatus status = room_code_status(state);
        switch (status.kind) {
        case CodeStatus::Kind::Ready: return code_in_halves(status.code);
        case CodeStatus::Kind::Preparing:
        // A code that is on its way or has failed shows nothing, without falling back to the
        // joined link.
        case CodeStatus::Kind::Failed: return std::nullopt;
        // With no code of its own, a hosted room goes on to the joined link below, as a guest
        // does.
        case CodeStatus::Kind::None: break;
        }
    }
    if (!state.joined_via) return std::nullopt;
    const std::optional<codes::ShortCode> code = codes::parse_code_text(*state.joined_via);
    if (!code) return std::nullopt;
    return code_in_halves(*code);
}

std::string people_count_text(std::size_t count) {
    // Only 1 takes the singular, so 0 reads "0 people".
    if (count == 1) return std::string(tr("1 person"));
    return tr_format("{count} people", {{"count", count}});
}

// An index past the end takes the first glyph; community_color treats its own index the same way.
const char* community_glyph(std::uint8_t index) { return COMMUNITY_GLYPHS[index < COMMUNITY_GLYPHS.size() ? index : 0]; }

theme::Rgba community_color(std::uint8_t index) {
    return opaque(COMMUNITY_COLORS[index < COMMUNITY_COLORS.size() ? index : 0]);
}

// 99 is shown as it is, and from 100 on the text stays "99+", so the pill never needs more than
// three characters.
std::string unread_pill_text(std::uint64_t count) { return count >= 100 ? "99+" : std::to_string(count); }

void toggle_room_privacy(RoomScreenState& state) {
    // Flipped before the toast is built, so the words describe the state just entered.
    state.private_room = !state.private_room;
    push_room_toast(state, widgets::ToastKind::Short,
                    std::string(state.private_room ? tr("Private room: your friends will ask you to let them in")
                                                   : tr("Open room: your friends can join with one click")));
}

// Fills state.invite_text from the first source that applies: the community channel's invite, then
// the hosted room's, then the link this device joined with. A guest without such a link leaves the
// text as it was.
void open_invite_dialog(RoomScreenState& state) {
    if (state.community && state.community_channel) {
        state.invite_text = state.community_channel->invite;
        return;
    }
    if (hosting(state)) {
        // Reads through state.call and its session unchecked, so it relies on hosting() being true
        // only while both exist.
        const auto hosted = state.call->session->hosted_room();
        const std::optional<std::string> text = hosted ? session::room_invite_text_if_open(*hosted) : std::nullopt;
        state.invite_text = text ? util::web_link_for_app_link(*text) : std::string();
        return;
    }
    if (state.joined_via) state.invite_text = util::web_link_for_app_link(*state.joined_via);
}

void member_rows_ui(RoomScreenState& state, gui::GuiContext& context, std::span<const std::uint16_t> slots,
                    PendingMemberActions& pending) {
    for (std::size_t i = 0; i < slots.size(); ++i) {
        // The gap goes between rows only, so none is left before the first or after the last.
        if (i > 0) space(2);
        const MemberAction action = member_row(state, context, slots[i]);
        if (action != MemberAction::None) pending.emplace_back(slots[i], action);
    }
}

void room_side_panel_ui(RoomScreenState& state, gui::GuiContext& context) {
    // With no item spacing, each space() call gives exactly its own height; otherwise ImGui would
    // add its gap after every item and the heights worked out below would not fit.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
    const Area area = content_area();
    const float width = area.right - area.left;
    PendingMemberActions pending;
    if (state.community_sidebar) {
        header_ui(state, area, true);
        space(12);
        if (invite_button_ui(state, width, 36)) open_invite_dialog(state);
        space(12);
        // Never below 1, because ImGui reads a child height of zero or less as a request to fill
        // the remaining space.
        const float rest = std::max(area.bottom - ImGui::GetCursorScreenPos().y, 1.f);
        ImGui::BeginChild("##canales", ImVec2(width, rest), false, ImGuiWindowFlags_NoBackground);
        community_channels_ui(state, context, pending);
        ImGui::EndChild();
    } else {
        footer_ui(area);
        // The list stops above the footer's 26 and a gap of 8: in an area that ends at 700, it
        // ends at 666.
        const float content_bottom = area.bottom - 26 - 8;
        header_ui(state, area, false);
        space(12);
        // Rooms of a community have no code or privacy chips here, but both gaps around them stay.
        if (!state.community) code_and_privacy_ui(state, area.left);
        space(12);
        if (invite_button_ui(state, width, 38)) open_invite_dialog(state);
        space(16);
        in_the_room_header_ui(state.members.size());
        space(4);
        const float rest = std::max(content_bottom - ImGui::GetCursorScreenPos().y, 1.f);
        ImGui::BeginChild("##gente", ImVec2(width, rest), false, ImGuiWindowFlags_NoBackground);
        std::vector<std::uint16_t> slots;
        slots.reserve(state.members.size());
        // The slots are copied out first, so the rows are drawn from a list of their own instead
        // of from the map.
        for (const auto& [slot, member] : state.members) slots.push_back(slot);
        member_rows_ui(state, context, slots, pending);
        ImGui::EndChild();
    }
    ImGui::PopStyleVar();
    // Comes after the rows, the child window and the style change have ended, so an action may
    // alter the members without disturbing a loop over them.
    apply_pending(state, context, pending);
}

void side_panel_frame_ui(RoomScreenState& state, gui::GuiContext& context) {
    const Area area = content_area();
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddRectFilled(ImVec2(area.left, area.top), ImVec2(area.right, area.bottom),
                        widgets::draw_color(theme_color(theme::Surface)), 18);
    // Drawn after the fill, so the outline lies on top of it.
    draw->AddRect(ImVec2(area.left, area.top), ImVec2(area.right, area.bottom),
                  widgets::draw_color(theme_color(theme::Line)), 18, 0, 1);
    ImGui::SetCursorScreenPos(ImVec2(area.left + 12, area.top + 16));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    // The content is set in by 12 at the sides and bottom and 16 at the top: a frame of 400 by 700
    // leaves 376 by 672. This window has no scrollbar, since the lists inside it have child
    // windows of their own.
    ImGui::BeginChild("##panel-lateral",
                      ImVec2(std::max(area.right - area.left - 24, 1.f), std::max(area.bottom - area.top - 28, 1.f)),
                      false, ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar);
    room_side_panel_ui(state, context);
    ImGui::EndChild();
    ImGui::PopStyleVar();
}

}  // namespace tolvenar::room_screen
