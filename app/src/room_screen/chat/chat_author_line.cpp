/*
 * Draws one author line from left to right with a pen `x`: each part is centred on the same
 * height, and moves the pen by its width plus a gap. Tag and level are left out when the member
 * has none, and what follows closes up. Drawing goes straight to the window's draw list, so a
 * final `Dummy` is what reserves the space in the layout. A click is not acted on here but left in
 * `actions` for later.
 */
#include "room_screen/chat/chat_author_line.h"

#include "decor/painters.h"
#include "i18n/i18n.h"
#include "levels/level_pill.h"
#include "room_screen/chat/chat_layout.h"
#include "room_screen/chat/member_tags.h"
#include "theme/draw_list_painter.h"
#include "theme/theme_colors.h"
#include "widgets/interaction.h"
#include "widgets/labels.h"

#include <algorithm>
#include <cmath>

namespace tolvenar::room_screen::chat {

namespace {

constexpr float LINE_HEIGHT = 20;
constexpr float ITEM_GAP = 6;

// The own level is taken from `own_level`, not from the map of the other members. A slot missing
// from the map gives none, and the line then has no pill.
std::optional<std::uint32_t> level_of(const RoomScreenState& state, std::uint16_t slot, std::uint16_t own_slot) {
    if (slot == own_slot) return state.own_level;
    const auto found = state.member_levels.find(slot);
    if (found == state.member_levels.end()) return std::nullopt;
    return found->second;
}

}  // namespace

void chat_author_line_ui(RoomScreenState& state, const AuthorLine& line, ChatListActions& actions) {
    const std::string_view name = line.author_slot == line.own_slot ? tr("You") : line.author_name;
    const wire::Decor look = member_decor(state, line.author_slot);
    const bool styled = look.name_style != 0 || look.name_font != 0;
    const gui::FontId plain = widgets::font_for(gui::Family::Medium, 14);
    // A styled name is measured in its own font, so the width fits what is drawn.
    const gui::FontId font = styled ? gui::name_font_id(look.name_font, 14, plain) : plain;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 start = ImGui::GetCursorScreenPos();
    const float available = ImGui::GetContentRegionAvail().x;
    const float centre_y = start.y + LINE_HEIGHT / 2;
    float x = start.x;

    ImVec2 name_size = widgets::text_size(font, name);
    float name_width = name_size.x;
    // Leaves 60 pixels of the row for what follows, but keeps at least 10 for the name, plus 2 for
    // the style. With 240 available, a name 200 wide gets 180 + 2 = 182. Plain names keep their
    // full width.
    if (styled) name_width = std::max(10.f, std::min(name_size.x, available - 60)) + 2;
    // The name's id is built from the slot, like those of the tag and the level; its own scope
    // keeps it apart from them.
    ImGui::PushID("autor");
    const widgets::Response name_r =
        widgets::interact(id_of(line.author_slot), ImVec2(x, start.y),
                          ImVec2(x + name_width, start.y + LINE_HEIGHT), widgets::Sense::Click);
    ImGui::PopID();
    // Rounded to a whole pixel, so the glyphs are not blurred between two rows.
    const ImVec2 name_at(x, std::round(centre_y - name_size.y / 2));
    if (name_r.visible) {
        draw->PushClipRect(ImVec2(x, start.y), ImVec2(x + name_width, start.y + LINE_HEIGHT), true);
        if (styled) {
            const auto member = state.members.find(line.author_slot);
            // A wearer who is no longer among the members still gets a styled name, with the
            // default card colours.
            const auto colors = decor::wearer_colors(
                look, member != state.members.end() ? member->second.card_colors() : avatar::DEFAULT_CARD_COLORS);
            theme::DrawListPainter painter(draw);
            // The time passed is a constant instead of a running clock, so the name looks the same
            // in each frame.
            decor::paint_styled_name(painter, ImVec2(x, std::round(centre_y - plain.size / 2)), name, 14,
                                     gui::TextFont{gui::Family::Medium, 14}, theme::theme_color(theme::Text),
                                     decor::name_look(look, colors), static_cast<float>(DECOR_STILL_TIME), name_width);
        } else {
            widgets::draw_text(draw, font, name_at, theme::theme_color(theme::Text), name);
        }
        draw->PopClipRect();
    }
    widgets::pointing_hand(name_r);
    if (name_r.clicked) actions.profile_card = ProfileCardRequest{line.author_slot, line.avatar_min, line.avatar_max};
    x += name_width + ITEM_GAP;

    if (const std::optional<MemberTag> tag = member_tag(state, line.author_slot)) {
        ImGui::PushID("chat");
        paint_member_tag(id_of(line.author_slot), x - 4, centre_y, *tag);
        ImGui::PopID();
        x += 18 + ITEM_GAP;
    }
    if (const std::optional<std::uint32_t> level = level_of(state, line.author_slot, line.own_slot)) {
        // The pill's width is worked out from its text: a text 10 wide takes 10 + 16.8 + 5 = 31.8,
        // and the gap comes on top.
        const float slot_width = levels::measure_level_text(*level).x + 16.8f + 5;
        ImGui::PushID("chat");
        (void)widgets::level_badge_ui(id_of(line.author_slot), x, centre_y, *level);
        ImGui::PopID();
        x += slot_width + ITEM_GAP;
    }
    const gui::FontId small = widgets::font_for(gui::Family::Proportional, 12);
    const ImVec2 time_size = widgets::text_size(small, line.time);
    widgets::draw_text(draw, small, ImVec2(x, std::round(centre_y - time_size.y / 2)), theme::theme_color(theme::Text3),
                       line.time);
    x += time_size.x;
    // Claims the width the pen covered and one line of height, so the next row starts below.
    ImGui::Dummy(ImVec2(std::max(0.f, x - start.x), LINE_HEIGHT));
}

}  // namespace tolvenar::room_screen::chat
