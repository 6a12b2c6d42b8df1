/*
 * Draws the middle of the narrow call screen and turns its clicks into room changes.
 * narrow_people_ui opens a child window over the given rectangle, and people_view then chooses by
 * state.watched_screens: with none, the grid of people; otherwise the camera strip, the chips of
 * unwatched sharers and the stack of watched screens. Clicks on screens and tiles act on the
 * shared state during drawing, while picked menu actions and a chosen chip wait until their loop
 * has ended. The scroll areas and id scopes follow ImGui's begin and end pairing, which early
 * returns must keep.
 */
#include "room_screen/narrow_people.h"

#include "community/keys.h"
#include "i18n/i18n.h"
#include "room_screen/camera_controls.h"
#include "room_screen/member_menu.h"
#include "room_screen/shared_operations.h"
#include "room_screen/stage/stage.h"
#include "room_screen/stage/stage_icons.h"
#include "room_screen/stage/stage_layout.h"
#include "room_screen/stage/stage_notices.h"
#include "room_screen/stage/tiles.h"
#include "room_screen/watched_screens.h"
#include "widgets/buttons.h"
#include "widgets/interaction.h"
#include "widgets/labels.h"
#include "widgets/test_marks.h"

#include <algorithm>
#include <string>

namespace tolvenar::room_screen {

namespace {

using theme::theme_color;

constexpr ImGuiWindowFlags SCROLL_FLAGS = ImGuiWindowFlags_NoBackground;

// A scroll area over the rest of the window, at least 64 × 64.
bool begin_scroll(const char* id) {
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    // ImGui wants EndChild after BeginChild even when it returns false, so callers use the result
    // to skip the content but close the child regardless. The zero padding is read when the child
    // begins and can be popped straight after.
    const bool open = ImGui::BeginChild(id, ImVec2(std::max(avail.x, 64.f), std::max(avail.y, 64.f)), false, SCROLL_FLAGS);
    ImGui::PopStyleVar();
    return open;
}

// Gives each slot a row of full width and the same height. It walks the list it is handed rather
// than state.watched_screens, so a click that changes the state cannot disturb the loop.
void watched_screens_stack_ui(RoomScreenState& state, const std::vector<std::uint16_t>& slots, float height,
                              float gap) {
    for (std::uint16_t s : slots) {
        const ImVec2 at = ImGui::GetCursorScreenPos();
        const float width = ImGui::GetContentRegionAvail().x;
        const ImVec2 end(at.x + width, at.y + height);
        const widgets::Response r =
            interact_under(member_widget_id("pantalla-estrecha", s), at, end, widgets::Sense::Click);
        widgets::mark_item("pantalla-" + std::to_string(s), "");
        paint_screen_picture(state, at, end, 14, s);
        // With a single screen there is nothing to tell apart, so the name is left off.
        if (slots.size() > 1)
            widgets::draw_text(ImGui::GetWindowDrawList(), widgets::font_for(gui::Family::Medium, 13),
                               ImVec2(at.x + 10, at.y + 10), theme_color(theme::Text),
                               tr_format("{name}'s screen", {{"name", member_display_name(state.members, s)}}));
        // ImGui adds ItemSpacing.y after an item, so it is taken off here to make the step exactly
        // height + gap. With height 200, gap 12 and spacing 4 the dummy is 208 tall and the next
        // row starts 212 below this one.
        ImGui::Dummy(ImVec2(width, height + gap - ImGui::GetStyle().ItemSpacing.y));
        if (r.clicked) toggle_screen_focus(state, s);
    }
}

// Draws the own tile and, while the own camera runs, a switch button over its top right corner.
// Both can report the same click, so the button is asked first and the tile's click counts only
// when the button was not pressed.
void own_tile_ui(RoomScreenState& state, ImVec2 min, ImVec2 max) {
    const std::uint16_t own = own_slot(state);
    const widgets::Response tile = member_tile_ui(state, min, max, own);
    bool switched = false;
    if (state.own_camera) {
        // The button is placed by hand over the tile; putting the cursor back keeps it from
        // shifting whatever the caller lays out next.
        const ImVec2 cursor = ImGui::GetCursorScreenPos();
        ImGui::SetCursorScreenPos(ImVec2(max.x - 52, min.y + 8));
        switched = widgets::styled_button("lado-camara", stage_icons::SWITCH_CAMERA,
                                          tr(state.camera_front ? "Use the rear camera" : "Use the front camera"), 0, 44)
                       .clicked;
        ImGui::SetCursorScreenPos(cursor);
    }
    if (switched && state.own_camera) {
        // The side is flipped before the restart, so the new capture starts with the new value
        // already in the state.
        state.camera_front = !state.camera_front;
        stop_camera_capture(state);
        start_camera_capture(state);
    } else if (tile.clicked) {
        member_tile_clicked(state, own);
    }
}

// The round menu button of a tile, under the tile's id scope.
widgets::Response tile_menu_button(std::uint16_t slot, ImVec2 tile_min, ImVec2 tile_max) {
    // A 40 × 40 box, 8 in from the tile's top and right edges. For a tile with right edge 400 and
    // top 100 it spans x 352 to 392 and y 108 to 148, and the circle of radius 18 is centred on
    // (372, 128).
    const ImVec2 min(tile_max.x - 48, tile_min.y + 8), max(min.x + 40, min.y + 40);
    const widgets::Response r = widgets::interact(ImGui::GetID("menu-tarjeta"), min, max, widgets::Sense::Click);
    widgets::mark_item("menu-" + std::to_string(slot), "");
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 c((min.x + max.x) / 2, (min.y + max.y) / 2);
    draw->AddCircleFilled(c, 18, IM_COL32(0, 0, 0, 150), 32);
    widgets::draw_text_centred(draw, widgets::font_for(gui::Family::Icons, 20), c, theme_color(theme::Text),
                               stage_icons::MEMBER_MENU);
    widgets::pointing_hand(r);
    return r;
}

// Pairs a pick with its member, since it is applied after the loop that knew the slot.
struct PickedAction {
    std::uint16_t slot = 0;
    MemberAction action = MemberAction::None;
};

// The member's menu below its button while open; what it picked.
MemberAction member_menu_popup(RoomScreenState& state, std::uint16_t slot, const widgets::Response& button) {
    // The position applies to the next window begun, which is the popup opened here. It is
    // therefore set just on the frame of the click, 4 below the button.
    if (button.clicked) {
        ImGui::OpenPopup("menu-miembro");
        ImGui::SetNextWindowPos(ImVec2(button.min.x, button.max.y + 4));
    }
    MemberAction action = MemberAction::None;
    // Unlike a child window, a popup is ended only when BeginPopup returned true.
    // CloseCurrentPopup also has to be called between the two, which is why both closing cases sit
    // inside.
    if (ImGui::BeginPopup("menu-miembro")) {
        const auto member = state.members.find(slot);
        if (member == state.members.end()) {
            ImGui::CloseCurrentPopup();
        } else {
            action = member_menu_ui(member->second, state.audio.get(), member_menu_flags(state, slot));
            if (action != MemberAction::None) ImGui::CloseCurrentPopup();
        }
        ImGui::EndPopup();
    }
    return action;
}

// Stacks the optional banner and hint, then either the empty room panel or the grid of tiles. The
// grid is measured from what the parts above it leave free.
void participant_grid_ui(RoomScreenState& state, gui::GuiContext& context) {
    if (state.reconnecting) {
        banner_ui(theme::Warning, BANNER_BUTTON_ROW, [](float width) {
            host_change_banner_ui("The host has left. Bringing everyone back together…", width);
        });
    }
    const std::uint16_t own = own_slot(state);
    // The own share does not count: the hint is about screens of others that can be watched.
    const bool sharer = std::any_of(state.members.begin(), state.members.end(),
                                    [&](const auto& entry) { return entry.first != own && entry.second.share; });
    if (sharer) {
        const gui::FontId font = widgets::font_for(gui::Family::Proportional, 13);
        const std::string_view hint = tr("Tap whoever is sharing their screen to watch it.");
        const float width = ImGui::GetContentRegionAvail().x;
        const widgets::WrappedText text = widgets::layout_wrapped_text(std::string(hint), font, theme_color(theme::Text2), width);
        text.paint(ImGui::GetWindowDrawList(), ImGui::GetCursorScreenPos());
        // Text painted through the draw list does not move the layout cursor, so its height is
        // reserved by hand.
        ImGui::Dummy(ImVec2(width, text.size.y));
    }
    if (narrow_empty_room(state)) {
        if (state.own_camera) {
            const ImVec2 at = ImGui::GetCursorScreenPos();
            const ImVec2 avail = ImGui::GetContentRegionAvail();
            // The own camera takes 42 % of the free height, at most 320: of 600 it gets 252, while
            // 900 would give 378 and is cut to 320. The panel follows 12 below.
            const float h = std::min(0.42f * avail.y, 320.f);
            own_tile_ui(state, at, ImVec2(at.x + avail.x, at.y + h));
            ImGui::Dummy(ImVec2(avail.x, h + 12 - ImGui::GetStyle().ItemSpacing.y));
        }
        empty_room_panel_ui(state);
        return;
    }
    const std::vector<std::uint16_t> slots = narrow_tile_order(state);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    const std::vector<Box> tiles = narrow_people_grid(slots.size(), at.x, at.y, avail.x, avail.y);
    // Actions picked in the menus are carried out after the grid, in tile order.
    std::vector<PickedAction> picked;
    for (std::size_t i = 0; i < slots.size(); ++i) {
        const std::uint16_t s = slots[i];
        const ImVec2 min(tiles[i].x, tiles[i].y), max(tiles[i].right(), tiles[i].bottom());
        if (s == own) {
            own_tile_ui(state, min, max);
            continue;
        }
        const widgets::Response tile = member_tile_ui(state, min, max, s);
        // The menu needs a member entry. A slot without one keeps its tile, but gets no menu and
        // its click is ignored.
        if (!state.members.contains(s)) continue;
        // The button and the popup use the same id strings in every tile. The slot on the id stack
        // keeps them apart, and opening and beginning the popup must happen within the same scope
        // to meet.
        ImGui::PushID(static_cast<int>(s));
        const widgets::Response menu = tile_menu_button(s, min, max);
        const MemberAction action = member_menu_popup(state, s, menu);
        ImGui::PopID();
        if (action != MemberAction::None) picked.push_back({s, action});
        // The menu button lies on top of the tile, so a click there must not count as a click on
        // the tile too.
        if (tile.clicked && !menu.hovered) member_tile_clicked(state, s);
    }
    // The tiles are placed by coordinates. One dummy from the grid's origin to the last tile's
    // bottom gives the scroll area its content height; back() needs at least one tile.
    if (!tiles.empty()) {
        const float bottom = tiles.back().bottom();
        ImGui::SetCursorScreenPos(at);
        ImGui::Dummy(ImVec2(avail.x, bottom - at.y + STAGE_GAP - ImGui::GetStyle().ItemSpacing.y));
    }
    // By now no tile is being drawn, so an action that changes the members cannot pull an entry
    // from under the loop.
    for (const PickedAction& p : picked) apply_member_action(state, context, p.slot, p.action);
}

}  // namespace

std::vector<std::uint16_t> narrow_tile_order(const RoomScreenState& state) {
    std::vector<std::uint16_t> slots = member_slots(state);
    const std::uint16_t own = own_slot(state);
    // The stable partition moves the own slot to the front and leaves the others in the order of
    // member_slots: 1, 2, 3 with own slot 2 becomes 2, 1, 3. If the own slot is not listed,
    // nothing moves.
    std::stable_partition(slots.begin(), slots.end(), [&](std::uint16_t s) { return s == own; });
    return slots;
}

bool narrow_empty_room(const RoomScreenState& state) {
    if (!hosting_alone(state)) return false;
    // An empty chat passes as well, since all_of holds for an empty range. A single item of
    // another kind ends the empty room.
    return std::all_of(state.chat.begin(), state.chat.end(),
                       [](const ChatItem& item) { return std::holds_alternative<ChatSystem>(item); });
}

namespace {
void people_view(RoomScreenState& state, gui::GuiContext& context);
}  // namespace

void narrow_people_ui(RoomScreenState& state, gui::GuiContext& context, ImVec2 min, ImVec2 max) {
    ImGui::SetCursorScreenPos(min);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    // ImGui reads a child size of zero or below as relative to the space left, so a collapsed
    // rectangle is held at 1. This outer child does not scroll; the areas inside it do.
    ImGui::BeginChild("##personas-estrecho", ImVec2(std::max(1.f, max.x - min.x), std::max(1.f, max.y - min.y)), false,
                      ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    ImGui::PopStyleVar();
    people_view(state, context);
    ImGui::EndChild();
}

namespace {

void people_view(RoomScreenState& state, gui::GuiContext& context) {
    if (state.watched_screens.empty()) {
        if (begin_scroll("##gente-estrecha")) participant_grid_ui(state, context);
        ImGui::EndChild();
        return;
    }
    // The strip and the chips stay outside the scroll area, so they remain in place while the
    // screens scroll.
    camera_strip_ui(state, 96);
    const std::vector<std::uint16_t> unwatched = unwatched_sharers(state);
    if (!unwatched.empty()) {
        std::optional<std::uint16_t> chosen;
        // A chip stays on the row if the last one's right edge plus a gap of 8 and a width of 212
        // does not pass this limit. With the limit at 640, a chip ending at 300 gives 520 and the
        // next joins it; one ending at 430 gives 650 and the next starts a new row.
        const float right = ImGui::GetCursorScreenPos().x + ImGui::GetContentRegionAvail().x;
        for (std::size_t i = 0; i < unwatched.size(); ++i) {
            if (sharer_chip_ui(state.members, unwatched[i])) chosen = unwatched[i];
            // The row wraps: the next chip goes on when it fits beside this one.
            if (i + 1 < unwatched.size() && ImGui::GetItemRectMax().x + 8 + 212 <= right) ImGui::SameLine(0, 8);
        }
        ImGui::Dummy(ImVec2(0, 0));
        // Done before the count, the height and the list are read below, so they already include
        // whatever this changes.
        if (chosen) watch_screen(state, *chosen);
    }
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    const std::size_t n = state.watched_screens.size();
    const float height = narrow_screen_height(n, avail.x, avail.y);
    // A copy, because a click on a screen is handled while the stack is still being drawn.
    const std::vector<std::uint16_t> slots = state.watched_screens;
    if (begin_scroll("##pantallas-estrecha")) watched_screens_stack_ui(state, slots, height, STAGE_GAP);
    ImGui::EndChild();
}

}  // namespace

}  // namespace tolvenar::room_screen
