/*
 * Draws the Home sidebar with ImGui, from top to bottom: a heading with the online count, a button
 * for received friend requests, the friends, "Add a friend", the communities with something going
 * on, and a block at the bottom with the level card and the tip. home_sidebar_ui runs the parts in
 * that order, and they share one layout cursor, so each starts where the one before it ended.
 * Clicks aren't acted on here: the parts write them into one SidebarOutcome, which is returned to
 * the caller. Alongside, they record what they drew in a per-thread DrawnSidebar that is cleared
 * when the next draw starts. Between frames only the bottom block's measured height is remembered,
 * in the ImGui window's storage.
 */
#include "home/home_sidebar.h"

#include "communities/picture_store.h"
#include "communities/store/community_state.h"
#include "communities/store/stored_keys.h"
#include "decor/painters.h"
#include "gui/icon_table.h"
#include "theme/draw_list_painter.h"
#include "home/person_requests.h"
#include "i18n/i18n.h"
#include "levels/level_emblem.h"
#include "levels/level_pill.h"
#include "levels/level_progress.h"
#include "room_screen/people_icons.h"
#include "room_screen/side_panel.h"
#include "social/person_pieces.h"
#include "widgets/avatars.h"
#include "widgets/buttons.h"
#include "widgets/icons.h"
#include "widgets/profile_card.h"
#include "widgets/test_marks.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>

namespace tolvenar::home {

namespace {

using theme::theme_color;
using widgets::draw_color;
using widgets::font_for;

constexpr const char* ICON_TIP = icons::LIGHTBULB;  // lightbulb: the tip of the day
// Stands between a channel's name and the people in it on a channel row.
constexpr const char* CHANNEL_JOINER = " \xc2\xb7 ";
// The chip is 4 shorter than its row, so centring it leaves 2 above and 2 below.
constexpr float ROW_HEIGHT = 40, CHIP = 36, CHANNEL_ROW_HEIGHT = 30;
// First guesses at the bottom block's height, used until bottom_block has stored a measured one. A
// wrong guess costs one misplaced frame, not a lasting error.
constexpr float BOTTOM_WITH_LEVEL = 208, BOTTOM_WITHOUT_LEVEL = 104;
constexpr double STILL_TIME = 2.6;  // what a decoration out of view is drawn at

// The English texts are also the keys given to tr(), so rewording one changes what is looked up.
// The array's size is the divisor in tip_of_the_day: adding, removing or reordering tips changes
// which one a given day shows.
constexpr std::array<const char*, 10> TIPS = {
    "Press Ctrl+K to find friends, rooms and communities in a moment.",
    "In My rooms, a permanent room keeps the same code and link every time you open it.",
    "In Settings → Profile you can choose a picture for when you talk, like a PNGtuber.",
    "Hide a call with the picture-in-picture button and keep chatting in your communities.",
    "In a community, quiet channels let you study or work together with the microphone off.",
    "When you share your screen you can share the sound of just one app.",
    "Your @ lets your friends add you just by typing it.",
    "Communities have no server: they live on their members' PCs.",
    "In a community's chats, its owner decides whether messages are kept and for how long.",
    "Click your picture at the bottom left to change your status.",
};

// Filled piece by piece while drawing, so it is complete only once home_sidebar_ui has returned.
// Being thread-local, it needs no lock.
thread_local DrawnSidebar t_drawn;

room_screen::CardRect card_rect(ImVec2 min, ImVec2 max) { return {min.x, min.y, max.x, max.y}; }

// Rounds to the nearest 1/32, which a float holds exactly: 10.03 becomes 321/32 = 10.03125.
float snap(float x) { return std::round(x * 32) / 32; }

// Moves the layout past a block drawn by hand from `top`.
void advance_to(float left, float top, float width, float height) {
    // Moving the cursor alone doesn't make ImGui count the area as content. The Dummy does, and it
    // also starts the next line below the block, back at the line's usual left edge.
    ImGui::SetCursorScreenPos(ImVec2(left, top));
    ImGui::Dummy(ImVec2(width, height));
}

// The gap is just this height only because home_sidebar_ui sets the vertical item spacing to 0 for
// the whole sidebar.
void space(float height) { ImGui::Dummy(ImVec2(0, height)); }

// Draws a text clipped to a width.
void clipped_text(ImDrawList* draw, gui::FontId font, ImVec2 at, float width, theme::Rgba color,
                  std::string_view text) {
    // Callers subtract margins from the width, so in a very narrow panel it can reach zero or
    // less; eliding then works with 1.
    widgets::draw_text(draw, font, at, color, widgets::elide_to_width(font, text, std::max(width, 1.f)));
}

// The title is upper-cased before it is measured, since the capitals are what gets drawn, and it
// is recorded in that form too.
void section_header(std::string_view title) {
    const std::string shown = i18n::upper_case(title);
    const gui::FontId font = font_for(gui::Family::Semibold, 11);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const ImVec2 size = widgets::text_size(font, shown);
    widgets::draw_text(ImGui::GetWindowDrawList(), font, ImVec2(at.x + 4, at.y), theme_color(theme::Text3), shown);
    advance_to(at.x, at.y, size.x + 4, size.y);
    space(2);
    t_drawn.sections.push_back(shown);
}

// Measures and draws with the same wrap width. If the two differed, the height reserved here would
// no longer match the lines drawn, and what follows would overlap them or leave a gap.
void message_row(std::string_view text, float width) {
    const gui::FontId font = font_for(gui::Family::Proportional, 13);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float wrap = std::max(width - 4, 1.f);
    const ImVec2 size = widgets::text_size(font, text, wrap);
    widgets::draw_text(ImGui::GetWindowDrawList(), font, ImVec2(at.x + 4, at.y), theme_color(theme::Text3), text, wrap);
    advance_to(at.x, at.y, width, size.y);
    t_drawn.message = std::string(text);
}

// "Friend requests: {count}" and "Add a friend": full width, kind 1.
widgets::Response friends_button(std::string label, float width, float height, const char* mark) {
    // The label is moved into the button, so a caller that also wants to record it has to copy it
    // first, as the requests button does.
    widgets::TextButton button;
    button.text = std::move(label);
    button.icon = widgets::ICON_USER_PLUS;
    button.height = height;
    button.font_size = 14;
    button.corner_radius = 10;
    button.kind = 1;
    button.min_width = width;
    const widgets::Response response = widgets::text_button(button);
    widgets::mark_button(mark, button, response);
    return response;
}

// What friend_row reports to its caller: whether the picture or the name was clicked, and the
// row's rectangle, which goes along with the request to open the profile card.
struct RowDrawn {
    bool clicked = false;
    room_screen::CardRect rect;
};

// One friend's row; an online row has the Call button at its right end.
RowDrawn friend_row(const SidebarInputs& in, const social::FriendRow& row, bool online_row, float width,
                    std::optional<social::RoomRequest>& request, DrawnFriendRow& drawn) {
    // Drawing order matters in this row: the name plate goes first because it lies under
    // everything else, then the picture with its frame and status dot, then the Call button, and
    // the name last, since its width depends on whether that button appeared.
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 min = ImGui::GetCursorScreenPos();
    const ImVec2 max(min.x + width, min.y + ROW_HEIGHT);
    // Tested against the current clip rectangle, so a row scrolled out of view neither animates
    // nor asks for repaints.
    const bool visible = ImGui::IsRectVisible(min, max);
    // Wrapping at an hour keeps the number small enough for the later cast to float: below 3600 a
    // float still resolves well under a millisecond, while a large running time would make
    // animations move in steps.
    const double t = visible ? std::fmod(widgets::ui_time(), 3600.0) : STILL_TIME;
    const social::FriendLook look = social::friend_look(in.social, row.id, friend_avatar(in.social, row.id));
    const auto [first, second] = look.colours;
    // About 30 frames a second, asked for again on each frame drawn. Without the visibility test,
    // a decorated friend far down the list would keep the whole window redrawing.
    if (visible && widgets::decor_animates(look.decor))
        widgets::request_repaint_after(in.repaint, std::chrono::milliseconds(33));
    // Plate 0 means none. The plate reaches 6 past the row at the sides and 3 above and below, so
    // it extends a little into the neighbouring rows.
    if (look.decor.plate != 0)
        {
        theme::DrawListPainter plate_painter(draw);
        decor::paint_name_plate(plate_painter, look.decor.plate, ImVec2(min.x - 6, min.y - 3), ImVec2(max.x + 6, max.y + 3),
                                theme_color(theme::Card), {first, second}, static_cast<float>(t));
    }

    const social::PresenceLabel label = social::presence_label(row.profile);
    // Seeds the ImGui ids inside the row from the friend's id, not the name. Otherwise "amigo" and
    // "nombre" would be the same widgets in each row, and two friends with one name would share
    // clicks. The matching PopID is after the name is drawn.
    ImGui::PushOverrideID(ImHashData(row.id.data(), row.id.size(), ImGui::GetID("fila-amigo")));
    ImGui::SetCursorScreenPos(ImVec2(min.x, min.y + (ROW_HEIGHT - CHIP) / 2));
    const widgets::Response chip = widgets::person_chip("amigo", row.name, look.avatar, row.name, CHIP, true);
    widgets::hover_text(chip, tr("View profile"));
    const ImVec2 centre = chip.centre();
    {
        theme::DrawListPainter frame_painter(draw);
        const ImVec2 frame_centre = centre;
        decor::paint_avatar_frame(frame_painter, look.decor.frame, frame_centre.x, frame_centre.y, CHIP / 2, {first, second},
                                  static_cast<float>(t));
    }
    // The dot's centre sits 5 in from the picture's bottom right corner. The disc of radius 6 in
    // the surface colour leaves a ring 2 wide around the coloured one of radius 4, setting it
    // apart from the picture.
    const ImVec2 dot(chip.max.x - 5, chip.max.y - 5);
    draw->AddCircleFilled(dot, 6, draw_color(theme::Surface), 16);
    draw->AddCircleFilled(dot, 4, draw_color(label.colour), 16);

    // The name may use the row up to its right end unless a Call button takes some of it below.
    float name_right = max.x;
    if (online_row) {
        ImGui::SetCursorScreenPos(ImVec2(max.x - 30, min.y + (ROW_HEIGHT - 30) / 2));
        // call_friend_button returns a request only when one is made, so whether a button was
        // drawn at all is read from the layout cursor: a changed y means something was laid out.
        // The cursor is read back after being set, so both readings come from ImGui.
        const float before = ImGui::GetCursorScreenPos().y;
        // Assigned only when this row asks for something, so that rows drawn later don't wipe out
        // the request of an earlier one.
        if (auto asked = social::call_friend_button(in.social, row.id, in.no_room_start, true))
            request = std::move(asked);
        if (ImGui::GetCursorScreenPos().y != before) {
            drawn.call_button = true;
            name_right = max.x - 30 - 8;
        }
    }
    // Picture and name are two separate click areas with a gap of 10. With a Call button the
    // name's area ends 38 before the right end, 30 for the button and 8 of gap, so a click on the
    // button can't also count as one on the name.
    const ImVec2 block_min(chip.max.x + 10, min.y + 1), block_max(name_right, min.y + 1 + 38);
    const widgets::Response block =
        widgets::interact(ImGui::GetID("nombre"), block_min, block_max, widgets::Sense::Click);
    widgets::pointing_hand(block);
    const float block_width = block_max.x - block_min.x;
    // Keeps a long or decorated name out of the Call button. The bottom edge is 4 lower than the
    // click area, and the final argument intersects this clip with the panel's own, so a
    // half-scrolled row stays inside the panel.
    draw->PushClipRect(block_min, ImVec2(block_max.x, block_max.y + 4), true);
    {
        theme::DrawListPainter name_painter(draw);
        decor::paint_styled_name(name_painter, ImVec2(block_min.x, block_min.y + 2), row.name, 14, gui::TextFont{gui::Family::Medium, 14},
                                 theme_color(theme::Text), decor::name_look(look.decor, {first, second}),
                                 static_cast<float>(t), block_width);
    }
    // Online rows show the presence text in its own colour; rows in a room use the muted one, and
    // there the status dot alone carries the colour.
    clipped_text(draw, font_for(gui::Family::Proportional, 12), ImVec2(block_min.x, block_min.y + 21), block_width,
                 theme_color(online_row ? label.colour : theme::Text3), label.text);
    draw->PopClipRect();
    ImGui::PopID();
    // The chip and the button have left the cursor wherever they ended, so the row is closed from
    // its saved top. It always takes ROW_HEIGHT, whatever was drawn in it.
    advance_to(min.x, min.y, width, ROW_HEIGHT);
    widgets::mark_item("amigo-" + row.name, label.text);

    drawn.name = row.name;
    drawn.label = label.text;
    drawn.in_room = !online_row;
    drawn.rect = card_rect(min, max);
    // Either area opens the profile; the Call button is left out, since its result travels through
    // the request instead.
    return {chip.clicked || block.clicked, drawn.rect};
}

// Paints the card behind what was drawn on the top channel from `top`.
void card_background(ImDrawList* draw, ImVec2 min, ImVec2 max, float radius) {
    // The fill would cover anything already drawn on the same channel. Callers therefore either
    // switch to channel 0 first, or, like tip_card, call this before drawing their contents.
    draw->AddRectFilled(min, max, draw_color(theme::Card), radius);
    draw->AddRect(min, max, draw_color(theme::Line), radius, 0, 1);
}

// Splits the rows by whether the profile carries a room, keeping their order within each group, so
// a friend appears under one heading only. The lists hold pointers into in.rows, which must stay
// unchanged during the call.
void friends_part(const SidebarInputs& in, SidebarOutcome& out) {
    std::vector<const social::FriendRow*> in_room, online;
    for (const social::FriendRow& row : in.rows) (row.profile.room ? in_room : online).push_back(&row);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const float width = ImGui::GetContentRegionAvail().x;
    // Rows that weren't clicked leave out.card alone, so a click on an earlier row survives the
    // rows drawn after it.
    const auto opened = [&](const social::FriendRow& row, const RowDrawn& drawn) {
        if (drawn.clicked) out.card = CardOpening{row.id, drawn.rect};
    };
    if (!in_room.empty()) {
        section_header(tr("In a room"));
        for (const social::FriendRow* row : in_room) {
            DrawnFriendRow drawn;
            const ImVec2 top = ImGui::GetCursorScreenPos();
            const float inner = width - 24;
            // The card's height is known only after the button has or hasn't been drawn, yet its
            // background must lie beneath. So the contents go to channel 1, the background later
            // to channel 0, and the merge puts 0 first. ImGui doesn't allow nested splits, so
            // nothing drawn in between may split this draw list again.
            draw->ChannelsSplit(2);
            draw->ChannelsSetCurrent(1);
            ImGui::SetCursorScreenPos(ImVec2(top.x + 12, top.y + 12));
            std::optional<social::RoomRequest> no_call;  // a room row has no Call button
            const RowDrawn row_drawn = friend_row(in, *row, false, inner, no_call, drawn);
            // With the card's top at 0, the row spans 12 to 52 and the button would start at 60
            // and end at 94, giving a card 106 high. Without a button the card ends 12 below the
            // row, at 64.
            const float before = ImGui::GetCursorScreenPos().y + 8;
            ImGui::SetCursorScreenPos(ImVec2(top.x + 12, before));
            if (auto asked = social::join_or_ask_button(in.social, row->id, row->profile.room, in.no_room_start, 34,
                                                        true, inner))
                out.request = std::move(asked);
            float bottom = before + 34 + 12;
            // The same cursor test as for the Call button: an unchanged y means no button was laid
            // out.
            if (ImGui::GetCursorScreenPos().y != before)
                drawn.button = room_screen::CardRect{top.x + 12, before, top.x + 12 + inner, before + 34};
            else
                bottom = before - 8 + 12;  // a room without an invitation: no button
            draw->ChannelsSetCurrent(0);
            card_background(draw, top, ImVec2(top.x + width, bottom), 14);
            draw->ChannelsMerge();
            // Restarts from the card's top, because the inner row and button were placed by hand
            // with a margin of 12.
            advance_to(top.x, top.y, width, bottom - top.y);
            space(4);
            opened(*row, row_drawn);
            t_drawn.rows.push_back(std::move(drawn));
        }
        space(12);
    }
    if (!online.empty()) {
        section_header(tr("Online"));
        for (const social::FriendRow* row : online) {
            DrawnFriendRow drawn;
            // Unlike the rows in a room, these have no card and no margin, and the Call button
            // writes straight into the outcome.
            const RowDrawn row_drawn = friend_row(in, *row, true, width, out.request, drawn);
            opened(*row, row_drawn);
            t_drawn.rows.push_back(std::move(drawn));
        }
    }
}

// Holds its own copy of the charter, since the SavedCommunityRead it comes from lives for only one
// turn of the collecting loop while the rows are drawn afterwards.
struct ListedCommunity {
    communities::CommunityId id{};
    community::Charter charter;
};

// The community's voice channels with people in their rooms now, in charter order.
struct BusyChannel {
    // Both pointers are borrowed: the channel from the listed community's charter, the room from
    // the state's channel_rooms. They are good only while neither container changes, so they are
    // used within the same frame and not kept.
    const community::Channel* channel = nullptr;
    const communities::channel_room_state::LiveWithNames* room = nullptr;
};
// Goes through the charter's channels, so a room whose channel the charter doesn't list is left
// out. A room in another state than LiveWithNames, or with a count of zero, is skipped as well.
std::vector<BusyChannel> busy_voice_channels(const communities::CommunityUiState& state,
                                             const ListedCommunity& listed) {
    std::vector<BusyChannel> busy;
    for (const community::Channel& channel : listed.charter.channels) {
        if (channel.is_text()) continue;
        const auto found = state.channel_rooms.find({listed.id, channel.id});
        if (found == state.channel_rooms.end()) continue;
        const auto* room = std::get_if<communities::channel_room_state::LiveWithNames>(&found->second.first);
        if (room && room->count > 0) busy.push_back({&channel, room});
    }
    return busy;
}

// The map is ordered by community and then channel, so one community's rooms lie together: the
// search starts at its channel 1 and stops at the first key of another community. It needs no
// charter, so it also works before one has been read.
bool has_busy_channel_room(const communities::CommunityUiState& state, const communities::CommunityId& id) {
    for (auto it = state.channel_rooms.lower_bound({id, 1}); it != state.channel_rooms.end() && it->first.first == id;
         ++it) {
        const auto* room = std::get_if<communities::channel_room_state::LiveWithNames>(&it->second.first);
        if (room && room->count > 0) return true;
    }
    return false;
}

// An unknown count and a count of zero both answer false.
bool people_around(const communities::CommunityUiState& state, const communities::CommunityId& id) {
    const std::optional<std::uint64_t> around = social::community_people_around(state, id);
    return around && *around != 0;
}

void community_row(const SidebarInputs& in, const ListedCommunity& listed, std::uint64_t unread,
                   std::optional<std::uint64_t> around, SidebarOutcome& out, DrawnCommunity& drawn) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 min = ImGui::GetCursorScreenPos();
    const float width = ImGui::GetContentRegionAvail().x;
    const ImVec2 max(min.x + width, min.y + ROW_HEIGHT);
    // Hashing the community's id instead of its name keeps two communities with the same name
    // apart.
    const ImGuiID id = ImHashData(listed.id.data(), listed.id.size(), ImGui::GetID("comunidad"));
    const widgets::Response row = widgets::interact(id, min, max, widgets::Sense::Click);
    if (row.hovered) draw->AddRectFilled(min, max, draw_color(theme::Surface2), 10);
    widgets::pointing_hand(row);
    // A 28 by 28 icon centred 18 from the left and halfway down the row: it spans 4 to 32 across
    // and 6 to 34 down, and the text starts at 42.
    const ImVec2 icon_min(min.x + 18 - 14, min.y + ROW_HEIGHT / 2 - 14), icon_max(icon_min.x + 28, icon_min.y + 28);
    const theme::Rgba colour = room_screen::community_color(listed.charter.colour);
    // Null both when the charter names no picture and when the cache gives no texture for it; the
    // initial tile stands in for either case.
    const gui::Texture* picture =
        listed.charter.picture ? communities::community_picture_texture(in.communities.picture_cache,
                                                                        listed.charter.picture->id)
                               : nullptr;
    if (picture)
        widgets::paint_community_icon(draw, icon_min, icon_max, widgets::CommunityPicture{picture, colour}, false, false);
    else
        widgets::paint_initial_tile(draw, icon_min, icon_max, room_screen::community_glyph(listed.charter.icon), colour);
    const float text_x = icon_max.x + 10;
    clipped_text(draw, font_for(gui::Family::Medium, 13.5f), ImVec2(text_x, min.y + 4), max.x - 30 - text_x,
                 theme_color(theme::Text), listed.charter.name);
    // Unread messages win over people around: with 3 unread and 5 around, the line says there are
    // 3 new messages. It stays empty when the community is listed only for its busy voice
    // channels.
    std::string second;
    theme::Slot second_colour = theme::Text3;
    if (unread != 0) {
        second = tr_format("{count} new messages", {{"count", unread}});
        second_colour = theme::Accent;
    } else if (around && *around != 0) {
        second = tr_format("{count} around", {{"count", *around}});
    }
    if (!second.empty())
        clipped_text(draw, font_for(gui::Family::Proportional, 12), ImVec2(text_x, min.y + 22), max.x - 8 - text_x,
                     theme_color(second_colour), second);
    advance_to(min.x, min.y, width, ROW_HEIGHT);
    drawn.name = listed.charter.name;
    drawn.second_line = second;
    drawn.rect = card_rect(min, max);
    if (row.clicked) out.community_choice = communities::ChannelCallAction{2, 0, listed.id};
}

void channel_row(const SidebarInputs& in, const ListedCommunity& listed, const BusyChannel& busy,
                 SidebarOutcome& out, DrawnCommunity& drawn) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 min = ImGui::GetCursorScreenPos();
    const float width = ImGui::GetContentRegionAvail().x;
    const ImVec2 max(min.x + width, min.y + CHANNEL_ROW_HEIGHT);
    const std::uint16_t channel_id = busy.channel->id;
    // The channel's id is hashed on top of the community's, so channel 3 of one community and
    // channel 3 of another are different widgets.
    const ImGuiID id = ImHashData(&channel_id, sizeof channel_id,
                                  ImHashData(listed.id.data(), listed.id.size(), ImGui::GetID("canal")));
    const widgets::Response row = widgets::interact(id, min, max, widgets::Sense::Click);
    if (row.hovered) draw->AddRectFilled(min, max, draw_color(theme::Surface2), 6);
    // The hand appears only when a click would do something; the click at the end of this function
    // is tied to the same condition.
    if (in.no_room_start) widgets::pointing_hand(row);
    widgets::hover_text(row, tr("Join the call"));
    const bool quiet = busy.channel->kind == static_cast<std::uint8_t>(community::ChannelKind::Quiet);
    widgets::draw_text_centred(draw, font_for(gui::Family::Icons, 14), ImVec2(min.x + 40, min.y + CHANNEL_ROW_HEIGHT / 2),
                               theme_color(theme::Accent), quiet ? room_screen::ICON_VOICE_ALT : widgets::ICON_VOLUME);
    // The room can report a count without names. Only rooms with a count above zero get here, so
    // the text never says that nobody is in the call.
    const std::string people = busy.room->names.empty()
                                   ? tr_format("{count} in the call", {{"count", busy.room->count}})
                                   : social::people_summary_text(busy.room->names, busy.room->count);
    const std::string text = busy.channel->name + CHANNEL_JOINER + people;
    // Starts 54 in, to the right of the icon centred at 40, and ends 6 before the row's right end.
    clipped_text(draw, font_for(gui::Family::Proportional, 12.5f), ImVec2(min.x + 54, min.y + 7), width - 60,
                 theme_color(theme::Text2), text);
    advance_to(min.x, min.y, width, CHANNEL_ROW_HEIGHT);
    drawn.channels.push_back(text);
    drawn.channel_rects.push_back(card_rect(min, max));
    // While another room start is under way the click is dropped, not queued.
    if (row.clicked && in.no_room_start)
        out.community_choice = communities::ChannelCallAction{communities::ChannelCallAction::JOIN, channel_id, listed.id};
}

// Works in two passes: the first goes through the saved communities, collects those that can be
// listed and notes whether any has something going on; the second draws. This way a sidebar with
// nothing to show gets neither the title nor the gap above it.
void communities_part(const SidebarInputs& in, SidebarOutcome& out) {
    const communities::CommunityUiState& state = in.communities;
    bool shown = false;
    std::vector<ListedCommunity> listed;
    const auto& saved = in.settings.communities;
    for (std::size_t at = 0; at < saved.size(); ++at) {
        const communities::SavedCommunityRead read(state, saved[at], at, in.clock);
        const std::optional<communities::CommunityId>& id = read.id();
        // Entries whose read gives no id and blocked communities are passed over before anything
        // is counted, so unread messages in a blocked one can't bring up the section.
        if (!id || state.blocked_communities.contains(*id)) continue;
        // Once one community has answered yes, the short circuit spares the remaining ones these
        // lookups.
        shown = shown || social::community_unread_count(state, *id) != 0 || people_around(state, *id) ||
                has_busy_channel_room(state, *id);
        // A community is listed only when its read yields a charter that isn't dissolved, since
        // the name, icon and channels all come from it.
        if (const community::SignedCharter* derived = read.derived(); derived && !derived->charter.dissolved)
            listed.push_back({*id, derived->charter});
    }
    if (!shown) return;
    space(24);
    bool titled = false;
    for (const ListedCommunity& community : listed) {
        const std::vector<BusyChannel> busy = busy_voice_channels(state, community);
        const std::uint64_t unread = social::community_unread_count(state, community.id);
        const std::optional<std::uint64_t> around = social::community_people_around(state, community.id);
        // Repeats the test for each community: one with activity brings up the section, but the
        // quiet ones still get no row.
        if (busy.empty() && unread == 0 && !(around && *around != 0)) continue;
        // The title waits for the first community that really gets a row, so it can't stand above
        // an empty list.
        if (!titled) {
            const gui::FontId font = font_for(gui::Family::Semibold, 14);
            const std::string_view title = tr("Your communities");
            const ImVec2 at = ImGui::GetCursorScreenPos();
            const ImVec2 size = widgets::text_size(font, title);
            widgets::draw_text(ImGui::GetWindowDrawList(), font, at, theme_color(theme::Text), title);
            advance_to(at.x, at.y, size.x, size.y);
            space(4);
            titled = true;
        }
        DrawnCommunity drawn;
        community_row(in, community, unread, around, out, drawn);
        for (const BusyChannel& channel : busy) channel_row(in, community, channel, out, drawn);
        space(4);
        t_drawn.communities.push_back(std::move(drawn));
    }
}

// Answers whether the level card was clicked.
bool level_card(const settings_store::Progress& progress, float width) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 top = ImGui::GetCursorScreenPos();
    // Same channel technique as the friend cards: the bottom edge depends on the text heights, so
    // the background is drawn last and merged underneath.
    draw->ChannelsSplit(2);
    draw->ChannelsSetCurrent(1);
    const ImVec2 inner(top.x + 14, top.y + 14);
    const ImVec2 emblem_max(inner.x + 64, inner.y + 52);
    levels::paint_level_emblem(draw, inner, emblem_max, progress.level, 1, 0, true);
    // The text column takes what the emblem leaves. In a card 300 wide it starts at 14 + 64 + 12 =
    // 90 and is 300 - 14 - 90 = 196 wide.
    const float column_x = emblem_max.x + 12, column_width = top.x + width - 14 - column_x;
    const gui::FontId level_font = font_for(gui::Family::Semibold, 14);
    const gui::FontId xp_font = font_for(gui::Family::Proportional, 12);
    const gui::FontId next_font = font_for(gui::Family::Proportional, 11.5f);
    const std::string level_text = tr_format("Level {level}", {{"level", progress.level}});
    const std::string xp_text = levels::format_grouped_number(progress.xp) + " XP";
    const ImVec2 level_size = widgets::text_size(level_font, level_text);
    const ImVec2 xp_size = widgets::text_size(xp_font, xp_text);
    float y = inner.y;
    widgets::draw_text(draw, level_font, ImVec2(column_x, y), theme_color(theme::Text), level_text);
    // Lines up the bottoms of the two texts, which have different font sizes, instead of their
    // tops.
    widgets::draw_text(draw, xp_font, ImVec2(column_x + level_size.x + 8, y + level_size.y - xp_size.y),
                       theme_color(theme::Text3), xp_text);
    y += std::max(level_size.y, xp_size.y) + 4;
    ImGui::SetCursorScreenPos(ImVec2(column_x, y));
    // At least 8 wide, so a narrow panel can't hand the bar a zero or negative width.
    levels::level_progress_bar(std::max(column_width, 8.f), progress.xp);
    // Moves on by fixed amounts, 8 for the bar and 4 of gap, without reading the cursor; a change
    // to the bar's height has to be made here as well.
    y += 8 + 4;
    const std::string next = levels::xp_to_next_level_text(progress.xp);
    clipped_text(draw, next_font, ImVec2(column_x, y), column_width, theme_color(theme::Text3), next);
    y += widgets::text_size(next_font, next).y;
    // The taller of emblem and text decides. The emblem ends at 66, so the card is never lower
    // than 80.
    const float bottom = std::max(emblem_max.y, y) + 14;
    draw->ChannelsSetCurrent(0);
    card_background(draw, top, ImVec2(top.x + width, bottom), 18);
    draw->ChannelsMerge();
    const widgets::Response card = widgets::interact(ImGui::GetID("tarjeta-nivel"), top, ImVec2(top.x + width, bottom),
                                                     widgets::Sense::Click);
    widgets::pointing_hand(card);
    widgets::hover_text(card, tr("See your challenges"));
    advance_to(top.x, top.y, width, bottom - top.y);
    return card.clicked;
}

// Everything is measured before anything is drawn, so the background can go first and no channel
// split is needed, unlike in level_card.
void tip_card(std::size_t tip, float width) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 top = ImGui::GetCursorScreenPos();
    const gui::FontId glyph_font = font_for(gui::Family::Icons, 15);
    const gui::FontId title_font = font_for(gui::Family::Semibold, 13);
    const gui::FontId text_font = font_for(gui::Family::Proportional, 12.5f);
    const std::string_view title = tr("Tip of the day");
    const std::string_view text = tip_text(tip);
    const ImVec2 glyph_size = widgets::text_size(glyph_font, ICON_TIP);
    const ImVec2 title_size = widgets::text_size(title_font, title);
    const float header = std::max(glyph_size.y, title_size.y);
    // Leaves 14 on each side. The text is measured and drawn with this same width, so the card's
    // height fits the wrapped lines.
    const float inner_width = width - 28;
    const ImVec2 text_size = widgets::text_size(text_font, text, inner_width);
    const float bottom = top.y + 14 + header + 8 + text_size.y + 14;
    card_background(draw, top, ImVec2(top.x + width, bottom), 18);
    widgets::draw_text(draw, glyph_font, ImVec2(top.x + 14, top.y + 14 + (header - glyph_size.y) / 2),
                       theme_color(theme::Warning), ICON_TIP);
    widgets::draw_text(draw, title_font, ImVec2(top.x + 14 + glyph_size.x + 6, top.y + 14 + (header - title_size.y) / 2),
                       theme_color(theme::Text), title);
    widgets::draw_text(draw, text_font, ImVec2(top.x + 14, top.y + 14 + header + 8), theme_color(theme::Text2), text,
                       inner_width);
    widgets::mark_area("consejo", title, top, ImVec2(top.x + width, bottom));
    advance_to(top.x, top.y, width, bottom - top.y);
}

// Pushes the level card and the tip down to the panel's bottom edge. The gap above them has to be
// known before they are drawn, so it is worked out from the height they had the last time.
void bottom_block(const SidebarInputs& in, float panel_bottom, SidebarOutcome& out) {
    space(24);
    const std::optional<settings_store::Progress>& progress = in.settings.levels;
    const bool level_shown = !in.settings.levels_off && progress.has_value();
    ImGuiStorage* memory = ImGui::GetStateStorage();
    // One stored height serves both forms of the block. When the level card appears or disappears,
    // the old height is used for one frame and then corrected at the end of this function.
    const ImGuiID height_id = ImGui::GetID("bloque-inferior");
    const float expected = memory->GetFloat(height_id, level_shown ? BOTTOM_WITH_LEVEL : BOTTOM_WITHOUT_LEVEL);
    // With the panel's bottom at 900, the cursor at 500 and an expected height of 208, the gap is
    // 192. When the content above is too long the gap is negative, and the block simply follows
    // it.
    const float gap = panel_bottom - ImGui::GetCursorScreenPos().y - expected;
    if (gap > 0 && in.placement == SidebarPlacement::Panel) space(snap(gap));
    const float start = ImGui::GetCursorScreenPos().y;
    const float width = ImGui::GetContentRegionAvail().x;
    if (level_shown) {
        out.open_levels = level_card(*progress, width);
        space(12);
    }
    t_drawn.tip = tip_of_the_day(in.clock.wall_now());
    tip_card(t_drawn.tip, width);
    const float height = ImGui::GetCursorScreenPos().y - start;
    t_drawn.level_card = level_shown;
    t_drawn.bottom_top = start;
    t_drawn.bottom_height = height;
    // This frame was laid out with an outdated height, so the new one is stored and another frame
    // asked for at once. The half-pixel tolerance keeps tiny rounding differences from causing a
    // repaint on every frame.
    if (std::abs(height - expected) > 0.5f) {
        memory->SetFloat(height_id, height);
        in.repaint.request_repaint_after(std::chrono::nanoseconds(0));
    }
}

}  // namespace

// Counts whole 24-hour days from the clock's epoch, with no time zone applied, and takes the
// remainder: day 20003 with ten tips gives index 3. Times before the epoch give the first tip,
// which also keeps a negative count out of the unsigned cast.
std::size_t tip_of_the_day(task::WallTime now) {
    const auto since = now.time_since_epoch();
    if (since.count() < 0) return 0;
    const auto days = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() / 86'400'000'000'000LL;
    return static_cast<std::uint32_t>(days) % TIPS.size();
}

// An index out of range falls back to the first tip. The translation is looked up on each call, so
// nothing here holds on to a text in an earlier language.
std::string_view tip_text(std::size_t index) { return tr(TIPS[index < TIPS.size() ? index : 0]); }

SidebarOutcome home_sidebar_ui(const SidebarInputs& in) {
    // Clears the record first, so that parts not drawn this time, such as the requests button,
    // don't keep last frame's values.
    t_drawn = {};
    SidebarOutcome out;
    // With no vertical spacing added by ImGui, the gaps come from space() alone. The style must be
    // popped before returning, so an early return added below would have to pop it too.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 0));
    // Taken before anything is drawn, because the available height shrinks as the cursor moves
    // down.
    float panel_bottom = ImGui::GetCursorScreenPos().y + ImGui::GetContentRegionAvail().y;
    // Only in the Panel placement does the block stick to the bottom, so only there can
    // clear_below raise that edge; the smaller y wins.
    if (in.clear_below && in.placement == SidebarPlacement::Panel) panel_bottom = std::min(panel_bottom, *in.clear_below);
    const float width = ImGui::GetContentRegionAvail().x;
    ImDrawList* draw = ImGui::GetWindowDrawList();

    // "Right now", and how many are online at the row's right end.
    {
        const ImVec2 at = ImGui::GetCursorScreenPos();
        const gui::FontId title_font = font_for(gui::Family::Heading, 16);
        const std::string_view title = tr("Right now");
        const ImVec2 title_size = widgets::text_size(title_font, title);
        widgets::draw_text(draw, title_font, ImVec2(at.x + 4, at.y), theme_color(theme::Text), title);
        if (!in.rows.empty()) {
            const gui::FontId count_font = font_for(gui::Family::Proportional, 12);
            // Counts all the rows, including friends who are in a room: two in a room and three
            // others read as "5 online".
            std::string count = tr_format("{count} online", {{"count", in.rows.size()}});
            const ImVec2 size = widgets::text_size(count_font, count);
            widgets::draw_text(draw, count_font, ImVec2(at.x + width - size.x, at.y + (title_size.y - size.y) / 2),
                               theme_color(theme::Text3), count);
            t_drawn.online_count = std::move(count);
        }
        advance_to(at.x, at.y, width, title_size.y);
        space(12);
    }

    std::size_t received = 0;
    bool any_mutual = false;
    for (const settings_store::Friend& f : in.settings.friends) {
        // Adds 1 for each received request, as the comparison converts to 0 or 1. The button needs
        // the number, while the message for an empty list only needs to know whether a mutual
        // friend exists.
        received += f.state == settings_store::FriendState::Received;
        any_mutual = any_mutual || f.state == settings_store::FriendState::Mutual;
    }
    if (received != 0) {
        std::string label = tr_format("Friend requests: {count}", {{"count", received}});
        // Copied here, before the label is moved into the button.
        t_drawn.requests_button = label;
        const widgets::Response button = friends_button(std::move(label), width, 34, "solicitudes-amistad");
        t_drawn.requests_rect = card_rect(button.min, button.max);
        out.open_friends = button.clicked;
        space(12);
    }

    // Without rows the message depends on mutual friends only: someone whose requests are all
    // still pending is invited to add friends, not told that nobody is online.
    if (!in.rows.empty())
        friends_part(in, out);
    else
        message_row(any_mutual ? tr("None of your friends are online right now.")
                               : tr("Add your friends to see here when they're online and join their rooms."),
                    width);

    space(12);
    const widgets::Response add = friends_button(std::string(tr("Add a friend")), width, 38, "barra-anadir-amigo");
    t_drawn.add_friend_rect = card_rect(add.min, add.max);
    // Both buttons ask for the same thing, so the earlier click is kept in the condition; a plain
    // assignment would lose a click on the requests button.
    out.open_friends = add.clicked || out.open_friends;

    communities_part(in, out);
    // Has to be the last part drawn, since it fills the space from the cursor down to the panel's
    // bottom.
    bottom_block(in, panel_bottom, out);
    t_drawn.panel_bottom = panel_bottom;
    ImGui::PopStyleVar();
    // Recorded after all the parts have run, so the record holds the same outcome the caller gets.
    t_drawn.outcome = out;
    return out;
}

// Refers to this thread's live record, which the next home_sidebar_ui call on the thread
// overwrites; copy it to compare two frames.
const DrawnSidebar& last_drawn_sidebar() { return t_drawn; }

}  // namespace tolvenar::home
