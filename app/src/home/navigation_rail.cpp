/*
 * Draws the home screens' left column in one immediate-mode pass and gathers what was clicked in
 * one outcome. rail_contents_ui clears the thread's drawn record, paints the card, then runs the
 * pieces from top to bottom; they place themselves from the toolkit's cursor or from given
 * corners, and note their rectangles in the record. The stored settings are read but not changed:
 * a click on a fold header or a screen is reported, so the drawing still follows the old value in
 * that frame. Communities come one at a time from next_rail_community, which resumes from a cursor
 * its caller holds. Hand-drawn blocks must move the layout past themselves, or the next piece
 * would land on top of them.
 */
#include "home/navigation_rail.h"

#include "communities/picture_store.h"
#include "communities/store/community_state.h"
#include "communities/store/stored_keys.h"
#include "gui/icon_table.h"
#include "i18n/i18n.h"
#include "room_screen/side_panel.h"
#include "social/person_pieces.h"
#include "widgets/avatars.h"
#include "widgets/buttons.h"
#include "widgets/icons.h"
#include "widgets/menu_item_row.h"
#include "widgets/popup_opener.h"
#include "widgets/test_marks.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace tolvenar::home {

namespace {
// Its own namespace: the unity build joins this file with the sidebar's.
namespace rail {

using theme::theme_color;
using widgets::draw_color;
using widgets::font_for;

constexpr const char* ICON_SEARCH = icons::MAGNIFYING_GLASS;  // magnifying-glass: the magnifier
constexpr const char* ICON_HOME = icons::HOUSE;                // house
constexpr const char* ICON_MY_ROOMS = icons::DOOR_OPEN;        // door-open: the saved rooms
constexpr const char* ICON_COMMUNITIES = icons::USERS_FOUR;    // users-four
constexpr const char* ICON_FRIENDS = icons::USERS;             // users
constexpr const char* ICON_FOLDED = icons::CARET_RIGHT;        // caret-right: a folded section
constexpr const char* ICON_JOIN = icons::LINK;                 // link: join a community
constexpr const char* ICON_BLOCKED = icons::PROHIBIT;          // prohibit: blocked by the maker
constexpr const char* ICON_PERSON = icons::USER;               // user: people around
constexpr const char* ICON_SETTINGS = icons::GEAR_SIX;         // gear-six

// CARD_MARGIN is taken off both sides of the card, so a 258-wide card leaves 222 for the rows and
// a 78-wide one leaves 42. The column examples below use 222.
constexpr float CARD_MARGIN = 18, CARD_RADIUS = 14, ITEM_GAP = 4;
constexpr float ROW_HEIGHT = 38, ITEM_HEIGHT = 40, PROFILE_HEIGHT = 52;
constexpr const char* COMMUNITY_MENU = "##menu-comunidades";

// `label` is the untranslated text, passed through tr() when drawn. `mark` serves both as the
// toolkit ID and as the test name, so it must be unique among the items of the window.
struct NavItem {
    const char* label;
    const char* glyph;
    RailScreen screen;
    const char* mark;
};
// The order here is the order on screen and also the order of `items` in the drawn record, which
// tests read by position.
constexpr std::array<NavItem, 4> NAV_ITEMS = {{
    {"Home", ICON_HOME, RailScreen::Home, "barra-inicio"},
    {"My rooms", ICON_MY_ROOMS, RailScreen::MyRooms, "barra-mis-salas"},
    {"Communities", ICON_COMMUNITIES, RailScreen::Communities, "barra-comunidades"},
    {"Friends", ICON_FRIENDS, RailScreen::Friends, "barra-amigos"},
}};

// Reset when a rail starts drawing and filled as its pieces are drawn, so halfway through a frame
// it holds just the pieces already reached.
thread_local DrawnRail t_drawn;

room_screen::CardRect card_rect(ImVec2 min, ImVec2 max) { return {min.x, min.y, max.x, max.y}; }

// The toolkit adds its item spacing after the Dummy, so the cursor moves by more than `height`.
// With the rail's spacing of 4, a call with 14 - ITEM_GAP moves it 10 + 4 = 14, while a plain 14
// moves it 18.
void space(float height) { ImGui::Dummy(ImVec2(0, height)); }

// Moves the layout past a block drawn by hand from `min`.
void advance_past(ImVec2 min, float width, float height) {
    // Drawing and marking may have left the cursor elsewhere, so it goes back to the block's
    // corner before the size is claimed.
    ImGui::SetCursorScreenPos(min);
    // The Dummy makes the block count towards the enclosing group and the scrolling child; moving
    // the cursor alone would not reserve the space.
    ImGui::Dummy(ImVec2(width, height));
}

// Marks the rectangle for tests that drive the program from outside.
void mark_rect(std::string_view name, std::string_view text, ImVec2 min, ImVec2 max) {
    // The layout position is kept and put back at the end, so marking can happen in the middle of
    // a piece without shifting what follows. The Dummy becomes the toolkit's last item, so code
    // after a mark must use its saved Response rather than ask about the last item.
    const ImVec2 back = ImGui::GetCursorScreenPos();
    ImGui::SetCursorScreenPos(min);
    ImGui::Dummy(ImVec2(max.x - min.x, max.y - min.y));
    widgets::mark_item(name, text);
    ImGui::SetCursorScreenPos(back);
}

void clipped_text(ImDrawList* draw, gui::FontId font, ImVec2 at, float width, theme::Rgba color,
                  std::string_view text) {
    // The floor of 1 keeps the width positive when a narrow rail leaves the text no room.
    widgets::draw_text(draw, font, at, color, widgets::elide_to_width(font, text, std::max(width, 1.f)));
}

// The mark shows in both forms; the name and the notices button need the expanded width. The
// button takes the last 30 of the row.
void rail_top_row(const RailInputs& in, float width) {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    constexpr float HEIGHT = 30;
    // The 28-high mark in a 30-high row gets 1 above and 1 below.
    ImGui::SetCursorScreenPos(ImVec2(at.x + 2, at.y + 1));
    brand_mark(28);
    if (in.expanded) {
        const gui::FontId font = font_for(gui::Family::Semibold, 16);
        const ImVec2 size = widgets::text_size(font, "Tolvenar");
        // The name starts 40 in: 2 of inset, the 28 of the mark and a gap of 10.
        widgets::draw_text(ImGui::GetWindowDrawList(), font, ImVec2(at.x + 2 + 28 + 10, at.y + (HEIGHT - size.y) / 2),
                           theme_color(theme::Text), "Tolvenar");
        t_drawn.product_name = true;
        const ImVec2 bell_min(at.x + width - 30, at.y), bell_max(at.x + width, at.y + HEIGHT);
        widgets::notices_panel_ui(in.notices, bell_min, bell_max);
        mark_rect("barra-avisos", std::to_string(in.notices.unread), bell_min, bell_max);
        t_drawn.notices_button = card_rect(bell_min, bell_max);
    }
    // The mark and the notices button have moved the cursor, so the row's full height is claimed
    // again from its own corner.
    advance_past(at, width, HEIGHT);
}

// Returns the click for the caller to store. The compact form has no room for the label and shows
// it as hover text instead.
bool search_button(const RailInputs& in, float width) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const widgets::Response r = widgets::allocate(ImGui::GetID("buscar"), ImVec2(width, 38), widgets::Sense::Click);
    widgets::pointing_hand(r);
    draw->AddRectFilled(r.min, r.max, draw_color(r.hovered ? theme::Surface2 : theme::Field), 10);
    draw->AddRect(r.min, r.max, draw_color(theme::Line), 10, 0, 1);
    const theme::Rgba colour = theme_color(r.hovered ? theme::Text2 : theme::Text3);
    const float middle = (r.min.y + r.max.y) / 2;
    if (in.expanded) {
        widgets::draw_text_centred(draw, font_for(gui::Family::Icons, 16), ImVec2(r.min.x + 18, middle), colour,
                                   ICON_SEARCH);
        const gui::FontId label_font = font_for(gui::Family::Proportional, 13);
        const std::string_view label = tr("Search");
        widgets::draw_text(draw, label_font, ImVec2(r.min.x + 34, middle - widgets::text_size(label_font, label).y / 2),
                           colour, label);
        const gui::FontId hint_font = font_for(gui::Family::Semibold, 10.5f);
        const ImVec2 hint = widgets::text_size(hint_font, "Ctrl K");
        // The pill is built from its right edge, 8 inside the box: 20 high around the middle line
        // and 10 wider than its text, 5 on each side, so it fits the hint whatever its measured
        // width.
        const ImVec2 pill_max(r.max.x - 8, middle + 10), pill_min(pill_max.x - hint.x - 10, middle - 10);
        draw->AddRectFilled(pill_min, pill_max, draw_color(theme::Surface3), 6);
        widgets::draw_text_centred(draw, hint_font, ImVec2((pill_min.x + pill_max.x) / 2, middle),
                                   theme_color(theme::Text3), "Ctrl K");
    } else {
        widgets::draw_text_centred(draw, font_for(gui::Family::Icons, 17), r.centre(), colour, ICON_SEARCH);
        widgets::hover_text(r, tr("Search"));
    }
    mark_rect("barra-buscar", tr("Search"), r.min, r.max);
    t_drawn.search = card_rect(r.min, r.max);
    return r.clicked;
}

// Draws one screen's entry and reports a click even when that screen is already the selected one.
// The badge is handed in by the caller, so nothing here depends on which item carries it.
void nav_item(const RailInputs& in, const NavItem& item, std::optional<std::string> badge, float width,
              RailOutcome& out) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const widgets::Response r =
        widgets::allocate(ImGui::GetID(item.mark), ImVec2(width, ITEM_HEIGHT), widgets::Sense::Click);
    widgets::pointing_hand(r);
    const bool selected = in.screen == item.screen;
    // Selection wins over hovering, so the current screen's background does not change under the
    // pointer.
    if (selected)
        draw->AddRectFilled(r.min, r.max, draw_color(theme::Selected), 10);
    else if (r.hovered)
        draw->AddRectFilled(r.min, r.max, draw_color(theme::Surface2), 10);
    const float middle = (r.min.y + r.max.y) / 2;
    const gui::FontId glyph_font = font_for(gui::Family::Icons, 19);
    const theme::Slot glyph_colour = selected ? theme::Accent : r.hovered ? theme::Text : theme::Text2;
    const std::string_view label = tr(item.label);
    if (in.expanded) {
        widgets::draw_text_centred(draw, glyph_font, ImVec2(r.min.x + 20, middle), theme_color(glyph_colour),
                                   item.glyph);
        const gui::FontId label_font = font_for(gui::Family::Medium, 14);
        widgets::draw_text(draw, label_font,
                           ImVec2(r.min.x + 42, middle - widgets::text_size(label_font, label).y / 2),
                           theme_color(selected || r.hovered ? theme::Text : theme::Text2), label);
    } else {
        widgets::draw_text_centred(draw, glyph_font, r.centre(), theme_color(glyph_colour), item.glyph);
        widgets::hover_text(r, label);
    }
    if (badge) {
        // Expanded, the badge sits on the row's middle line near the right edge. Compact, the
        // glyph is in the centre, so the badge moves up to the top right corner: in a 42-wide item
        // its centre is at 28, 10 while the glyph's is at 21, 20.
        const ImVec2 centre = in.expanded ? ImVec2(r.max.x - 18, middle) : ImVec2(r.max.x - 14, r.min.y + 10);
        draw->AddCircleFilled(centre, 9, draw_color(theme::Accent), 24);
        widgets::draw_text_centred(draw, font_for(gui::Family::Semibold, 11), centre, theme_color(theme::OnAccent),
                                   *badge);
    }
    // value_or makes a temporary string that lives until the call returns, so the view passed to
    // mark_rect stays valid.
    mark_rect(item.mark, badge.value_or(""), r.min, r.max);
    t_drawn.items.push_back(card_rect(r.min, r.max));
    if (r.clicked) out.screen = item.screen;
}

// One foldable section's header; true when its title part was clicked.
// The plus button of the Communities header sits in the row's last 30.
bool rail_section_header(std::string_view title, bool folded, float width, std::optional<room_screen::CardRect>& drawn) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    constexpr float HEIGHT = 24;
    // The ID comes from the translated title, given with its end because a view need not end in a
    // zero. Two headers in one window therefore need different titles. The clickable part stops 30
    // short of the row's end.
    const widgets::Response r = widgets::interact(ImGui::GetID(title.data(), title.data() + title.size()), at,
                                                  ImVec2(at.x + width - 30, at.y + HEIGHT), widgets::Sense::Click);
    widgets::pointing_hand(r);
    widgets::hover_text(r, folded ? tr("Show") : tr("Hide"));
    const theme::Rgba colour = theme_color(r.hovered ? theme::Text2 : theme::Text3);
    const std::string shown = i18n::upper_case(title);
    const gui::FontId font = font_for(gui::Family::Semibold, 11);
    const ImVec2 size = widgets::text_size(font, shown);
    const float middle = at.y + HEIGHT / 2;
    // The text is drawn in upper case, so it is that string which is measured: the chevron is
    // placed from its width, 6 after the last letter.
    widgets::draw_text(draw, font, ImVec2(at.x + 10, middle - size.y / 2), colour, shown);
    const gui::FontId chevron_font = font_for(gui::Family::Icons, 11);
    const char* chevron = folded ? ICON_FOLDED : widgets::ICON_CHEVRON_DOWN;
    const ImVec2 chevron_size = widgets::text_size(chevron_font, chevron);
    widgets::draw_text(draw, chevron_font, ImVec2(at.x + 16 + size.x, middle - chevron_size.y / 2), colour, chevron);
    // Records the clickable part, not the full row, so a test that clicks its centre hits the
    // title.
    drawn = card_rect(r.min, r.max);
    advance_past(at, width, HEIGHT);
    return r.clicked;
}

// Draws one saved room and, on a click, turns it into a room request. While a room start is
// pending the row is still drawn and recorded, but registers no interaction, and its test mark
// reads "off".
void room_row(const RailInputs& in, std::size_t index, const settings_store::SavedRoom& room, float width,
              RailOutcome& out) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 min = ImGui::GetCursorScreenPos(), max(min.x + width, min.y + ROW_HEIGHT);
    const bool reacting = !in.room_start_pending;
    // Stays default-constructed when the row is inert; the drawing below still reads its `hovered`
    // and `clicked`.
    widgets::Response r;
    if (reacting) {
        // The ID is made from the position, so rooms with the same name stay apart. Adding 1 keeps
        // the first row from passing a null pointer.
        r = widgets::interact(ImGui::GetID(reinterpret_cast<const void*>(index + 1)), min, max, widgets::Sense::Click);
        widgets::pointing_hand(r);
        if (r.hovered) draw->AddRectFilled(min, max, draw_color(theme::Surface2), 10);
    }
    const float middle = (min.y + max.y) / 2;
    widgets::paint_initial_avatar(draw, ImVec2(min.x + 22 - 12, middle - 12), ImVec2(min.x + 22 + 12, middle + 12),
                                  room.name);
    const std::size_t inside = in.matcher.friends_in(in.social.friend_profiles, room).size();
    const float text_x = min.x + 22 + 12 + 10;
    // The name gives up space on the right for the dot and the number when friends are inside. In
    // a 222-wide row the text starts at 44, which leaves 222 - 36 - 44 = 142 with friends and 222
    // - 8 - 44 = 170 without.
    clipped_text(draw, font_for(gui::Family::Proportional, 13), ImVec2(text_x, middle - 8),
                 max.x - (inside > 0 ? 36 : 8) - text_x, theme_color(inside > 0 || r.hovered ? theme::Text : theme::Text2),
                 room.name);
    if (inside > 0) {
        const gui::FontId count_font = font_for(gui::Family::Semibold, 12);
        const std::string count = std::to_string(inside);
        const ImVec2 size = widgets::text_size(count_font, count);
        // The number is aligned by its right edge, 10 inside the row, so the digits line up from
        // one row to the next.
        widgets::draw_text(draw, count_font, ImVec2(max.x - 10 - size.x, middle - size.y / 2),
                           theme_color(theme::Accent), count);
        draw->AddCircleFilled(ImVec2(max.x - 24, middle), 3, draw_color(theme::Accent), 12);
        if (reacting) widgets::hover_text(r, tr_format("{count} inside", {{"count", inside}}));
    }
    advance_past(min, width, ROW_HEIGHT);
    mark_rect("barra-sala-" + room.name, reacting ? "on" : "off", min, max);
    t_drawn.rooms.push_back(room.name);
    t_drawn.room_rects.push_back(card_rect(min, max));
    // A room may yield no target, and then the click leaves the outcome as it was. The index goes
    // along with the room, so it must be the position in the stored list.
    if (r.clicked)
        if (auto target = social::saved_room_target(index, room)) out.request = std::move(target);
}

// With no saved rooms even the header is left out, unlike the Communities section, whose header
// carries the plus button.
void rooms_section(const RailInputs& in, float width, RailOutcome& out) {
    if (in.settings.rooms.empty()) return;
    space(14);
    out.rooms_fold_flipped =
        rail_section_header(tr("Rooms"), in.settings.rail_rooms_folded, width, t_drawn.rooms_header);
    // Tests the stored value, not the click just made: on the frame of the click the section is
    // still drawn in its old state.
    if (in.settings.rail_rooms_folded) return;
    space(2);
    // Row IDs are bare positions, so this scope keeps them from meeting other position-based IDs
    // in the same window.
    ImGui::PushID("salas");
    // The first RAIL_ROOMS_MAX rooms in stored order are shown; with 9 saved, positions 0 to 5
    // appear.
    const std::size_t shown = std::min(in.settings.rooms.size(), RAIL_ROOMS_MAX);
    for (std::size_t i = 0; i < shown; ++i) room_row(in, i, in.settings.rooms[i], width, out);
    ImGui::PopID();
}

// Draws one listed community. Blocked, verified, unread and people around are looked up again on
// each draw by the community's id, so the row keeps no state of its own.
void community_row(const RailInputs& in, const RailCommunity& listed, float width, RailOutcome& out) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 min = ImGui::GetCursorScreenPos(), max(min.x + width, min.y + ROW_HEIGHT);
    const communities::CommunityUiState& state = in.communities;
    // The ID hashes the bytes of the community's id, seeded from the window's scope, so two
    // communities with the same name remain separate rows.
    const widgets::Response r = widgets::interact(ImHashData(listed.id.data(), listed.id.size(), ImGui::GetID("c")),
                                                  min, max, widgets::Sense::Click);
    widgets::pointing_hand(r);
    // The state may still hold a selected community while another screen is showing, so the screen
    // is checked as well; otherwise two entries of the rail could look selected at once.
    const bool selected = in.screen == RailScreen::Communities && state.selected == listed.id;
    if (selected)
        draw->AddRectFilled(min, max, draw_color(theme::Selected), 10);
    else if (r.hovered)
        draw->AddRectFilled(min, max, draw_color(theme::Surface2), 10);
    const float middle = (min.y + max.y) / 2;
    const ImVec2 icon_min(min.x + 22 - 14, middle - 14), icon_max(min.x + 22 + 14, middle + 14);
    const theme::Rgba tint = room_screen::community_color(listed.colour);
    // A null texture, from a community without a picture or from one the cache cannot supply now,
    // falls back to the tile with the community's glyph and colour.
    const gui::Texture* picture =
        listed.picture ? communities::community_picture_texture(in.communities.picture_cache, *listed.picture) : nullptr;
    if (picture)
        widgets::paint_community_icon(draw, icon_min, icon_max, widgets::CommunityPicture{picture, tint}, false, false);
    else
        widgets::paint_initial_tile(draw, icon_min, icon_max, room_screen::community_glyph(listed.icon), tint);

    const bool unread = social::community_unread_count(state, listed.id) > 0;
    if (unread) draw->AddCircleFilled(ImVec2(min.x + 3, middle), 3.5f, draw_color(theme::Text), 12);
    const bool blocked = state.blocked_communities.contains(listed.id);
    // Blocked takes precedence, so a row never carries both signs. The callback is optional and is
    // tested before the call, since calling an empty std::function throws.
    const bool verified =
        !blocked && (state.verified_communities.contains(listed.id) ||
                     (in.known_community && in.known_community(listed.id)));
    // A blocked community's people are not asked for. An unknown count then becomes 0, so it looks
    // the same as nobody around: no number, and the name alone as hover text.
    const std::optional<std::uint64_t> around = blocked ? std::nullopt : social::community_people_around(state, listed.id);
    const std::uint64_t people = around.value_or(0);
    const gui::FontId name_font = font_for(unread ? gui::Family::Semibold : gui::Family::Medium, 13.5f);
    const float text_x = icon_max.x + 10;
    // Space is set aside before the name is shortened. The text starts at 46, so a 222-wide row
    // leaves 222 - 34 - 16 - 46 = 126 for a verified community with people around, and 222 - 10 -
    // 46 = 166 for one with neither.
    const float name_width = max.x - (people > 0 ? 34 : 10) - (verified ? 16 : 0) - text_x;
    const std::string name = widgets::elide_to_width(name_font, listed.name, std::max(name_width, 1.f));
    widgets::draw_text(draw, name_font, ImVec2(text_x, middle - 9),
                       theme_color(unread || selected || r.hovered ? theme::Text : theme::Text2), name);
    if (verified) {
        // Measures the shortened name, so the sign follows the text as shown and not the full
        // name's length.
        const float name_end = text_x + widgets::text_size(name_font, name).x;
        widgets::draw_text_centred(draw, font_for(gui::Family::Icons, 13), ImVec2(name_end + 10, middle),
                                   theme_color(theme::Accent), widgets::ICON_VERIFIED);
    }
    if (blocked) {
        widgets::draw_text_centred(draw, font_for(gui::Family::Icons, 14), ImVec2(max.x - 14, middle),
                                   theme_color(theme::Danger), ICON_BLOCKED);
        widgets::hover_text(r, tr("Blocked by Tolvenar"));
    } else if (people > 0) {
        const gui::FontId count_font = font_for(gui::Family::Semibold, 12);
        const std::string count = std::to_string(people);
        const ImVec2 size = widgets::text_size(count_font, count);
        widgets::draw_text(draw, count_font, ImVec2(max.x - 10 - size.x, middle - size.y / 2),
                           theme_color(theme::Online), count);
        widgets::draw_text_centred(draw, font_for(gui::Family::Icons, 12), ImVec2(max.x - 26, middle),
                                   theme_color(theme::Online), ICON_PERSON);
        // One person has a sentence of its own, because the counted form is worded in the plural.
        // The hover text uses the full name, which the row may have shortened.
        widgets::hover_text(r, people == 1 ? tr_format("{name} · 1 person around", {{"name", listed.name}})
                                           : tr_format("{name} · {count} people around",
                                                       {{"name", listed.name}, {"count", people}}));
    } else {
        widgets::hover_text(r, listed.name);
    }
    advance_past(min, width, ROW_HEIGHT);
    mark_rect("barra-comunidad-" + listed.name, blocked ? "blocked" : verified ? "verified" : "", min, max);
    t_drawn.communities.push_back(listed.name);
    t_drawn.community_rects.push_back(card_rect(min, max));
    // A blocked row reacts like the others: its click is reported with the community's id.
    if (r.clicked) out.community = listed.id;
}

// The plus button's menu.
void community_menu(const widgets::Response& plus, RailOutcome& out) {
    // The same ID value is used to toggle, test, begin and remember the popup. It is hashed from
    // the current ID scope, so taking it in another window or scope would name a different popup.
    const ImGuiID menu = ImGui::GetID(COMMUNITY_MENU);
    widgets::toggle_popup(plus, menu);
    // Position and size are set for the next window to begin, so they are given just when the
    // popup is open and is about to use them.
    if (ImGui::IsPopupOpen(menu, ImGuiPopupFlags_None)) {
        ImGui::SetNextWindowPos(ImVec2(plus.min.x, plus.max.y + 4));
        // The width is fixed at 220; a height of 0 lets the popup fit its rows.
        ImGui::SetNextWindowSize(ImVec2(220, 0));
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(6, 6));
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 2));
        const bool shown = ImGui::BeginPopupEx(menu, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoSavedSettings |
                                                         ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize |
                                                         ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_AlwaysAutoResize);
        // Popped before `shown` is tested, so the two pushes are balanced whether or not the popup
        // began.
        ImGui::PopStyleVar(2);
        if (shown) {
            std::optional<CommunityMenuChoice> chosen;
            if (widgets::menu_item_row(widgets::ICON_PLUS, tr("Create a community"), theme::Text))
                chosen = CommunityMenuChoice::Create;
            widgets::mark_item("menu-crear-comunidad", "");
            if (widgets::menu_item_row(ICON_JOIN, tr("Join a community"), theme::Text)) chosen = CommunityMenuChoice::Join;
            widgets::mark_item("menu-unirse-comunidad", "");
            if (chosen) {
                out.community_menu = chosen;
                // Closing works on the popup being built, so it has to come before EndPopup, which
                // in turn is called just when BeginPopupEx returned true.
                ImGui::CloseCurrentPopup();
            }
            ImGui::EndPopup();
        }
    }
    // Runs on each call, open or closed, after the menu has had its chance to close itself.
    widgets::remember_popup(menu);
}

void no_communities_hint(float width) {
    const gui::FontId font = font_for(gui::Family::Proportional, 12);
    const std::string_view hint = tr("Create one or join one with +");
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // Measured with the wrap width, so `size.y` covers all the lines when a translation needs more
    // than one, and the layout moves past the whole text.
    const ImVec2 size = widgets::text_size(font, hint, width);
    widgets::draw_text(ImGui::GetWindowDrawList(), font, at, theme_color(theme::Text3), hint, width);
    advance_past(at, width, size.y);
    t_drawn.communities_hint = std::string(hint);
}

// Draws the header, the plus button with its menu, and the rows. The header and button show even
// when nothing is listed, since the menu is the way to get a first community.
void communities_section(const RailInputs& in, float width, RailOutcome& out) {
    space(14);
    const bool folded = in.settings.rail_communities_folded;
    const ImVec2 at = ImGui::GetCursorScreenPos();
    out.communities_fold_flipped = rail_section_header(tr("Communities"), folded, width, t_drawn.communities_header);
    const ImVec2 after = ImGui::GetCursorScreenPos();
    // The button goes into the strip the header left free: 22 wide in the last 30, so 8 remain
    // between it and the title's click area, and 1 down to centre it in the 24-high row.
    ImGui::SetCursorScreenPos(ImVec2(at.x + width - 22, at.y + 1));
    const widgets::Response plus =
        widgets::styled_button("mas-comunidad", widgets::ICON_PLUS, tr("Create or join a community"), 1, 22);
    mark_rect("barra-mas-comunidad", "", plus.min, plus.max);
    t_drawn.communities_plus = card_rect(plus.min, plus.max);
    community_menu(plus, out);
    // Back to the position below the header; the button and its menu have moved the cursor.
    ImGui::SetCursorScreenPos(after);
    // Comes after the button and menu, so a community can be created or joined while the section
    // is folded.
    if (folded) return;
    space(2);
    // The cursor refers to the stored list without copying it and lives for this one walk, so each
    // frame starts again at the first community with the full allowance.
    RailCommunityCursor cursor{in.communities, in.settings.communities};
    bool any = false;
    while (auto listed = next_rail_community(cursor, in.clock)) {
        community_row(in, *listed, width, out);
        any = true;
    }
    // Goes by what was listed, not by what is stored: if the walk skipped all the stored
    // communities, the hint appears too.
    if (any) return;
    space(10);
    no_communities_hint(width);
}

// Drawn at a given rectangle instead of in the flow. The avatar and the box are separate click
// areas, yet hovering either one lights the whole box.
void profile_entry(const RailInputs& in, ImVec2 min, ImVec2 max, RailOutcome& out) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const float middle = (min.y + max.y) / 2;
    const ImVec2 avatar_min(min.x + 24 - 18, middle - 18), avatar_max(min.x + 24 + 18, middle + 18);
    // The avatar lies over the box and takes the pointer first.
    const widgets::Response avatar =
        widgets::interact(ImGui::GetID("perfil-avatar"), avatar_min, avatar_max, widgets::Sense::Click);
    const widgets::Response box = widgets::interact(ImGui::GetID("perfil"), min, max, widgets::Sense::Click);
    widgets::pointing_hand(avatar);
    widgets::hover_text(avatar, tr("Your profile card and status"));
    widgets::hover_text(box, tr("Your profile and settings"));
    const bool hovered = avatar.hovered || box.hovered;
    draw->AddRectFilled(min, max, draw_color(hovered ? theme::Surface2 : theme::Card), 14);
    draw->AddRect(min, max, draw_color(theme::Line), 14, 0, 1);
    ImGui::SetCursorScreenPos(avatar_min);
    widgets::compact_avatar("perfil-barra", in.own_avatar, in.settings.name, 36, false, false);

    theme::Slot dot = theme::Text3;
    std::string status(tr("Connecting…"));
    // Until the link is up, neither the availability nor the game is shown: the line says
    // "Connecting…" and the dot stays grey.
    if (in.link_up) {
        switch (in.availability) {
        case settings_store::Availability::Away:
            dot = theme::Warning;
            status = tr("Away");
            break;
        case settings_store::Availability::DoNotDisturb:
            dot = theme::Danger;
            status = tr("Do not disturb");
            break;
        default:
            dot = theme::Online;
            status = tr("Available");
            break;
        }
        // The game replaces the words but leaves the dot alone, so someone who is away and in a
        // game has the warning-coloured dot beside "Playing …".
        if (in.game) status = tr_format("Playing {game}", {{"game", *in.game}});
    }
    const ImVec2 dot_at(avatar_max.x - 4, avatar_max.y - 4);
    // A disc of radius 6 in the surface colour lies under the dot of radius 4, which leaves a ring
    // of 2 separating it from the picture.
    draw->AddCircleFilled(dot_at, 6, draw_color(theme::Surface), 16);
    draw->AddCircleFilled(dot_at, 4, draw_color(dot), 16);
    t_drawn.status_dot = dot;
    if (in.expanded) {
        // The last 32 are kept for the gear, centred 16 from the edge. In a 222-wide box the text
        // starts at 52 and gets 222 - 52 - 32 = 138.
        const float text_x = avatar_max.x + 10, text_width = max.x - text_x - 32;
        clipped_text(draw, font_for(gui::Family::Medium, 14), ImVec2(text_x, min.y + 9), text_width,
                     theme_color(theme::Text), in.settings.name);
        clipped_text(draw, font_for(gui::Family::Proportional, 12), ImVec2(text_x, min.y + 28), text_width,
                     theme_color(theme::Text3), status);
        widgets::draw_text_centred(draw, font_for(gui::Family::Icons, 18), ImVec2(max.x - 16, middle),
                                   theme_color(box.hovered ? theme::Text : theme::Text2), ICON_SETTINGS);
        t_drawn.status_line = std::string(status);
    }
    mark_rect("barra-perfil", in.expanded ? std::string_view(status) : std::string_view(), min, max);
    mark_rect("barra-perfil-avatar", in.settings.name, avatar_min, avatar_max);
    t_drawn.profile_box = card_rect(min, max);
    t_drawn.profile_avatar = card_rect(avatar_min, avatar_max);
    // The right button is read from the toolkit and counts while the box is hovered. The card
    // request is tested first, so one call never asks for both the card and the settings, and it
    // carries the whole box's rectangle even when the avatar was clicked.
    const bool secondary = box.hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Right);
    if (avatar.clicked || secondary)
        out.own_card = card_rect(min, max);
    else if (box.clicked)
        out.open_settings = true;
}

// Builds the whole rail for one frame. The record is cleared first, since the pieces append to its
// lists and would otherwise add to the last frame's entries.
RailOutcome rail_contents_ui(const RailInputs& in) {
    t_drawn = {};
    t_drawn.expanded = in.expanded;
    RailOutcome out;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 card_min = ImGui::GetCursorScreenPos();
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    const ImVec2 card_max(card_min.x + avail.x, card_min.y + avail.y);
    draw->AddRectFilled(card_min, card_max, draw_color(theme::Surface), CARD_RADIUS);
    draw->AddRect(card_min, card_max, draw_color(theme::Line), CARD_RADIUS, 0, 1);
    t_drawn.card = card_rect(card_min, card_max);
    // Kept at 1 or more because the toolkit gives sizes of zero and below a special meaning for
    // child windows: zero fills the remaining space and a negative size is measured from the far
    // edge.
    const float width = std::max(avail.x - 2 * CARD_MARGIN, 1.f);
    const ImVec2 inner_min(card_min.x + CARD_MARGIN, card_min.y + CARD_MARGIN);
    const ImVec2 inner_max(card_max.x - CARD_MARGIN, card_max.y - CARD_MARGIN);

    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, ITEM_GAP));
    ImGui::SetCursorScreenPos(inner_min);
    // The group makes the inner corner the left edge for new lines. Without it, each item after
    // the first would start at the window's own edge, outside the card's margin.
    ImGui::BeginGroup();
    rail_top_row(in, width);
    space(14 - ITEM_GAP);
    out.open_search = search_button(in, width);
    space(6 - ITEM_GAP);
    const std::optional<std::string> badge = friends_badge_text(friends_badge_count(in.social, in.settings.friends));
    t_drawn.friends_badge = badge;
    for (const NavItem& item : NAV_ITEMS)
        nav_item(in, item, item.screen == RailScreen::Friends ? badge : std::nullopt, width, out);

    // The shortcuts scroll between the items and the profile entry.
    const float profile_top = inner_max.y - PROFILE_HEIGHT;
    // Read after the four items are laid out, so the scrolling part takes whatever height is left.
    // It ends 56 above the inner bottom: the 52 of the profile entry and a gap of 4.
    const float shortcuts_top = ImGui::GetCursorScreenPos().y;
    // On a window too short for any shortcuts both sections are skipped, which also keeps a zero
    // or negative height from reaching BeginChild.
    if (in.expanded && profile_top - ITEM_GAP > shortcuts_top) {
        ImGui::BeginChild("##accesos", ImVec2(width, profile_top - ITEM_GAP - shortcuts_top), false,
                          ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar);
        rooms_section(in, width, out);
        communities_section(in, width, out);
        // The toolkit requires EndChild after each BeginChild whatever that returned, which is why
        // the result is not tested.
        ImGui::EndChild();
    }
    ImGui::EndGroup();
    // Comes after the group because its place is fixed from the card's bottom edge; it does not
    // depend on how much was listed above.
    profile_entry(in, ImVec2(inner_min.x, profile_top), ImVec2(inner_max.x, inner_max.y), out);
    ImGui::PopStyleVar();
    // Copied last, once the profile entry has had its chance to add to the outcome.
    t_drawn.outcome = out;
    return out;
}

void paint_brand_mark(float side) {
    const widgets::Response r = widgets::allocate(ImGui::GetID("marca"), ImVec2(side, side), widgets::Sense::Hover);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const float u = side / 64;
    const auto radius = [](float r) { return std::clamp(std::round(r), 0.f, 255.f); };
    draw->AddRectFilled(r.min, r.max, draw_color(theme::Surface2), radius(14 * u));
    draw->AddRect(r.min, r.max, draw_color(theme::Line), radius(14 * u), 0, 1);
    const ImVec2 c = r.centre();
    // Pairs of horizontal offset from the centre and height, in those 64ths; each bar is centred
    // vertically.
    const std::array<std::pair<float, float>, 3> bars = {{{-13, 18}, {0, 34}, {13, 24}}};
    for (const auto& [offset, height] : bars) {
        const float x = c.x + offset * u;
        draw->AddRectFilled(ImVec2(x - 4 * u, c.y - height * u / 2), ImVec2(x + 4 * u, c.y + height * u / 2),
                            draw_color(theme::Accent), radius(4 * u));
    }
}

}  // namespace rail
}  // namespace

void brand_mark(float side) { rail::paint_brand_mark(side); }

std::size_t friends_badge_count(const social::SocialState& social, const std::vector<settings_store::Friend>& friends) {
    const auto received = std::count_if(friends.begin(), friends.end(), [](const settings_store::Friend& f) {
        return f.state == settings_store::FriendState::Received;
    });
    // count_if returns a signed number, hence the cast; it cannot be negative here. Two invites
    // and one friend in the Received state give 3.
    return social.incoming_invites.size() + static_cast<std::size_t>(received);
}

std::optional<std::string> friends_badge_text(std::size_t count) {
    // No text means nav_item draws no circle at all, rather than one with a zero.
    if (count == 0) return std::nullopt;
    return std::to_string(std::min<std::size_t>(count, 9));
}

// Each call carries on where the last one stopped, so the caller must pass the same cursor until
// it gets nullopt. Both limits are checked first, so calling again after the end just returns
// nullopt.
std::optional<RailCommunity> next_rail_community(RailCommunityCursor& cursor, const task::WallClock& clock) {
    while (cursor.remaining > 0 && cursor.next < cursor.communities.size()) {
        // Moved on before any check, so a skipped community is not read again and the loop is sure
        // to end.
        const std::size_t at = cursor.next++;
        const communities::SavedCommunityRead read(cursor.state, cursor.communities[at], at, clock);
        const std::optional<communities::CommunityId>& id = read.id();
        if (!id) continue;
        const community::SignedCharter* derived = read.derived();
        if (!derived || derived->charter.dissolved) continue;
        // Spent on listed communities alone. With 15 stored, the first two dissolved and the rest
        // fine, positions 2 to 13 are listed and position 14 is not read.
        --cursor.remaining;
        // The name and the other facts are copied out, so the result does not depend on `read`,
        // which ends with this pass of the loop.
        RailCommunity listed{*id, derived->charter.name, std::nullopt, derived->charter.icon, derived->charter.colour};
        if (derived->charter.picture) listed.picture = derived->charter.picture->id;
        return listed;
    }
    return std::nullopt;
}

RailOutcome navigation_rail_ui(const RailInputs& in) { return rail::rail_contents_ui(in); }

// Refers to the calling thread's own record, which the next rail drawn on that thread overwrites;
// copy it to compare two frames.
const DrawnRail& last_drawn_rail() { return rail::t_drawn; }

}  // namespace tolvenar::home
