/*
 * Draws the communities screen for one frame: heading, note and invite card, the rail of icon
 * tiles, then the panels of the selected community. The selection lives in the shared UI state; it
 * is settled against the rail's list before anything shows it, and a tile clicked in the rail
 * already decides the panels below in the same frame. Clicks mostly leave requests in that state,
 * such as a dialog to open or a channel page, while a need to save and a voice channel action go
 * back in the outcome. Along the way the helpers note what they drew in the shared record, which
 * the entry function must set up before calling them.
 */
#include "community_screen/communities_screen.h"

#include <algorithm>
#include <cmath>

#include <imgui_internal.h>

#include <sodium.h>

#include "communities/editor/community_editing.h"
#include "communities/official_community.h"
#include "communities/store/community_state.h"
#include "communities/store/stored_keys.h"
#include "community_editor/editor_sections.h"
#include "community_screen/prompt_cards.h"
#include "community_screen/screen_parts.h"
#include "i18n/i18n.h"
#include "room_screen/side_panel.h"
#include "widgets/buttons.h"
#include "widgets/labels.h"
#include "widgets/test_marks.h"

namespace tolvenar::community_screen {

using theme::theme_color;
using widgets::draw_color;
using widgets::font_for;
namespace slot = communities::community_dialog;

namespace {

// The square leaves 11 on either side of the tile and spans 1 to 55 below its top. The label
// starts at 62, which leaves 22 for it.
constexpr float TILE_WIDTH = 76, TILE_HEIGHT = 84, TILE_SQUARE = 54;

// The size is also written to the screen record, so that record must already exist when this runs.
void heading_ui(bool narrow, float width) {
    const float size = narrow ? 24.f : 30.f;
    drawn_now().screen->heading_size = size;
    line_text(tr("Communities"), gui::Family::Heading, size, theme::Text, width);
    space(4);
    wrapped_text(tr("Groups with chats and voice channels. No servers: they live on their members' PCs."),
                 gui::Family::Proportional, 14, theme::Text2, width);
    space(16);
}

// The icon square of a tile: centred, 28 below the top.
ImVec2 tile_square_min(ImVec2 tile) { return ImVec2(tile.x + (TILE_WIDTH - TILE_SQUARE) / 2, tile.y + 28 - TILE_SQUARE / 2); }

// Kept to one line and cut to 72 wide, 4 less than the tile, so that long names do not touch the
// next tile's label.
void tile_label(ImDrawList* draw, ImVec2 tile, std::string_view text, theme::Slot colour) {
    const gui::FontId font = font_for(gui::Family::Medium, 12);
    const std::string shown = widgets::elide_to_width(font, text, TILE_WIDTH - 4);
    const ImVec2 size = widgets::text_size(font, shown);
    widgets::draw_text(draw, font, ImVec2(tile.x + (TILE_WIDTH - size.x) / 2, tile.y + 28 + TILE_SQUARE / 2 + 7),
                       theme_color(colour), shown);
}

// Moves to the next line of the rail when the tile does not fit.
ImVec2 next_tile(float left, float width, ImVec2& cursor) {
    // The first test keeps a tile at the start of a line from wrapping, so a rail narrower than
    // one tile still places it instead of leaving an empty line. In a width of 250 tiles start at
    // 0, 84 and 168; the fourth would end at 328 and moves down by 92.
    if (cursor.x > left && cursor.x + TILE_WIDTH > left + width) cursor = ImVec2(left, cursor.y + TILE_HEIGHT + 8);
    // The cursor moves on sideways only, so its height stays that of the last placed tile; rail_ui
    // measures the whole rail by it.
    const ImVec2 at = cursor;
    cursor.x += TILE_WIDTH + 8;
    return at;
}

// The whole tile takes the click, not just its square. Interaction comes before the drawing
// because the fill depends on the hover. The id is hashed by its two ends, as a string_view need
// not end in a zero.
widgets::Response action_tile(std::string_view id, const char* icon, std::string_view label, ImVec2 at) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const widgets::Response tile = widgets::interact(ImGui::GetID(id.data(), id.data() + id.size()), at,
                                                     ImVec2(at.x + TILE_WIDTH, at.y + TILE_HEIGHT), widgets::Sense::Click);
    const ImVec2 min = tile_square_min(at), max(min.x + TILE_SQUARE, min.y + TILE_SQUARE);
    draw->AddRectFilled(min, max, draw_color(tile.hovered ? theme::Surface3 : theme::Surface2), 16);
    draw->AddRect(min, max, draw_color(theme::LineStrong), 16, 0, 1);
    widgets::draw_text_centred(draw, font_for(gui::Family::Icons, 22), ImVec2((min.x + max.x) / 2, (min.y + max.y) / 2),
                               theme_color(theme::Text2), icon);
    tile_label(draw, at, label, theme::Text3);
    widgets::pointing_hand(tile);
    return tile;
}

// The rail's tiles, in the stored order rail_list gives.
void rail_ui(ScreenInputs& in, float width) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 top = ImGui::GetCursorScreenPos();
    ImVec2 cursor = top;
    DrawnCommunityScreen& drawn = *drawn_now().screen;
    for (std::size_t entry = 0; entry < in.settings.communities.size(); ++entry) {
        const communities::SavedCommunityRead read(in.state, in.settings.communities[entry], entry, in.clock);
        const community::SignedCharter* derived = read.derived();
        // The same test as in rail_list. The two must agree, or the selection could settle on a
        // community with no tile. An entry with no derived charter yet passes and gets the look
        // community_look gives for none.
        if (!read.id() || (derived && derived->charter.dissolved)) continue;
        const communities::CommunityId& id = *read.id();
        const ImVec2 at = next_tile(top.x, width, cursor);
        const CommunityLook look = community_look(in.state, derived ? &derived->charter : nullptr);
        // The widget id comes from the community's id and not from its place in the list, so
        // adding or removing an entry does not hand one tile's hover or press to another.
        const ImGuiID tile_id = ImHashData(id.data(), id.size(), ImGui::GetID("comunidad"));
        const widgets::Response tile =
            widgets::interact(tile_id, at, ImVec2(at.x + TILE_WIDTH, at.y + TILE_HEIGHT), widgets::Sense::Click);
        const bool selected = in.state.selected == id;
        const ImVec2 min = tile_square_min(at), max(min.x + TILE_SQUARE, min.y + TILE_SQUARE);
        // The ring stands 3 outside the square, so its corner radius is 16 + 3 = 19 to run
        // parallel with it.
        if (selected)
            draw->AddRect(ImVec2(min.x - 3, min.y - 3), ImVec2(max.x + 3, max.y + 3), draw_color(look.colour), 19, 0, 2);
        widgets::paint_community_icon(draw, min, max, look.icon, selected, tile.hovered);
        tile_label(draw, at, look.name, selected ? theme::Text : theme::Text2);
        widgets::pointing_hand(tile);
        widgets::hover_text(tile, look.name);
        // This tile was painted with the old selection, so its ring appears in the next frame,
        // while the panels below follow the click at once.
        if (tile.clicked) in.state.selected = id;
        drawn.tiles.emplace_back(id, rect_of(tile));
        // Named by the id's first bytes: a mark's name holds no spaces.
        widgets::mark_area("tesela-" + communities::to_hex_lower(std::span(id).first(4)), selected ? "selected" : "",
                           tile.min, tile.max);
    }
    // The two action tiles go on from the same cursor, so they wrap along with the communities.
    // With an empty rail they are the only tiles.
    const widgets::Response create = action_tile("crear-comunidad", glyph::CREATE, tr("Create"), next_tile(top.x, width, cursor));
    if (create.clicked) in.state.dialog = slot::Create{};
    drawn.create = rect_of(create);
    const widgets::Response join =
        action_tile("unirse-comunidad", glyph::JOIN_WITH_INVITE, tr("Join one"), next_tile(top.x, width, cursor));
    if (join.clicked) in.state.dialog = slot::Join{};
    drawn.join_one = rect_of(join);
    // The tiles were placed at absolute positions, so the layout is given their area here: 84 high
    // for one line, 176 for two. Without it the next panel would not start below them.
    ImGui::SetCursorScreenPos(top);
    ImGui::Dummy(ImVec2(width, cursor.y + TILE_HEIGHT - top.y));
}

void empty_state_ui(ScreenInputs& in, float width) {
    FramedBox box(width, PANEL_MARGIN, PANEL_MARGIN);
    const float inner = box.inner_width();
    space(12);
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + inner);
    ImGui::BeginGroup();
    // An item of no height that gives the group the full inner width, however short the texts are.
    ImGui::Dummy(ImVec2(inner, 0));
    widgets::empty_state_block(glyph::COMMUNITY, tr("You're not in any community yet"),
                               tr("Create one for your group of friends, or join one with its invite."));
    ImGui::EndGroup();
    ImGui::PopTextWrapPos();
    space(16);
    const float w = std::min(inner, 300.f);
    // Centres the pair of buttons: an inner width of 500 gives w = 300 and an inset of 100. The
    // inset is rounded to steps of 1/32.
    const float start = ImGui::GetCursorScreenPos().x + std::round(std::max((inner - w) / 2, 0.f) * 32) / 32;
    const float y = ImGui::GetCursorScreenPos().y;
    widgets::TextButton create;
    create.text = std::string(tr("Create"));
    create.icon = std::string(glyph::CREATE);
    create.kind = 0;
    create.height = 40;
    // Half of what is left after the gap: 146 each when w is 300.
    create.min_width = (w - 8) / 2;
    ImGui::SetCursorScreenPos(ImVec2(start, y));
    const widgets::Response created = widgets::text_button(create);
    widgets::mark_button("vacio-crear", create, created);
    if (created.clicked) in.state.dialog = slot::Create{};
    widgets::TextButton join;
    join.text = std::string(tr("Join one"));
    join.icon = std::string(glyph::JOIN_WITH_INVITE);
    join.kind = 1;
    join.height = 40;
    join.min_width = (w - 8) / 2;
    // Placed from the first button's real right edge, since min_width is only a minimum and a long
    // translation can make that button wider.
    ImGui::SetCursorScreenPos(ImVec2(created.max.x + 8, y));
    const widgets::Response joined = widgets::text_button(join);
    widgets::mark_button("vacio-unirse", join, joined);
    if (joined.clicked) in.state.dialog = slot::Join{};
    // Goes back to the left edge and below the 40 high row, because the buttons were placed by
    // hand.
    ImGui::SetCursorScreenPos(ImVec2(start, y + 40));
    space(12);
    end_panel_card(box);
}

// The detail panel: icon, name, role line, More and Invite, the board.
void detail_panel_ui(ScreenInputs& in, const communities::CommunityId& id, bool is_owner,
                     const community::Charter* charter, const CommunityLook& look, bool verified, bool removed,
                     const community::CommunityKeys& keys, float width) {
    DrawnCommunityScreen& drawn = *drawn_now().screen;
    // Measured on the panel's inner width, not the screen's. Below the limit the buttons get a row
    // of their own and the title no longer leaves room for them.
    const bool narrow = width < 442;
    drawn.panel_narrow = narrow;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 top = ImGui::GetCursorScreenPos();
    widgets::paint_community_icon(draw, top, ImVec2(top.x + 60, top.y + 60), look.icon, false, false);
    const float title_x = top.x + 72;
    const float title_width = narrow ? std::max(width, 60.f) : std::max(width - 158, 60.f);
    const gui::FontId name_font = font_for(gui::Family::Semibold, 20);
    // The verified mark takes 22: a gap of 6 and its width of 16. With a width of 500 the title
    // has 342, so a verified name gets 320. In a narrow panel of 300 the right edge is the tighter
    // limit and leaves 228. The floor of 1 keeps the width positive.
    const float name_room = std::max(std::min(title_width, top.x + width - title_x) - (verified ? 22.f : 0.f), 1.f);
    const std::string name = widgets::elide_to_width(name_font, look.name, name_room);
    widgets::draw_text(draw, name_font, ImVec2(title_x, top.y + 4), theme_color(theme::Text), name);
    const ImVec2 name_size = widgets::text_size(name_font, name);
    if (verified) {
        // Follows the name as it was cut, and is centred on the name's height.
        ImGui::SetCursorScreenPos(ImVec2(title_x + name_size.x + 6, top.y + 4 + (name_size.y - 16) / 2));
        verified_mark_ui(16);
    }
    const std::string role = community_role_line(in.state, id, charter, is_owner);
    drawn.role_line = role;
    // The founder glyph pushes the role text to the right; the text's room is then counted from
    // role_x, so both share the same right limit.
    float role_x = title_x;
    const float role_y = top.y + 4 + name_size.y + 3;
    if (is_owner) {
        const gui::FontId icon = font_for(gui::Family::Icons, 13);
        widgets::draw_text(draw, icon, ImVec2(role_x, role_y + 1), theme_color(theme::Warning), glyph::FOUNDER);
        role_x += widgets::text_size(icon, glyph::FOUNDER).x + 4;
    }
    const gui::FontId role_font = font_for(gui::Family::Proportional, 13);
    widgets::draw_text(draw, role_font, ImVec2(role_x, role_y), theme_color(theme::Text2),
                       widgets::elide_to_width(role_font, role, std::max(title_x + title_width - role_x, 1.f)));
    widgets::mark_item("linea-rol", role);

    // The buttons, from the right edge leftwards: beside the title, or on a row of their own.
    const float buttons_y = narrow ? top.y + 60 + 8 : top.y + 13;
    // The next button's right edge; it moves left by each button's width and the gap. Beside the
    // title the offset of 13 centres a 34 high button on the 60 high icon.
    float right = top.x + width;
    ImGui::SetCursorScreenPos(ImVec2(right - 34, buttons_y));
    const widgets::Response more = widgets::styled_button("mas-comunidad", glyph::MORE, tr("More"), 1, 34);
    widgets::mark_item("mas-comunidad", look.name);
    drawn.more = rect_of(more);
    right -= 34 + 8;
    // A removed member gets no Invite, but keeps More and its menu.
    if (!removed) {
        widgets::TextButton invite;
        invite.text = std::string(tr("Invite"));
        invite.icon = std::string(glyph::INVITE);
        invite.kind = 1;
        invite.height = 34;
        // The width depends on the translated text, so it is measured first to set the left edge.
        ImGui::SetCursorScreenPos(ImVec2(right - widgets::text_button_width(invite), buttons_y));
        const widgets::Response invited = widgets::text_button(invite);
        widgets::mark_button("invitar-comunidad", invite, invited);
        drawn.invite_button = true;
        drawn.invite = rect_of(invited);
        if (invited.clicked) copy_community_invite(in.state, keys);
    }
    // Comes after More, whose response it takes.
    community_menu_ui(in.state, more, id, is_owner, keys);
    // Text and buttons above were placed by hand, so the header's area is claimed at once: 60
    // high, or 102 with the buttons on their own row.
    ImGui::SetCursorScreenPos(top);
    ImGui::Dummy(ImVec2(width, narrow ? 60 + 8 + 34 : 60));

    // No charter yet and an empty board are treated alike: no box at all.
    if (charter && !charter->board.empty()) {
        space(12);
        FramedBox board(width, 12, 10);
        const ImVec2 at = ImGui::GetCursorScreenPos();
        const gui::FontId icon = font_for(gui::Family::Icons, 14);
        widgets::draw_text(draw, icon, at, look.colour, glyph::BOARD);
        // Painting on the draw list does not move the cursor, so the caption is moved past the
        // glyph by hand.
        ImGui::SetCursorScreenPos(ImVec2(at.x + widgets::text_size(icon, glyph::BOARD).x + 6, at.y));
        line_text(tr("Board"), gui::Family::Medium, 12, theme::Text3, board.inner_width());
        space(2);
        wrapped_text(charter->board, gui::Family::Proportional, 14, theme::Text, board.inner_width());
        board.end(theme_color(theme::Surface2), std::nullopt, 10);
    }
}

void channels_panel_ui(ScreenInputs& in, const communities::CommunityId& id,
                       const settings_store::SavedCommunity& saved, const community::Charter& charter, bool is_owner,
                       communities::ChannelCallAction& action, float width) {
    DrawnCommunityScreen& drawn = *drawn_now().screen;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 top = ImGui::GetCursorScreenPos();
    const gui::FontId icon17 = font_for(gui::Family::Icons, 17);
    widgets::draw_text(draw, icon17, ImVec2(top.x, top.y + 6), theme_color(theme::Text2), glyph::VOICE);
    const float title_x = top.x + widgets::text_size(icon17, glyph::VOICE).x + 8;
    widgets::draw_text(draw, font_for(gui::Family::Semibold, 15), ImVec2(title_x, top.y + 6),
                       theme_color(theme::Text), tr("Channels"));
    // Edit is offered to the owner alone; the permission bits do not bring it up for others.
    if (is_owner) {
        widgets::TextButton edit;
        edit.text = std::string(tr("Edit"));
        edit.icon = std::string(glyph::EDIT);
        edit.kind = 2;
        edit.height = 30;
        ImGui::SetCursorScreenPos(ImVec2(top.x + width - widgets::text_button_width(edit), top.y));
        if (widgets::text_button(edit).clicked) {
            const auto bits = in.state.own_permissions.find(id);
            // An id with no known permissions opens the editor with 0 bits. The draft is built
            // from the saved entry and charter at the moment of the click and then lives in the
            // dialog slot.
            in.state.dialog = slot::Editor{communities::open_community_editor(
                id, saved, charter, bits == in.state.own_permissions.end() ? 0 : bits->second,
                community::unix_time_ms(in.clock))};
        }
    }
    // Claims the title line, which was painted at absolute positions; 30 is also the Edit button's
    // height.
    ImGui::SetCursorScreenPos(top);
    ImGui::Dummy(ImVec2(width, 30));
    space(4);
    // Two passes over the same list: text channels first, then the voice ones after the loop, each
    // group in the charter's order.
    for (const community::Channel& channel : charter.channels) {
        if (!channel.is_text()) continue;
        const ImVec2 min = ImGui::GetCursorScreenPos(), max(min.x + width, min.y + 52);
        // Mixes the community's id with the channel's, as channel ids alone could repeat between
        // communities.
        const ImGuiID row_id = ImHashData(id.data(), id.size(), ImGui::GetID("canal-texto") + channel.id);
        const widgets::Response row = widgets::interact(row_id, min, max, widgets::Sense::Click);
        if (row.hovered) draw->AddRectFilled(min, max, draw_color(theme::Surface2), 10);
        widgets::pointing_hand(row);
        const float middle = min.y + 26;
        draw->AddCircleFilled(ImVec2(min.x + 24, middle), 18, draw_color(theme::Surface2));
        widgets::draw_text_centred(draw, icon17, ImVec2(min.x + 24, middle), theme_color(theme::Text2), glyph::TEXT);
        const std::uint64_t unread = unread_of(in.state, id, channel.id);
        const gui::FontId name_font = font_for(unread > 0 ? gui::Family::Semibold : gui::Family::Medium, 14);
        // The text starts at 54, past the circle, and leaves 48 on the right for the pill or the
        // chevron: a row of 400 gives it 298.
        widgets::draw_text(draw, name_font, ImVec2(min.x + 54, min.y + 8), theme_color(theme::Text),
                           widgets::elide_to_width(name_font, channel.name, std::max(width - 102, 1.f)));
        const gui::FontId small = font_for(gui::Family::Proportional, 12);
        widgets::draw_text(draw, small, ImVec2(min.x + 54, min.y + 28), theme_color(theme::Text3),
                           widgets::elide_to_width(small,
                                                   std::string(tr("Chat")) + " · " +
                                                       community_editor::retention_label(channel.retention),
                                                   std::max(width - 102, 1.f)));
        // The unread pill takes the chevron's place; a row never shows both.
        if (unread > 0) {
            const std::string pill = room_screen::unread_pill_text(unread);
            widgets::paint_pill_label(draw, max.x - 10, middle, pill, theme_color(theme::Accent), false);
            drawn.pills.push_back(pill);
        } else {
            widgets::draw_text_centred(draw, font_for(gui::Family::Icons, 15), ImVec2(max.x - 18, middle),
                                       theme_color(theme::Text3), glyph::CHEVRON);
        }
        ImGui::SetCursorScreenPos(min);
        ImGui::Dummy(ImVec2(width, 52));
        drawn.text_rows.emplace_back(channel.id, rect_of(row));
        widgets::mark_item("chat-" + std::to_string(channel.id), channel.name);
        // Opens the page and also remembers the channel as this community's last chosen one, under
        // its id.
        if (row.clicked) {
            in.state.open_channel_page = communities::ChannelRef{id, channel.id};
            in.state.selected_channels[id] = channel.id;
        }
    }
    // A voice row can write the call action, which travels back to the caller in the outcome.
    for (const community::Channel& channel : charter.channels)
        if (!channel.is_text()) voice_channel_row_ui(action, in.state, id, channel, in.may_join, width);
}

void selected_community_ui(ScreenInputs& in, const communities::CommunityId& id, communities::ChannelCallAction& action,
                           float width) {
    DrawnCommunityScreen& drawn = *drawn_now().screen;
    const settings_store::SavedCommunity* found = communities::find_saved_community(in.settings.communities, id);
    // With no saved entry, or with keys that do not read further down, nothing is drawn and
    // shown_community stays as it was.
    if (!found) return;
    // Steady frames take what the upkeep derived; only a changed entry is
    // derived here.
    const communities::SavedCommunityFacts* facts =
        communities::current_saved_facts(in.state, *found, static_cast<std::size_t>(found - in.settings.communities.data()));
    // Facts without a derived charter, or worked out for another identity object, are dropped as a
    // whole, so ownership, removal and charter come from one source: either all from the facts or
    // all worked out below.
    if (facts && (!facts->derived || facts->identity != &in.identity)) facts = nullptr;
    // A copy, so the rest of the frame does not hang on a pointer into the settings' list.
    const settings_store::SavedCommunity saved = *found;
    const std::optional<community::CommunityKeys> keys = communities::parse_community_keys_hex(saved.keys.view());
    if (!keys) return;
    const std::optional<community::SignedCharter> derived =
        facts ? facts->derived : communities::community_state_cached(saved, in.clock);
    const community::Charter* charter = derived ? &derived->charter : nullptr;
    bool is_owner = facts && facts->owner_key;
    bool removed = facts && facts->removed;
    if (!facts) {
        const std::optional<crypto::Ed25519KeyPair> owner = communities::saved_community_owner_key(saved);
        // A community's id is its owner's public key, so holding an owner key is not enough: its
        // public half must equal the id. The comparison answers 0 for equal.
        is_owner = owner && crypto_verify_32(owner->public_key().data(), id.data()) == 0;
        // An owner never counts as removed. For others the key looked up is the member key derived
        // from the identity's seed and this community's id. With no charter there is no list to be
        // on, so the answer is false.
        removed = !is_owner && charter &&
                  community::marks_contain_member(
                      charter->removed, community::community_identity_key(in.identity.seed(), id).public_key());
    }
    const bool verified = communities::is_known_community(in.state, id);
    const CommunityLook look = community_look(in.state, charter);
    // Stored with the frame count, which tells in which frame this community was last drawn.
    in.state.shown_community = std::pair{id, gui::frames_drawn()};

    FramedBox panel(width, PANEL_MARGIN, PANEL_MARGIN);
    // Drawn in all four cases below; only what follows it changes.
    detail_panel_ui(in, id, is_owner, charter, look, verified, removed, *keys, panel.inner_width());
    end_panel_card(panel);
    space(12);
    // The order decides when several hold: blocked comes before removed, and both hide the
    // channels even when a charter is known.
    if (in.state.blocked_communities.contains(id)) {
        blocked_community_notice_ui(width);
        drawn.blocked_notice = true;
    } else if (removed) {
        removed_notice_ui(width);
        drawn.removed_notice = true;
    } else if (charter) {
        FramedBox channels(width, PANEL_MARGIN, PANEL_MARGIN);
        channels_panel_ui(in, id, saved, *charter, is_owner, action, channels.inner_width());
        end_panel_card(channels);
        drawn.channels_panel = true;
        space(8);
        community_privacy_note_ui(charter->channels, width);
        // Stands in the charter's branch, so it appears neither for the owner nor while the
        // charter is still awaited.
        if (!is_owner) {
            space(4);
            widgets::TextButton report;
            report.text = std::string(tr("Report community"));
            report.icon = std::string(glyph::REPORT);
            report.kind = 2;
            report.height = 30;
            const widgets::Response pressed = widgets::text_button(report);
            drawn.report_button = true;
            if (pressed.clicked) report_community(in.state, in.settings.communities, id, in.clock);
        }
    } else {
        // Keys that read but no charter yet: the community is saved, and its channels are not
        // known.
        FramedBox pending(width, PANEL_MARGIN, PANEL_MARGIN);
        const ImVec2 at = ImGui::GetCursorScreenPos();
        widgets::paint_spinner(ImGui::GetWindowDrawList(), ImVec2(at.x + 8, at.y + 9), theme_color(theme::Text3), 7);
        ImGui::SetCursorScreenPos(ImVec2(at.x + 24, at.y));
        // Wraps 24 earlier to make up for the room the spinner takes at the left.
        wrapped_text(tr("Its channels will show up when someone from the community opens Tolvenar."),
                     gui::Family::Proportional, 13, theme::Text2, pending.inner_width() - 24);
        end_panel_card(pending);
        drawn.pending_panel = true;
    }
}

// The saved communities the rail shows, in stored order: not dissolved, keys that read.
// Steady frames read them from the upkeep's facts, not from the texts.
std::vector<communities::CommunityId> rail_list(const communities::CommunityUiState& state,
                                                const std::vector<settings_store::SavedCommunity>& saved,
                                                const task::WallClock& clock) {
    std::vector<communities::CommunityId> rail;
    for (std::size_t at = 0; at < saved.size(); ++at) {
        const communities::SavedCommunityRead read(state, saved[at], at, clock);
        // Tested on a derived charter alone, so a community still waiting for its charter stays on
        // the rail.
        if (read.derived() && read.derived()->charter.dissolved) continue;
        if (read.id()) rail.push_back(*read.id());
    }
    return rail;
}

bool official_offered(const communities::CommunityUiState& state, const settings_store::Stored& settings,
                      const std::optional<communities::OfficialCommunity>& official, const task::WallClock& clock) {
    // With no official community, or once the offer is dismissed, the saved entries are not looked
    // at.
    if (!official || settings.official_dismissed) return false;
    // Joined means the same id and secret, even in a dissolved copy: only
    // an entry of the same id has its keys read.
    for (std::size_t at = 0; at < settings.communities.size(); ++at) {
        const settings_store::SavedCommunity& saved = settings.communities[at];
        // An entry whose id does not read compares as different and is passed over.
        if (communities::SavedCommunityRead(state, saved, at, clock).id() != official->keys.id) continue;
        const auto keys = communities::parse_community_keys_hex(saved.keys.view());
        // The same id with another secret, or with keys that do not read, does not count as
        // joined, so the offer stays.
        if (keys && *keys == official->keys) return false;
    }
    return true;
}

}  // namespace

ScreenOutcome communities_screen_ui(ScreenInputs& in, float width) {
    ScreenOutcome out;
    DrawnCommunities& record = drawn_now();
    // Must come before heading_ui, which already writes into the screen record. The record
    // outlives the frame, so the rows, menu and view of the last one are cleared along with it.
    record.screen.emplace();
    record.voice_rows.clear();
    record.menu.clear();
    record.view = {};
    DrawnCommunityScreen& drawn = *record.screen;
    heading_ui(width < 520, width);
    if (in.state.own_relay) {
        own_relay_note_ui(width);
        space(12);
    }
    // Comes before the rail's list is built, so what the card changes in the saved communities
    // shows in this frame's rail.
    if (in.state.pending_invite) {
        drawn.invite_narrow = invite_card_ui(in.state, in.settings, width, out.save, drawn);
        space(16);
    }
    const std::vector<communities::CommunityId> rail = rail_list(in.state, in.settings.communities, in.clock);
    drawn.rail = rail;
    // A selection that has left the rail, for example by being dissolved, falls back to the first
    // entry, or to none when the rail is empty.
    if (!in.state.selected || std::ranges::find(rail, *in.state.selected) == rail.end())
        in.state.selected = rail.empty() ? std::nullopt : std::optional(rail.front());
    const std::optional<communities::OfficialCommunity>& official = communities::official_community();
    // Decided once, before the rail and cards, and used again for the spacing below, so a click on
    // the card does not shift the layout within the frame.
    const bool offer_official = official_offered(in.state, in.settings, official, in.clock);

    rail_ui(in, width);
    space(16);
    // Does not end the screen: the official card can still follow the empty state.
    if (rail.empty()) {
        drawn.empty_state = true;
        empty_state_ui(in, width);
    }
    if (offer_official) {
        space(12);
        drawn.official_narrow = official_card_ui(in.state, in.settings, *official, width, out.save, drawn);
    }
    // Checked again because the rail and the card may have changed the selection since. An id that
    // is not in this frame's list waits for the next frame, when the list is built anew.
    if (in.state.selected && std::ranges::find(rail, *in.state.selected) != rail.end()) {
        if (offer_official) space(12);
        selected_community_ui(in, *in.state.selected, out.action, width);
    }
    return out;
}

}  // namespace tolvenar::community_screen
