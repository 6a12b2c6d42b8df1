/*
 * Lists the friends and saved rooms that match a typed query and draws them in a panel over a
 * darkened window, anew each frame. draw_palette builds the rows from the query as the frame
 * begins, moves the selection by the arrow keys, draws the backdrop and then the panel, and only
 * then decides whether a click, Enter or Escape ends the palette. Text typed in the field
 * therefore shows in the rows of the next frame. The query, the selection and early typing live in
 * the caller's SearchState, and a thread-local record keeps what was drawn.
 */
#include "home/search_palette.h"

#include "gui/icon_table.h"
#include "gui/input_events.h"
#include "i18n/i18n.h"
#include "widgets/dialog_frame.h"
#include "social/person_pieces.h"
#include "text/text_rules.h"
#include "widgets/avatars.h"
#include "widgets/icons.h"
#include "widgets/test_marks.h"
#include "widgets/text_field.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

namespace tolvenar::home {

namespace {
// Its own namespace: the unity build joins this file with the rail's.
namespace palette {

using theme::theme_color;
using widgets::draw_color;
using widgets::font_for;

constexpr const char* ICON_SEARCH = icons::MAGNIFYING_GLASS;  // magnifying-glass: the magnifier
constexpr float PANEL_LIMIT = 520, PANEL_EDGE = 48, PANEL_MARGIN = 18, PANEL_RADIUS = 8;
constexpr float ROW_HEIGHT = 48, FIELD_HEIGHT = 40;
constexpr std::size_t QUERY_MAX_CHARACTERS = 200;
constexpr ImU32 BACKDROP = IM_COL32(0, 0, 0, 150);
// Shared by the backdrop and the panel. NoNav leaves the arrow keys to draw_palette, which moves
// the selection itself.
constexpr ImGuiWindowFlags LAYER_FLAGS = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                         ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoScrollWithMouse |
                                         ImGuiWindowFlags_NoNav;

thread_local DrawnPalette t_drawn;

DrawnPalette::Box box(ImVec2 min, ImVec2 max) { return {min.x, min.y, max.x, max.y}; }

std::string_view status_text(wire::Availability availability) {
    switch (availability) {
    case wire::Availability::Away: return tr("Away");
    case wire::Availability::DoNotDisturb: return tr("Do not disturb");
    default: return tr("Online");
    }
}

// The first case that fits decides what choosing the friend does. An open room counts only with an
// invite to join by. With an empty invite it falls through to the last case, like a closed room or
// none, so a friend with Open{""} who is set to do not disturb shows that status and "Call".
SearchResult friend_result(const social::FriendRow& row) {
    SearchResult result;
    result.title = row.name;
    result.person = true;
    result.id = row.id;
    const auto& room = row.profile.room;
    const auto* open = room ? std::get_if<wire::friend_room::Open>(&*room) : nullptr;
    if (open && !open->invite.empty()) {
        result.subtitle = tr("In a room");
        result.action = std::string(tr("Join"));
        result.target = social::room_request::OpenInvite{open->invite};
    } else if (room && std::holds_alternative<wire::friend_room::Private>(*room)) {
        result.subtitle = tr("In a private room");
        result.action = std::string(tr("Ask to join"));
        result.target = social::room_request::AskToJoin{row.id};
    } else {
        result.subtitle = status_text(row.profile.availability);
        result.action = std::string(tr("Call"));
        result.target = social::room_request::CallFriend{row.id};
    }
    return result;
}

// index is the room's place in settings.rooms, not in the results, since an OpenSaved target names
// the room by it. Friends inside change the words but not the target: an own room with two inside
// reads "2 inside" and "Join", an empty one "Your room" and "Open".
SearchResult room_result(std::size_t index, const settings_store::SavedRoom& room, std::size_t inside) {
    SearchResult result;
    result.title = room.name;
    result.target = social::saved_room_target(index, room);
    // The target opens the room by its own keys exactly when they decode.
    const bool mine = result.target && std::holds_alternative<social::room_request::OpenSaved>(*result.target);
    if (inside > 0)
        result.subtitle = tr_format("{count} inside", {{"count", inside}});
    else
        result.subtitle = mine ? tr("Your room") : tr("Saved");
    result.action = std::string(mine && inside == 0 ? tr("Open") : tr("Join"));
    return result;
}

// The panel's height for its rows, worked out before they are drawn so
// that it sits centred from its first frame.
float panel_height(std::size_t rows, gui::FontId help_font, gui::FontId empty_font, std::string_view empty) {
    // These sums must follow the spacing in search_field_ui and draw_palette step for step, or the
    // panel is cut short or gapes at the foot. Three rows take 18 + 48 + 6 at the top, then 144 +
    // 2 and one line of help, then 18 below: 236 and the help's height.
    float height = PANEL_MARGIN + 4 + FIELD_HEIGHT + 4 + 6;
    if (rows > 0)
        height += static_cast<float>(rows) * ROW_HEIGHT + 2 + widgets::text_size(help_font, "A").y;
    else
        height += 16 + widgets::text_size(empty_font, empty).y + 16;
    return height + PANEL_MARGIN;
}

// The palette's input row in its frame; the field's id.
ImGuiID search_field_ui(std::string& query, std::u32string& typed_early, std::uint64_t& selected, float width,
                        std::span<const gui::InputEvent> events) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const ImVec2 frame_max(at.x + width, at.y + 4 + FIELD_HEIGHT + 4);
    draw->AddRectFilled(at, frame_max, draw_color(theme::Field), 14);
    draw->AddRect(at, frame_max, draw_color(theme::Line), 14, 0, 1);
    const gui::FontId glyph_font = font_for(gui::Family::Icons, 18);
    const ImVec2 glyph = widgets::text_size(glyph_font, ICON_SEARCH);
    widgets::draw_text(draw, glyph_font, ImVec2(at.x + 14, at.y + 4 + (FIELD_HEIGHT - glyph.y) / 2),
                       theme_color(theme::Text3), ICON_SEARCH);
    const float field_x = at.x + 14 + glyph.x + 10;
    ImGui::SetCursorScreenPos(ImVec2(field_x, at.y + 4));
    ImGui::PushStyleColor(ImGuiCol_TextDisabled, draw_color(theme::Text3));
    // What came before the field had the keyboard goes first, ahead of this
    // frame's typing: taken in if the field has the keyboard now.
    ImVector<ImWchar>& queued = ImGui::GetIO().InputQueueCharacters;
    // Inserting at place i keeps the order: "ab" kept from before and "c" typed now queue as
    // "abc". ImGui empties this queue at the end of each frame, so putting the same text in again
    // on the next frame does not double it.
    for (std::size_t i = 0; i < typed_early.size(); ++i)
        queued.insert(queued.begin() + static_cast<int>(i), static_cast<ImWchar>(typed_early[i]));
    const widgets::TextEditResponse edit =
        widgets::line_edit("##consulta", query, tr("Search friends and rooms"), std::max(frame_max.x - 14 - field_x, 1.f),
                           FIELD_HEIGHT, font_for(gui::Family::Proportional, 15), QUERY_MAX_CHARACTERS);
    ImGui::PopStyleColor();
    bool changed = edit.changed;
    // The field takes the keyboard a frame after it asks for it: what is
    // typed until then is kept and typed into the field once it has it.
    // What comes in the frame it takes it the window's loop hands on itself
    // (gui::CharacterCarry).
    if (edit.has_focus && !edit.gained_focus) {
        // The field has had the keyboard since an earlier frame and has been given the queue
        // filled above. On the frame it gains the keyboard the text is still kept, and queued once
        // more on the next.
        typed_early.clear();
    } else if (!ImGui::IsAnyItemActive()) {
        // Reached only while no item is active, so typing meant for another field is not taken.
        // Control characters below 0x20 are left out, and the upper bound keeps each character
        // within 16 bits for the cast to ImWchar above.
        for (const gui::InputEvent& event : events)
            if (const auto* typed = std::get_if<gui::TextEvent>(&event);
                typed && typed->codepoint >= 0x20 && typed->codepoint <= 0xFFFF &&
                typed_early.size() < QUERY_MAX_CHARACTERS)
                typed_early.push_back(typed->codepoint);
    }
    widgets::mark_item("buscador-consulta", query);
    // The field keeps the keyboard while the palette is open; not while the
    // pointer is down, as taking the focus would take a row's click.
    if (!edit.has_focus && !ImGui::IsAnyItemActive() && !ImGui::IsAnyMouseDown()) ImGui::SetKeyboardFocusHere(-1);
    // The old position belonged to the rows of the old query, so a changed query starts again at
    // the first row.
    if (changed) selected = 0;
    ImGui::SetCursorScreenPos(ImVec2(at.x, frame_max.y));
    ImGui::Dummy(ImVec2(width, 0));
    return edit.response.id;
}

struct RowResponse {
    bool clicked = false;
    bool hovered = false;
};

RowResponse result_row(const SearchResult& result, std::size_t index, bool selected, const social::SocialState& social,
                       float width) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 min = ImGui::GetCursorScreenPos();
    const ImVec2 max(min.x + width, min.y + ROW_HEIGHT);
    // The id comes from the row's position and not its title, so that two friends or rooms of the
    // same name stay apart.
    const widgets::Response row = widgets::interact(ImGui::GetID(reinterpret_cast<const void*>(index + 1)), min, max,
                                                    widgets::Sense::Click);
    widgets::pointing_hand(row);
    if (selected) draw->AddRectFilled(min, max, draw_color(theme::Selected), 10);
    const ImVec2 centre(min.x + 26, (min.y + max.y) / 2);
    const ImVec2 picture_min(centre.x - 16, centre.y - 16), picture_max(centre.x + 16, centre.y + 16);
    if (result.person)
        widgets::paint_avatar(draw, picture_min, picture_max, social::peer_avatar_texture(social, result.id),
                              result.title);
    else
        widgets::paint_initial_avatar(draw, picture_min, picture_max, result.title);
    // 110 at the right is kept free for the action: a row of 484 leaves 320 for the title and
    // subtitle, which are cut to fit.
    const float text_x = picture_max.x + 12, text_width = std::max(max.x - 110 - text_x, 1.f);
    const gui::FontId title_font = font_for(gui::Family::Medium, 14);
    const gui::FontId subtitle_font = font_for(gui::Family::Proportional, 12);
    widgets::draw_text(draw, title_font, ImVec2(text_x, min.y + 7), theme_color(theme::Text),
                       widgets::elide_to_width(title_font, result.title, text_width));
    widgets::draw_text(draw, subtitle_font, ImVec2(text_x, min.y + 26), theme_color(theme::Text3),
                       widgets::elide_to_width(subtitle_font, result.subtitle, text_width));
    if (result.action) {
        const gui::FontId action_font = font_for(gui::Family::Semibold, 12.5f);
        const std::string label = selected ? *result.action + "  \xe2\x86\xb5" : *result.action;
        const ImVec2 size = widgets::text_size(action_font, label);
        widgets::draw_text(draw, action_font, ImVec2(max.x - 14 - size.x, centre.y - size.y / 2),
                           theme_color(selected ? theme::Accent : theme::Text3), label);
    }
    ImGui::SetCursorScreenPos(min);
    ImGui::Dummy(ImVec2(width, ROW_HEIGHT));
    widgets::mark_item("resultado-" + result.title, result.subtitle);
    return {row.clicked, row.hovered};
}


// Fills the list in three passes and returns as soon as it is full, so a later group gets only the
// places the earlier ones leave. Five matching online friends and six matching rooms give five
// friends and three rooms.
std::vector<SearchResult> build_results(std::string_view query, std::span<const social::FriendRow> rows,
                                         const settings_store::Stored& settings,
                                         const std::map<social::UserId, social::ReceivedProfile>& friend_profiles,
                                         social::SavedRoomMatcher& matcher) {
    const std::string q = i18n::lower_case(text::trim_white_space(query));
    // Looks for the query anywhere in the name, not only at its start: "bby" finds "Bobby's". Both
    // sides are lower-cased, so capitals do not matter.
    const auto matches = [&](std::string_view name) { return q.empty() || i18n::lower_case(name).find(q) != std::string::npos; };
    std::vector<SearchResult> results;
    results.reserve(SEARCH_RESULTS_MAX);
    const auto full = [&] { return results.size() >= SEARCH_RESULTS_MAX; };
    for (const social::FriendRow& row : rows) {
        if (full()) return results;
        if (matches(row.name)) results.push_back(friend_result(row));
    }
    for (std::size_t i = 0; i < settings.rooms.size(); ++i) {
        if (full()) return results;
        const settings_store::SavedRoom& room = settings.rooms[i];
        if (matches(room.name)) results.push_back(room_result(i, room, matcher.friends_in(friend_profiles, room).size()));
    }
    // The rows are the mutual friends with a profile: the others are offline.
    for (const settings_store::Friend& f : settings.friends) {
        if (full()) return results;
        // A friend with a profile is left to the first pass, so that nobody is listed twice;
        // requests sent or received are not friends yet.
        if (f.state != settings_store::FriendState::Mutual || friend_profiles.contains(f.id) || !matches(f.name))
            continue;
        // action and target stay empty, so the row is shown but choosing it does nothing.
        SearchResult result;
        result.title = f.name;
        result.subtitle = tr("Offline");
        result.person = true;
        result.id = f.id;
        results.push_back(std::move(result));
    }
    return results;
}

PaletteOutcome draw_palette(SearchState& state, const PaletteInputs& in) {
    t_drawn = {};
    PaletteOutcome out;
    std::vector<SearchResult> results = build_results(state.query, in.rows, in.settings, in.social.friend_profiles,
                                                       in.matcher);
    const std::uint64_t count = results.size();
    // The list may have shrunk since the last frame: a selection of 6 with three rows left becomes
    // 2. The empty list is handled apart, as count - 1 would wrap around.
    state.selected = count == 0 ? 0 : std::min<std::uint64_t>(state.selected, count - 1);
    // One step a frame, however many presses the frame holds.
    if (gui::key_pressed(in.events, gui::Key::ArrowDown) && state.selected + 1 < count) ++state.selected;
    if (gui::key_pressed(in.events, gui::Key::ArrowUp) && state.selected > 0) --state.selected;
    const bool enter = gui::key_pressed(in.events, gui::Key::Enter);
    // Read before the field is drawn: a popup open at this moment keeps Escape from closing the
    // palette too, even if the popup is gone by the time Escape is looked at below.
    const bool popup_was_open = widgets::popup_open();

    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    const ImVec2 screen_min = viewport->Pos, screen_max(viewport->Pos.x + viewport->Size.x,
                                                        viewport->Pos.y + viewport->Size.y);
    // The backdrop: a window of its own over everything, taking every click.
    ImGui::SetNextWindowPos(screen_min);
    ImGui::SetNextWindowSize(viewport->Size);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
    ImGui::Begin("##buscador-fondo", nullptr, LAYER_FLAGS | ImGuiWindowFlags_NoBackground);
    ImGui::PopStyleVar(3);
    // Brought to the front each frame, and the panel after it, so the order stays home screens,
    // backdrop, panel.
    ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
    // Kept for the shadow, which falls outside the panel, whose own draw list is clipped to its
    // window.
    ImDrawList* backdrop_draw = ImGui::GetWindowDrawList();
    backdrop_draw->AddRectFilled(screen_min, screen_max, BACKDROP);
    const widgets::Response backdrop =
        widgets::interact(ImGui::GetID("fondo"), screen_min, screen_max, widgets::Sense::ClickAndDrag);
    ImGui::End();

    const gui::FontId help_font = font_for(gui::Family::Proportional, 11.5f);
    const gui::FontId empty_font = font_for(gui::Family::Proportional, 13);
    // The text is chosen by the trimmed query, as a query of spaces lists everything: no rows then
    // means there is nothing to find yet.
    const std::string_view empty = text::trim_white_space(state.query).empty()
                                       ? tr("Add friends or save a room to find them here.")
                                       : tr("Nothing matches that.");
    const float width = std::round(std::min(viewport->Size.x - PANEL_EDGE, PANEL_LIMIT));
    const float height = panel_height(results.size(), help_font, empty_font, empty);
    // Rounded so that the panel starts on a whole pixel: in a window 1001 wide at 0 the left edge
    // would be 240.5 and becomes 241.
    const ImVec2 panel_min(std::round(screen_min.x + (viewport->Size.x - width) / 2),
                           std::round(screen_min.y + (viewport->Size.y - height) / 2));
    const ImVec2 panel_max(panel_min.x + width, panel_min.y + height);
    widgets::paint_shadow(backdrop_draw, panel_min, panel_max, PANEL_RADIUS);

    ImGui::SetNextWindowPos(panel_min);
    ImGui::SetNextWindowSize(ImVec2(width, height));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(PANEL_MARGIN, PANEL_MARGIN));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, PANEL_RADIUS);
    // The spacing between items stays zero until the panel is finished, as panel_height counts
    // only the gaps laid out by hand. That is why the four style values are popped after the rows,
    // and the two colours already after Begin.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
    ImGui::PushStyleColor(ImGuiCol_WindowBg, draw_color(theme::Surface));
    ImGui::PushStyleColor(ImGuiCol_Border, draw_color(theme::Line));
    ImGui::Begin("##buscador", nullptr, LAYER_FLAGS | ImGuiWindowFlags_NoScrollbar);
    ImGui::PopStyleColor(2);
    ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const float inner = width - 2 * PANEL_MARGIN;

    // The search row in its field frame.
    const ImGuiID field_id = search_field_ui(state.query, state.typed_early, state.selected, inner, in.events);
    ImGui::Dummy(ImVec2(0, 6));

    std::optional<std::size_t> clicked;
    if (!results.empty()) {
        // A pointer at rest does not count, or it would take the selection back from the arrow
        // keys each frame.
        const bool moved = ImGui::GetIO().MouseDelta.x != 0 || ImGui::GetIO().MouseDelta.y != 0;
        for (std::size_t i = 0; i < results.size(); ++i) {
            const ImVec2 row_min = ImGui::GetCursorScreenPos();
            const RowResponse row = result_row(results[i], i, i == state.selected, in.social, inner);
            t_drawn.rows.push_back(box(row_min, ImVec2(row_min.x + inner, row_min.y + ROW_HEIGHT)));
            if (row.hovered && moved) state.selected = i;
            if (row.clicked) clicked = i;
        }
        ImGui::Dummy(ImVec2(0, 2));
        const ImVec2 at = ImGui::GetCursorScreenPos();
        const std::string_view help = tr("\xe2\x86\x91\xe2\x86\x93 to move \xc2\xb7 Enter to choose \xc2\xb7 Esc to close");
        widgets::draw_text(draw, help_font, ImVec2(at.x + 10, at.y), theme_color(theme::Text3), help);
        ImGui::Dummy(ImVec2(inner, widgets::text_size(help_font, help).y));
        t_drawn.key_help = true;
    } else {
        ImGui::Dummy(ImVec2(0, 16));
        const ImVec2 at = ImGui::GetCursorScreenPos();
        const ImVec2 size = widgets::text_size(empty_font, empty);
        widgets::draw_text(draw, empty_font, ImVec2(at.x + (inner - size.x) / 2, at.y), theme_color(theme::Text3), empty);
        ImGui::Dummy(ImVec2(inner, size.y));
        ImGui::Dummy(ImVec2(0, 16));
        t_drawn.empty_text = std::string(empty);
    }
    ImGui::PopStyleVar(4);
    ImGui::End();

    // A click in the frame wins over Enter.
    std::optional<std::size_t> choice = clicked;
    if (!choice && enter) choice = static_cast<std::size_t>(state.selected);
    // A row without a target, or a room start still pending, leaves the palette open; a click on
    // the backdrop and Escape are then looked at in turn. The size check turns away Enter on an
    // empty list, where the selection is 0.
    if (choice && *choice < results.size() && results[*choice].target && !in.room_start_pending) {
        out.request = results[*choice].target;
        out.closed = true;
    } else if (backdrop.clicked) {
        out.closed = true;
    } else if (!popup_was_open && gui::key_pressed(in.events, gui::Key::Escape)) {
        // Taken, so that a card under the palette stays open.
        widgets::take_escape();
        out.closed = true;
    }
    // The toolkit keeps an active field's own copy of its text: a palette
    // opened again at once would show the old query.
    if (out.closed && field_id != 0 && ImGui::GetActiveID() == field_id) ImGui::ClearActiveID();
    t_drawn.results = std::move(results);
    t_drawn.selected = state.selected;
    t_drawn.panel = box(panel_min, panel_max);
    return out;
}

}  // namespace palette
}  // namespace

std::vector<SearchResult> search_results(std::string_view query, std::span<const social::FriendRow> rows,
                                         const settings_store::Stored& settings,
                                         const std::map<social::UserId, social::ReceivedProfile>& friend_profiles,
                                         social::SavedRoomMatcher& matcher) {
    return palette::build_results(query, rows, settings, friend_profiles, matcher);
}

bool palette_opening_keys(std::span<const gui::InputEvent> events) { return gui::command_letter_pressed(events, 'k'); }

PaletteOutcome search_palette_ui(SearchState& state, const PaletteInputs& in) { return palette::draw_palette(state, in); }

// The reference is to this thread's record, which the next draw_palette on the thread overwrites:
// copy what must outlast it.
const DrawnPalette& last_drawn_palette() { return palette::t_drawn; }

}  // namespace tolvenar::home
