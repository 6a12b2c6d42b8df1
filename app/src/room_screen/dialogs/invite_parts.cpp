/*
 * Draws the invite dialogs' pieces by placing text and shapes at computed screen positions in the
 * ImGui draw list. Such drawing takes up no layout space, so each piece also submits a Dummy to
 * reserve room or to leave the cursor below itself for the next one. The friends list hands each
 * entry to a row, which shows it as invited or offers a button; a click records the invitation in
 * the room state for later delivery.
 */
#include "room_screen/dialogs/invite_parts.h"

#include "i18n/i18n.h"
#include "room_screen/dialogs/dialog_parts.h"
#include "theme/theme_colors.h"
#include "widgets/avatars.h"
#include "widgets/interaction.h"
#include "widgets/test_marks.h"

#include <imgui.h>

namespace tolvenar::room_screen::dialogs {

namespace {

using theme::theme_color;

// Membership in invited_friends decides what the row shows, so a friend whose id is in the set has
// no button and cannot be queued again.
void invite_friend_row_ui(RoomScreenState& state, const FriendEntry& entry, std::string_view chip_salt,
                          bool enabled, gui::Family caption) {
    const float width = ImGui::GetContentRegionAvail().x;
    const ImVec2 at = ImGui::GetCursorScreenPos();
    constexpr float ROW = 36;
    const auto* id = reinterpret_cast<const char*>(entry.id.data());
    // The id's raw bytes scope the row, so friends with equal names get different ImGui ids.
    // Passing both begin and end keeps a zero byte from cutting the id short.
    ImGui::PushID(id, id + entry.id.size());
    ImGui::SetCursorScreenPos(ImVec2(at.x, at.y + (ROW - 28) / 2));
    widgets::person_chip(chip_salt, entry.name, nullptr, entry.name, 28, false);
    const gui::FontId name_font = widgets::font_for(caption, 14);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const float name_x = at.x + 28 + 10;
    // Space kept free for the button or "Invited". A row 400 wide leaves the name 400 - 38 - 110 =
    // 252, where 38 is the chip plus its gap; the floor of 20 keeps the width positive in a narrow
    // row.
    const float right_reserved = 110;
    const ImVec2 name_size = widgets::text_size(name_font, entry.name);
    widgets::draw_text(draw, name_font, ImVec2(name_x, at.y + (ROW - name_size.y) / 2), theme_color(theme::Text),
                       widgets::elide_to_width(name_font, entry.name, std::max(width - 38 - right_reserved, 20.f)));
    if (state.invited_friends.contains(entry.id)) {
        const gui::FontId font = widgets::font_for(gui::Family::Proportional, 13);
        const std::string_view text = tr("Invited");
        const ImVec2 size = widgets::text_size(font, text);
        widgets::draw_text(draw, font, ImVec2(at.x + width - size.x, at.y + (ROW - size.y) / 2),
                           theme_color(theme::Accent), text);
    } else {
        widgets::TextButton invite;
        invite.text = std::string(tr("Invite"));
        invite.height = 30;
        invite.font_size = 14;
        invite.kind = 1;
        invite.enabled = enabled;
        // The width is needed before drawing to align the button right, so the font size and
        // height measured here must match those set on the button.
        const float button_width = widgets::text_size(widgets::font_for(gui::Family::Medium, 14), invite.text).x +
                                   2 * widgets::text_button_padding(30);
        ImGui::SetCursorScreenPos(ImVec2(at.x + width - button_width, at.y + (ROW - 30) / 2));
        if (dialog_button("invitar", invite)) {
            // The set changes how the row looks from the next frame on, and the queue carries the
            // delivery; both change on the same click.
            state.invited_friends.insert(entry.id);
            state.invites_to_send.push_back(entry);
        }
    }
    ImGui::PopID();
    ImGui::SetCursorScreenPos(ImVec2(at.x, at.y + ROW));
    ImGui::Dummy(ImVec2(width, 0));
}

}  // namespace

void caption(std::string_view text) {
    const gui::FontId font = widgets::font_for(gui::Family::Semibold, 13);
    widgets::draw_text(ImGui::GetWindowDrawList(), font, ImGui::GetCursorScreenPos(), theme_color(theme::Text2), text);
    // Measuring a fixed sample keeps the reserved height independent of the caption's own letters.
    ImGui::Dummy(ImVec2(ImGui::GetContentRegionAvail().x, widgets::text_size(font, "Ag").y));
}

void separator_line() {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float width = ImGui::GetContentRegionAvail().x;
    ImGui::GetWindowDrawList()->AddRectFilled(at, ImVec2(at.x + width, at.y + 1),
                                              widgets::draw_color(theme_color(theme::Line)));
    ImGui::Dummy(ImVec2(width, 1));
}

// The card's height is known only once the row is drawn. The row therefore goes first into channel
// 1 and the background afterwards into channel 0, which the merge puts underneath.
bool code_card_ui(const CodeStatus& status, float width) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 card = ImGui::GetCursorScreenPos();
    draw->ChannelsSplit(2);
    draw->ChannelsSetCurrent(1);
    ImGui::SetCursorScreenPos(ImVec2(card.x + 16, card.y + 14));
    ImGui::BeginGroup();
    const bool copy = room_code_row_ui(status, width - 32);
    // Closing the group makes the whole row the last item, which the rectangle queries below
    // measure; another item submitted in between would change their answer.
    ImGui::EndGroup();
    if (status.kind == CodeStatus::Kind::Ready) {
        // The code's "Copy": 96 wide at the row's right end, 40 high in its middle.
        const ImVec2 row_min = ImGui::GetItemRectMin(), row_max = ImGui::GetItemRectMax();
        const float middle = (row_min.y + row_max.y) / 2;
        note_drawn_button("copiar-codigo", {ImVec2(row_max.x - 96, middle - 20), ImVec2(row_max.x, middle + 20), true});
    }
    const float bottom = ImGui::GetItemRectMax().y + 14;
    draw->ChannelsSetCurrent(0);
    draw->AddRectFilled(card, ImVec2(card.x + width, bottom), widgets::draw_color(theme_color(theme::Surface2)), 14);
    draw->AddRect(card, ImVec2(card.x + width, bottom), widgets::draw_color(theme_color(theme::Line)), 14, 0, 1);
    draw->ChannelsMerge();
    ImGui::SetCursorScreenPos(ImVec2(card.x, bottom));
    ImGui::Dummy(ImVec2(width, 0));
    return copy;
}

void invite_friends_ui(RoomScreenState& state, std::string_view chip_salt, bool enabled, gui::Family caption) {
    if (state.invitable_friends.empty()) return;
    space(12);
    separator_line();
    space(8);
    const gui::FontId font = widgets::font_for(caption, 13);
    widgets::draw_text(ImGui::GetWindowDrawList(), font, ImGui::GetCursorScreenPos(), theme_color(theme::Text2),
                       tr("Invite friends"));
    ImGui::Dummy(ImVec2(0, widgets::text_size(font, "Ag").y));
    space(4);
    for (std::size_t i = 0; i < state.invitable_friends.size(); ++i) {
        // A click in the row changes invited_friends and invites_to_send but not this list, so the
        // reference still holds for the mark below.
        const FriendEntry& entry = state.invitable_friends[i];
        invite_friend_row_ui(state, entry, chip_salt, enabled, caption);
        widgets::mark_item(std::string(chip_salt) + "-" + std::to_string(i), entry.name);
    }
}

}  // namespace tolvenar::room_screen::dialogs
