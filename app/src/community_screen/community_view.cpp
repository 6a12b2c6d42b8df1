// The wide community view: the left column with the header, Invite and the
// channel column; the right pane with the home, a channel page or the
// blocked notice.
#include "community_screen/communities_screen.h"

#include <algorithm>
#include <cmath>

#include <imgui_internal.h>

#include <sodium.h>

#include "channel_page/community_page.h"
#include "communities/live_community.h"
#include "communities/official_community.h"
#include "communities/store/community_state.h"
#include "communities/store/stored_keys.h"
#include "community_editor/editor_sections.h"
#include "community_screen/screen_parts.h"
#include "i18n/i18n.h"
#include "room_screen/side_panel.h"
#include "social/person_pieces.h"
#include "widgets/buttons.h"
#include "widgets/labels.h"
#include "widgets/row_into_view.h"
#include "widgets/test_marks.h"

namespace tolvenar::community_screen {

using theme::theme_color;
using widgets::draw_color;
using widgets::font_for;

namespace {

// Draws one open community in two parts, a left column with its channels and a right pane with
// what is open, and hands back a call request made by a click. community_view_ui resolves the
// community, its keys and its charter first and draws nothing if one of them is missing. The
// column and the home share the state's selected_channels, where no entry for a community means
// that its home is open. The column is drawn first and may change that entry, then an entry that
// no longer names a text channel is dropped, and only then is the right pane chosen. Widget and
// scroll area ids are hashed from a salt and the community's id, so two communities don't share
// their ImGui state. What is drawn is also written to a record that is reset at the start of each
// frame.
ImGuiID salted(std::string_view salt, const communities::CommunityId& id) {
    return ImHashData(id.data(), id.size(), ImHashStr(salt.data(), salt.size(), 0));
}

std::string presence_line(const communities::CommunityUiState& state, const communities::CommunityId& id) {
    // An unknown count is treated as 0, so both read "Nobody around right now". One person has a
    // text of its own because the other one is plural.
    const std::uint64_t around = social::community_people_around(state, id).value_or(0);
    if (around == 1) return std::string(tr("1 person around"));
    if (around > 1) return tr_format("{count} people around", {{"count", around}});
    return std::string(tr("Nobody around right now"));
}

// A 32-high row of the channel column; `selected` fills it.
widgets::Response column_row(ImGuiID row_id, const char* icon, std::string_view name, bool selected,
                             std::uint64_t unread, float width) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    // The row is painted at absolute screen positions; none of the drawing below moves the
    // layout's cursor.
    const ImVec2 min = ImGui::GetCursorScreenPos(), max(min.x + width, min.y + 32);
    // The hit test comes before the painting, because the hover fill depends on its answer.
    const widgets::Response row = widgets::interact(row_id, min, max, widgets::Sense::Click);
    if (selected) draw->AddRectFilled(min, max, draw_color(theme::Selected), 10);
    else if (row.hovered) draw->AddRectFilled(min, max, draw_color(theme::Surface2), 10);
    const float middle = min.y + 16;
    widgets::draw_text_centred(draw, font_for(gui::Family::Icons, 16), ImVec2(min.x + 18, middle),
                               theme_color(selected ? theme::Text : theme::Text3), icon);
    // Unread messages give the name the same weight and colour as the open channel, but not its
    // fill or its icon colour.
    const bool strong = selected || unread > 0;
    const gui::FontId font = font_for(strong ? gui::Family::Medium : gui::Family::Proportional, 13.5f);
    // The name starts 34 px in and leaves 34 px at the right for the pill, or 8 px without one. In
    // a row 230 wide that is 162 px with unread messages and 188 without. The floor of 1 keeps the
    // width positive in a very narrow column.
    widgets::draw_text(draw, font, ImVec2(min.x + 34, middle - 9), theme_color(strong ? theme::Text : theme::Text2),
                       widgets::elide_to_width(font, name, std::max(width - 34 - (unread > 0 ? 34.f : 8.f), 1.f)));
    if (unread > 0)
        widgets::paint_pill_label(draw, max.x - 6, middle, room_screen::unread_pill_text(unread),
                                  theme_color(theme::Accent), false);
    widgets::pointing_hand(row);
    // Reserves the row's 32 px in the layout and puts the cursor under it, whatever the calls
    // above did to the cursor.
    ImGui::SetCursorScreenPos(min);
    ImGui::Dummy(ImVec2(width, 32));
    return row;
}

// A section title with the Edit channels button when it is offered; true on its click.
bool section_header(std::string_view title, bool edit_button, float width) {
    const ImVec2 top = ImGui::GetCursorScreenPos();
    const gui::FontId font = font_for(gui::Family::Semibold, 11);
    const std::string upper = i18n::upper_case(title);
    // The title is centred on the header's middle, 12 px down in its 24 px.
    widgets::draw_text(ImGui::GetWindowDrawList(), font, ImVec2(top.x + 8, top.y + 12 - widgets::text_size(font, upper).y / 2),
                       theme_color(theme::Text3), upper);
    bool clicked = false;
    if (edit_button) {
        // The button is 24 px wide, so it ends exactly at the header's right edge.
        ImGui::SetCursorScreenPos(ImVec2(top.x + width - 24, top.y));
        clicked = widgets::styled_button("editar-canales", glyph::CREATE, tr("Edit channels"), 1, 24).clicked;
    }
    // The header takes 24 px with or without the button, so the rows under it don't move when the
    // permission changes.
    ImGui::SetCursorScreenPos(top);
    ImGui::Dummy(ImVec2(width, 24));
    return clicked;
}

void channel_column_ui(ScreenInputs& in, const communities::CommunityId& id, const community::Charter& charter,
                       bool is_owner, communities::ChannelCallAction& action, float width) {
    DrawnCommunityView& drawn = drawn_now().view;
    const auto open = in.state.selected_channels.find(id);
    // Read before the Home row can erase the entry. `open` must not be used after that, since
    // erasing invalidates it.
    const bool home = open == in.state.selected_channels.end();
    // Rows stand 2 px apart while this is pushed. The matching pop is at the function's end, so an
    // early return in between would leave ImGui's style stack unbalanced.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 2));
    const widgets::Response home_row = column_row(salted("inicio-comunidad", id), glyph::HOME, tr("Home"), home, 0, width);
    drawn.home_row = rect_of(home_row);
    widgets::mark_item("inicio-comunidad", home ? "selected" : "");
    // Erasing the entry is what opens the home; when the home already shows there is nothing to
    // erase and the click changes nothing.
    if (home_row.clicked) in.state.selected_channels.erase(id);

    const bool any_text = std::ranges::any_of(charter.channels, [](const community::Channel& c) { return c.is_text(); });
    const bool any_voice = std::ranges::any_of(charter.channels, [](const community::Channel& c) { return !c.is_text(); });
    const auto bits = in.state.own_permissions.find(id);
    // Bit 1 alone counts here, or ownership: bits of 5 give the button (5 & 1 = 1), bits of 4 do
    // not. A community without an entry counts as one without permissions.
    const bool may_edit = is_owner || (bits != in.state.own_permissions.end() && (bits->second & 1u) != 0);
    if (any_text) {
        space(8);
        if (section_header(tr("Text channels"), may_edit, width)) in.state.edit_request = id;
        for (const community::Channel& channel : charter.channels) {
            if (!channel.is_text()) continue;
            // Looked up again for each row because a click on Home or on an earlier row may have
            // changed the entry in this same frame. After a click on Home, for example, no text
            // row is filled any more.
            const auto now_open = in.state.selected_channels.find(id);
            const bool selected = now_open != in.state.selected_channels.end() && now_open->second == channel.id;
            // The channel's id is added to the community's salted id, so rows are told apart by
            // channel and two channels with the same name still react separately.
            const widgets::Response row = column_row(salted("chat", id) + channel.id, glyph::TEXT, channel.name, selected,
                                                     unread_of(in.state, id, channel.id), width);
            drawn.column_text_rows.emplace_back(channel.id, rect_of(row));
            widgets::mark_item("chat-" + std::to_string(channel.id), channel.name);
            // The right pane is drawn after the column, so the page opens in the same frame as the
            // click; the row's own fill follows in the next one.
            if (row.clicked) in.state.selected_channels[id] = channel.id;
        }
    }
    if (any_voice) {
        namespace rs = communities::channel_room_state;
        space(8);
        // The Edit channels button appears once, on the first section there is. Both headers would
        // give it the same id, so showing it on both would make two items clash.
        if (section_header(tr("Voice channels"), may_edit && !any_text, width)) in.state.edit_request = id;
        for (const community::Channel& channel : charter.channels) {
            if (channel.is_text()) continue;
            // The community and the channel must both match, since channel ids are small numbers
            // that can repeat in another community.
            const bool here = in.state.call_channel && in.state.call_channel->first == id &&
                              in.state.call_channel->second == channel.id;
            const auto found = in.state.channel_rooms.find({id, channel.id});
            // Stays null when the room is still unknown or when its state carries no names.
            const rs::LiveWithNames* named =
                found == in.state.channel_rooms.end() ? nullptr : std::get_if<rs::LiveWithNames>(&found->second.first);
            // A room without an entry is not known yet and does not count as live; a known one
            // counts unless its state is Nobody.
            const bool live = found != in.state.channel_rooms.end() &&
                              !std::holds_alternative<rs::Nobody>(found->second.first);
            const bool quiet = channel.kind == static_cast<std::uint8_t>(community::ChannelKind::Quiet);
            const widgets::Response row =
                column_row(salted("voz", id) + channel.id, quiet ? glyph::QUIET : glyph::VOICE, channel.name, here, 0, width);
            // Being in the call comes first, so the user's own channel offers the way back even
            // though it is live as well.
            widgets::hover_text(row, here   ? tr("You're here: click to go back to the call")
                                     : live ? tr("Join the call")
                                            : tr("Open the channel: whoever comes after you joins you"));
            widgets::mark_item("canal-" + std::to_string(channel.id), channel.name);
            // The row of the current call stays enabled while a join is being set up. The button's
            // text and rectangle stay empty, as the whole row is what gets clicked here.
            DrawnVoiceRow record{channel.id, "", "", here || in.may_join, here, rect_of(row), {}};
            if (named)
                for (const std::string& name : named->names) {
                    const ImVec2 min = ImGui::GetCursorScreenPos();
                    ImDrawList* draw = ImGui::GetWindowDrawList();
                    draw->AddCircleFilled(ImVec2(min.x + 36, min.y + 11), 3, draw_color(theme::Accent));
                    const gui::FontId font = font_for(gui::Family::Proportional, 12.5f);
                    widgets::draw_text(draw, font, ImVec2(min.x + 46, min.y + 3), theme_color(theme::Text2),
                                       widgets::elide_to_width(font, name, std::max(width - 50, 1.f)));
                    ImGui::Dummy(ImVec2(width, 22));
                    record.status += (record.status.empty() ? "" : ", ") + name;
                }
            // Stands in for the names when the channel is live and none are known. It is left out
            // in the user's own channel, whose status then stays empty.
            if (live && (!named || named->names.empty()) && !here) {
                const ImVec2 min = ImGui::GetCursorScreenPos();
                widgets::draw_text(ImGui::GetWindowDrawList(), font_for(gui::Family::Proportional, 12),
                                   ImVec2(min.x + 42, min.y), theme_color(theme::Accent), tr("Live now"));
                ImGui::Dummy(ImVec2(width, 16));
                record.status = std::string(tr("Live now"));
            }
            widgets::mark_area("columna-voz-" + std::to_string(channel.id), record.status, row.min, row.max);
            // Stored here because the status is complete only after the names have been walked
            // through.
            drawn_now().voice_rows.push_back(record);
            // A click in another channel while a join is being set up asks for nothing, though the
            // row still reacts to the pointer.
            if (row.clicked) {
                if (here) action = {communities::ChannelCallAction::BACK_TO_CALL, channel.id, id};
                else if (in.may_join) action = {communities::ChannelCallAction::JOIN, channel.id, id};
            }
        }
    }
    ImGui::PopStyleVar();
}

void home_ui(ScreenInputs& in, const communities::CommunityId& id, const community::Charter& charter, bool is_owner,
             communities::ChannelCallAction& action) {
    DrawnCommunityView& drawn = drawn_now().view;
    const float available = ImGui::GetContentRegionAvail().x;
    // Leaves 24 px at each side until the column reaches 760, after which the margins grow. The
    // column doesn't go below 1, and the margin's floor of 16 takes effect only in a pane too
    // narrow for the 48 px: 30 px would give (30 - 1) / 2 = 14.5.
    const float column = std::max(std::min(available - 48, 760.f), 1.f);
    const float margin = std::max((available - column) / 2, 16.f);
    drawn.home_column = column;
    drawn.home_margin = margin;
    const ImVec2 left(ImGui::GetCursorScreenPos().x + margin, ImGui::GetCursorScreenPos().y);
    ImGui::SetCursorScreenPos(left);
    // The group fixes the left edge at the margin, so items that start a new line return there and
    // not to the pane's edge.
    ImGui::BeginGroup();
    space(24);
    const CommunityLook look = community_look(in.state, &charter);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 top = ImGui::GetCursorScreenPos();
    widgets::paint_community_icon(draw, top, ImVec2(top.x + 72, top.y + 72), look.icon, false, false);
    // The icon is painted without taking up layout space, so the text is placed by hand, 16 px to
    // its right.
    ImGui::SetCursorScreenPos(ImVec2(top.x + 72 + 16, top.y + 6));
    ImGui::BeginGroup();
    // A verified community keeps 26 px free at the right of its name, room for the mark and the
    // gap of 6 before it. Without this a long name would push the mark out of the column.
    const float text_width = std::max(column - 72 - 16 - (communities::is_known_community(in.state, id) ? 26.f : 0.f), 1.f);
    wrapped_text(tr_format("Welcome to {name}", {{"name", charter.name}}), gui::Family::Heading, 26, theme::Text,
                 text_width);
    if (communities::is_known_community(in.state, id)) {
        ImGui::SameLine(0, 6);
        verified_mark_ui(18);
    }
    wrapped_text(community_role_label(in.state, id, is_owner), gui::Family::Proportional, 13, theme::Text2, text_width);
    ImGui::EndGroup();
    ImGui::SetCursorScreenPos(top);
    // The last item is the text group that has just ended, so its lower edge is known here. The
    // header is as high as the taller of the icon and the text: a name wrapped to 100 px gives
    // 100, a short one 72.
    ImGui::Dummy(ImVec2(column, std::max(72.f, ImGui::GetItemRectMax().y - top.y)));

    // A community with an empty board gets no box at all.
    if (!charter.board.empty()) {
        space(16);
        FramedBox board(column, 16, 14);
        const ImVec2 at = ImGui::GetCursorScreenPos();
        const gui::FontId icon = font_for(gui::Family::Icons, 14);
        widgets::draw_text(draw, icon, at, look.colour, glyph::BOARD);
        // Puts the title beside the painted icon, which did not move the cursor.
        ImGui::SetCursorScreenPos(ImVec2(at.x + widgets::text_size(icon, glyph::BOARD).x + 6, at.y));
        line_text(tr("Board"), gui::Family::Medium, 12, theme::Text3, board.inner_width());
        space(4);
        wrapped_text(charter.board, gui::Family::Proportional, 14, theme::Text, board.inner_width());
        board.end(theme_color(theme::Card), theme_color(theme::Line), 14);
    }
    if (std::ranges::any_of(charter.channels, [](const community::Channel& c) { return c.is_text(); })) {
        space(24);
        line_text(tr("Text channels"), gui::Family::Semibold, 15, theme::Text, column);
        space(8);
        const float row_left = ImGui::GetCursorScreenPos().x;
        // The buttons flow from left to right like words. Their places are worked out here and not
        // left to ImGui, since the number that fits depends on each button's width.
        ImVec2 cursor = ImGui::GetCursorScreenPos();
        float row_bottom = cursor.y;
        for (const community::Channel& channel : charter.channels) {
            if (!channel.is_text()) continue;
            widgets::TextButton button;
            const std::uint64_t unread = unread_of(in.state, id, channel.id);
            // The home shows the whole count; only the column caps it.
            button.text = unread > 0 ? channel.name + "  ·  " + std::to_string(unread) : channel.name;
            button.icon = std::string(glyph::TEXT);
            button.kind = 1;
            button.height = 34;
            // The width is measured before the button is drawn, so the text, the icon and the
            // height have to be set by now.
            const float w = widgets::text_button_width(button);
            // In a column of 252, a first button of 140 leaves the cursor at 148; a second one of
            // 120 would end at 268 and moves to a new row, 34 + 8 lower. The first test keeps a
            // button that is wider than the column from leaving an empty row above it.
            if (cursor.x > row_left && cursor.x + w > row_left + column) cursor = ImVec2(row_left, cursor.y + 34 + 8);
            ImGui::SetCursorScreenPos(cursor);
            // Two channels may have the same name and so the same button text; the channel's id
            // keeps their buttons apart.
            ImGui::PushID(channel.id);
            const widgets::Response pressed = widgets::text_button(button);
            ImGui::PopID();
            drawn.home_buttons.push_back(button.text);
            drawn.home_text_buttons.emplace_back(channel.id, rect_of(pressed));
            if (pressed.clicked) in.state.selected_channels[id] = channel.id;
            cursor.x += w + 8;
            row_bottom = cursor.y + 34;
        }
        ImGui::SetCursorScreenPos(ImVec2(row_left, ImGui::GetCursorScreenPos().y));
        // What follows starts at the left edge under the last row, wherever the last button ended.
        // The empty Dummy is an item at that spot, so the group's size takes it in.
        ImGui::SetCursorScreenPos(ImVec2(row_left, row_bottom));
        ImGui::Dummy(ImVec2(column, 0));
    }
    if (std::ranges::any_of(charter.channels, [](const community::Channel& c) { return !c.is_text(); })) {
        space(24);
        FramedBox card(column, 16, 16);
        const ImVec2 at = ImGui::GetCursorScreenPos();
        const gui::FontId icon = font_for(gui::Family::Icons, 16);
        widgets::draw_text(draw, icon, ImVec2(at.x, at.y + 6), theme_color(theme::Text2), glyph::VOICE);
        widgets::draw_text(draw, font_for(gui::Family::Semibold, 15),
                           ImVec2(at.x + widgets::text_size(icon, glyph::VOICE).x + 8, at.y + 5), theme_color(theme::Text),
                           tr("Voice channels"));
        // Reserves the height of the heading that was painted above, so the rows start under it.
        ImGui::Dummy(ImVec2(card.inner_width(), 28));
        space(4);
        communities::ChannelCallAction asked;
        for (const community::Channel& channel : charter.channels)
            if (!channel.is_text()) voice_channel_row_ui(asked, in.state, id, channel, in.may_join, card.inner_width());
        // Copied only when a row asked for something, so drawing the rows without a click leaves
        // the caller's action as it was.
        if (asked.kind != communities::ChannelCallAction::NONE) action = asked;
        card.end(theme_color(theme::Surface), theme_color(theme::Line), 18);
    }
    space(12);
    community_privacy_note_ui(charter.channels, column);
    // The owner is not offered a report of their own community.
    if (!is_owner) {
        space(8);
        widgets::TextButton report;
        report.text = std::string(tr("Report community"));
        report.icon = std::string(glyph::REPORT);
        report.kind = 2;
        report.height = 30;
        if (widgets::text_button(report).clicked) report_community(in.state, in.settings.communities, id, in.clock);
    }
    // Inside the group, so the gap counts in the scrolled height and the last item doesn't end
    // against the pane's lower edge.
    space(32);
    ImGui::EndGroup();
}

void channel_header_ui(const communities::CommunityUiState& state, const communities::CommunityId& id,
                       const community::Channel& channel, float x0, float y0, float x1) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    // The header is 52 px high, with its line at the bottom, and each piece is centred on 26. From
    // here `x` moves right by the width of each piece drawn.
    const float middle = y0 + 26;
    float x = x0 + 16;
    const gui::FontId icon = font_for(gui::Family::Icons, 18);
    widgets::draw_text(draw, icon, ImVec2(x, middle - widgets::text_size(icon, glyph::TEXT).y / 2),
                       theme_color(theme::Text3), glyph::TEXT);
    x += widgets::text_size(icon, glyph::TEXT).x + 6;
    const gui::FontId name_font = font_for(gui::Family::Semibold, 16);
    const ImVec2 name_size = widgets::text_size(name_font, channel.name);
    widgets::draw_text(draw, name_font, ImVec2(x, middle - name_size.y / 2), theme_color(theme::Text), channel.name);
    x += name_size.x + 6 + 4;
    // Any retention other than RETENTION_LIVE means that messages are kept, which changes the
    // pill's text, icon and colour together.
    const bool kept = channel.retention != community::RETENTION_LIVE;
    // The label is lowered because it stands in the middle of a phrase here.
    const std::string label = kept ? tr_format("Kept: {time}", {{"time", i18n::lower_case(community_editor::retention_label(channel.retention))}})
                                   : std::string(tr("Live only"));
    const theme::Rgba colour = theme_color(kept ? theme::Warning : theme::Text3);
    const gui::FontId pill_font = font_for(gui::Family::Proportional, 11.5f);
    // The 32 px are the 24 before the text, where the icon sits, and 8 after it.
    const float pill_width = widgets::text_size(pill_font, label).x + 32;
    const ImVec2 pill_min(x, middle - 11), pill_max(x + pill_width, middle + 11);
    draw->AddRectFilled(pill_min, pill_max, draw_color(theme::Surface2), 11);
    widgets::draw_text_centred(draw, font_for(gui::Family::Icons, 12), ImVec2(x + 14, middle), colour,
                               kept ? glyph::KEPT : glyph::LIVE_ONLY);
    widgets::draw_text(draw, pill_font, ImVec2(x + 24, middle - widgets::text_size(pill_font, label).y / 2), colour, label);
    // The pill is painted, not a widget, so it needs a hit area of its own for the hover text.
    const widgets::Response pill = widgets::interact(ImGui::GetID("retencion"), pill_min, pill_max, widgets::Sense::Hover);
    widgets::hover_text(pill, community_editor::retention_note(channel.retention));
    // The count is left out when there is no room for the community, because an unknown number of
    // people must not read as 0.
    if (const auto record = state.rooms.find(id); record != state.rooms.end() && record->second.room) {
        const std::string count = std::to_string(record->second.room->members.size());
        const gui::FontId count_font = font_for(gui::Family::Medium, 13);
        const ImVec2 count_size = widgets::text_size(count_font, count);
        // Laid out from the right: the count ends 16 px from the edge and the icon stands before
        // it, so more digits push the icon to the left.
        const float count_x = x1 - 16 - count_size.x;
        widgets::draw_text(draw, count_font, ImVec2(count_x, middle - count_size.y / 2), theme_color(theme::Text2), count);
        const gui::FontId people = font_for(gui::Family::Icons, 15);
        const float icon_x = count_x - 6 - widgets::text_size(people, glyph::PEOPLE).x;
        widgets::draw_text(draw, people, ImVec2(icon_x, middle - widgets::text_size(people, glyph::PEOPLE).y / 2),
                           theme_color(theme::Text2), glyph::PEOPLE);
        // One hover area covers the icon and the number, so the text shows over both and over the
        // gap between them.
        const widgets::Response hover = widgets::interact(ImGui::GetID("presentes-canal"), ImVec2(icon_x, middle - 10),
                                                          ImVec2(x1 - 16, middle + 10), widgets::Sense::Hover);
        widgets::hover_text(hover, tr("People in the community right now"));
    }
    draw->AddLine(ImVec2(x0, y0 + 52), ImVec2(x1, y0 + 52), draw_color(theme::Line), 1);
}

}  // namespace

// The outcome carries a call request at most; `save` is not set here. Opening a channel, editing
// and the like go through the state in place of the outcome.
ScreenOutcome community_view_ui(ScreenInputs& in, float x0, float y0, float x1, float y1) {
    ScreenOutcome out;
    DrawnCommunities& record = drawn_now();
    // Cleared before the early returns, so a frame that finds no community to draw leaves an empty
    // record and not the one of the frame before.
    record.screen.reset();
    record.voice_rows.clear();
    record.menu.clear();
    record.view = {};
    const std::optional<communities::CommunityId> open =
        communities::open_live_community_id(in.state, in.settings.communities, in.clock);
    if (!open) return out;
    const communities::CommunityId id = *open;
    const settings_store::SavedCommunity* found = communities::find_saved_community(in.settings.communities, id);
    if (!found) return out;
    // A copy, so the entry stays as it is for the rest of the frame even if the list of saved
    // communities changes while the frame is drawn.
    const settings_store::SavedCommunity saved = *found;
    const std::optional<community::CommunityKeys> keys = communities::parse_community_keys_hex(saved.keys.view());
    const std::optional<community::SignedCharter> derived = communities::community_state_cached(saved, in.clock);
    // Without readable keys or a charter there is nothing to draw, and shown_community is then not
    // updated either.
    if (!keys || !derived) return out;
    // Refers into `derived`, which has to outlive every use of the charter below.
    const community::Charter& charter = derived->charter;
    const std::optional<crypto::Ed25519KeyPair> owner = communities::saved_community_owner_key(saved);
    // The community's id is the owner's public key, so a stored owner key counts only if its
    // public half equals the id; crypto_verify_32 returns 0 on a match. A key that belongs to
    // another community gives no ownership.
    const bool is_owner = owner && crypto_verify_32(owner->public_key().data(), id.data()) == 0;
    // An owner is not treated as removed even when listed. For others, the list is searched for
    // the key derived from the identity's seed and this community's id, since a member has a
    // different key in each community.
    const bool removed = !is_owner && community::marks_contain_member(
                                          charter.removed, community::community_identity_key(in.identity.seed(), id).public_key());
    const bool verified = communities::is_known_community(in.state, id);
    // Stamped with the frame's number, which tells a reader of the state how recent the sight of
    // this community is.
    in.state.shown_community = std::pair{id, gui::frames_drawn()};

    DrawnCommunityView& drawn = record.view;
    drawn.drawn = true;
    // The column takes 40 percent of the width up to 250 px, a limit reached at 625: an area of
    // 500 gives 200, one of 1000 gives 250.
    const float split = x0 + std::min(0.4f * (x1 - x0), 250.f);
    drawn.split = split - x0;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddLine(ImVec2(split, y0), ImVec2(split, y1), draw_color(theme::Line), 1);

    // Left column.
    const float cx0 = x0 + 10, cy0 = y0 + 12, cx1 = split - 10, cy1 = y1 - 12;
    const float column = std::max(cx1 - cx0, 1.f);
    const CommunityLook look = community_look(in.state, &charter);
    widgets::paint_community_icon(draw, ImVec2(cx0, cy0), ImVec2(cx0 + 42, cy0 + 42), look.icon, false, false);
    const gui::FontId name_font = font_for(gui::Family::Semibold, 15);
    // The name may use the space between the icon and the More button, less 18 px for the verified
    // mark: with a split of 250 that is 206 - 62 = 144, or 126 with the mark.
    const std::string name =
        widgets::elide_to_width(name_font, charter.name, std::max((cx1 - 34) - (cx0 + 52) - (verified ? 18.f : 0.f), 1.f));
    widgets::draw_text(draw, name_font, ImVec2(cx0 + 52, cy0 + 2), theme_color(theme::Text), name);
    // Measures the shortened name, not the full one, so the mark stands right after the text that
    // is visible.
    const ImVec2 name_size = widgets::text_size(name_font, name);
    if (verified) {
        ImGui::SetCursorScreenPos(ImVec2(cx0 + 52 + name_size.x + 4, cy0 + 2 + (name_size.y - 13) / 2));
        verified_mark_ui(13);
    }
    const float line_y = cy0 + 2 + name_size.y + 2;
    // The presence line starts under the name, and moves right by the star's width and 4 px for
    // the founder.
    float text_x = cx0 + 52;
    if (is_owner) {
        const gui::FontId star = font_for(gui::Family::Icons, 12);
        widgets::draw_text(draw, star, ImVec2(text_x, line_y + 7.5f - widgets::text_size(star, glyph::FOUNDER).y / 2),
                           theme_color(theme::Warning), glyph::FOUNDER);
        text_x += widgets::text_size(star, glyph::FOUNDER).x + 4;
    }
    drawn.presence_line = presence_line(in.state, id);
    const gui::FontId small = font_for(gui::Family::Proportional, 12);
    widgets::draw_text(draw, small, ImVec2(text_x, line_y), theme_color(theme::Text3),
                       widgets::elide_to_width(small, drawn.presence_line, std::max(cx1 - 34 - text_x, 1.f)));
    ImGui::SetCursorScreenPos(ImVec2(cx1 - 30, cy0 + 6));
    const widgets::Response more = widgets::styled_button("mas-comunidad-vista", glyph::MORE, tr("More"), 1, 30);
    widgets::mark_item("mas-comunidad", charter.name);
    drawn.more = rect_of(more);
    // Called in each frame and not just after a click, because an open menu has to be drawn anew
    // each time.
    community_menu_ui(in.state, more, id, is_owner, *keys);

    float y = cy0 + 42 + 8;
    // A removed member has nobody to invite.
    if (!removed) {
        ImGui::SetCursorScreenPos(ImVec2(cx0, y));
        widgets::TextButton invite;
        invite.text = std::string(tr("Invite"));
        invite.icon = std::string(glyph::INVITE);
        invite.kind = 1;
        invite.height = 32;
        invite.min_width = column;
        const widgets::Response invited = widgets::text_button(invite);
        widgets::mark_button("invitar-vista", invite, invited);
        drawn.invite = rect_of(invited);
        if (invited.clicked) copy_community_invite(in.state, *keys);
        // `y` moves on only when the button was drawn, so without it the channel list starts 40 px
        // higher and gains that height.
        y += 32 + 8;
    }
    ImGui::SetCursorScreenPos(ImVec2(cx0, y));
    // The community's id is part of the child's id, so each community keeps its own scroll
    // position in the channel list.
    ImGui::BeginChild(salted("canales", id), ImVec2(column, std::max(cy1 - y, 32.f)), false,
                      ImGuiWindowFlags_NoBackground);
    // The width is taken inside the child, where a scrollbar may have narrowed it.
    channel_column_ui(in, id, charter, is_owner, out.action, std::max(ImGui::GetContentRegionAvail().x, 1.f));
    ImGui::EndChild();

    // A text channel that is gone or has become a voice channel shows the home again.
    if (const auto open_channel = in.state.selected_channels.find(id); open_channel != in.state.selected_channels.end()) {
        const community::Channel* channel = charter.channel(open_channel->second);
        if (!channel || !channel->is_text()) in.state.selected_channels.erase(open_channel);
    }

    // Right pane.
    const float px0 = split, py0 = y0, px1 = x1, py1 = y1;
    // Found again, because the erase above would have invalidated the earlier iterator.
    const auto open_channel = in.state.selected_channels.find(id);
    // The block comes before the open channel, so neither a page nor the home is drawn. The
    // selection is kept and applies again once the block is lifted.
    if (in.state.blocked_communities.contains(id)) {
        drawn.blocked = true;
        ImGui::SetCursorScreenPos(ImVec2(px0 + 24, py0 + 24));
        blocked_community_notice_ui(std::max(px1 - px0 - 48, 1.f));
    } else if (open_channel != in.state.selected_channels.end()) {
        const community::Channel channel = *charter.channel(open_channel->second);
        channel_header_ui(in.state, id, channel, px0, py0, px1);
        // The page starts 9 px under the header's line at 52, with 16 px free at each side.
        ImGui::SetCursorScreenPos(ImVec2(px0 + 16, py0 + 61));
        // The channel's id is added, so each page has a scroll position of its own.
        ImGui::BeginChild(salted("pagina-canal", id) + channel.id,
                          ImVec2(std::max(px1 - px0 - 32, 1.f), std::max(py1 - 8 - (py0 + 61), 1.f)), false,
                          ImGuiWindowFlags_NoBackground);
        drawn.page_channel = channel.id;
        widgets::mark_item("pagina-canal", channel.name);
        channel_page::community_page_ui(in.state, in.frame, in.settings.name, id, *derived, channel, is_owner);
        ImGui::EndChild();
    } else {
        // The home fills the whole pane without an inset, as home_ui works out its own margins
        // from the width it finds.
        ImGui::SetCursorScreenPos(ImVec2(px0, py0));
        // Its own salt: the column's Home row already goes by ("inicio-comunidad", id).
        ImGui::BeginChild(salted("inicio-comunidad-area", id), ImVec2(std::max(px1 - px0, 1.f), std::max(py1 - py0, 1.f)),
                          false, ImGuiWindowFlags_NoBackground);
        widgets::scroll_row_into_view();
        // Inside the child, the window's position and size are those of the home's area, not of
        // the surrounding window.
        const ImVec2 area_min = ImGui::GetWindowPos();
        drawn.home_area = {area_min.x, area_min.y, area_min.x + ImGui::GetWindowWidth(), area_min.y + ImGui::GetWindowHeight()};
        communities::ChannelCallAction asked;
        home_ui(in, id, charter, is_owner, asked);
        // The column's request of this frame wins.
        if (out.action.kind == communities::ChannelCallAction::NONE) out.action = asked;
        ImGui::EndChild();
    }
    return out;
}

}  // namespace tolvenar::community_screen
