/*
 * Draws a column of cards in the top right corner of the room, one for each person knocking and
 * then one for each friend request from a member. Each card is drawn by request_card around a body
 * made of heading_row and button_pair. Clicks are only collected while the lists are walked and
 * are applied after the window has ended. Knock answers are then queued in the state, while friend
 * answers either send a request or drop the entry.
 */
#include "room_screen/dialogs/request_prompts.h"

#include "gui/icon_table.h"
#include "i18n/i18n.h"
#include "widgets/dialog_frame.h"
#include "room_screen/dialogs/dialog_parts.h"
#include "room_screen/member_menu.h"
#include "room_screen/shared_operations.h"
#include "theme/theme_colors.h"
#include "widgets/icons.h"
#include "widgets/interaction.h"
#include "widgets/labels.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <string>
#include <vector>

namespace tolvenar::room_screen {

namespace {

using theme::theme_color;

// EDGE is the gap to the room's borders, INNER the padding within a card, and SPACING the gap
// between cards and between their buttons.
constexpr float EDGE = 16;
constexpr float MAX_WIDTH = 380;
constexpr float INNER = 14;
constexpr float CORNER = 14;
constexpr float SPACING = 8;
constexpr const char* ICON_KNOCK = tolvenar::icons::DOOR_OPEN;  // door-open: someone at the door

struct FriendAnswer {
    // Answers are keyed by slot and not by position, since positions shift once entries are
    // erased.
    std::uint16_t slot = 0;
    bool accepted = false;
};

// Which of a card's two buttons was clicked: 0 none, 1 the first, 2 the second.
int button_pair(const std::string& first_mark, std::string_view first, const std::string& second_mark,
                std::string_view second) {
    // One button description serves both, with the text and kind changed in between. Both are
    // drawn on every frame even when the first is clicked, so the card does not flicker, and the
    // second wins if both report a click.
    widgets::TextButton button;
    button.height = 32;
    button.font_size = 14;
    button.corner_radius = 10;
    button.text = std::string(first);
    button.kind = 0;
    int clicked = dialogs::dialog_button(first_mark, button) ? 1 : 0;
    ImGui::SameLine(0, SPACING);
    button.text = std::string(second);
    button.kind = 1;
    if (dialogs::dialog_button(second_mark, button)) clicked = 2;
    return clicked;
}

// The glyph in the accent and the line beside it, cut to the card.
void heading_row(const char* icon, std::string_view text, float width) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const gui::FontId icon_font = widgets::font_for(gui::Family::Icons, 18);
    const gui::FontId font = widgets::font_for(gui::Family::Medium, 14);
    const ImVec2 icon_size = widgets::text_size(icon_font, icon);
    const float text_x = icon_size.x + 8;
    // The text gets what the icon leaves: in 352 with an icon 18 wide it starts at 26 and has 326.
    // The floor of 10 keeps the width positive on a very narrow card.
    const std::string shown = widgets::elide_to_width(font, text, std::max(width - text_x, 10.f));
    const ImVec2 text_size = widgets::text_size(font, shown);
    // The row is as high as the taller of the two and the other is centred in it: for heights 20
    // and 16 the smaller one moves down by 2.
    const float row = std::max(icon_size.y, text_size.y);
    widgets::draw_text(draw, icon_font, ImVec2(at.x, at.y + (row - icon_size.y) / 2), theme_color(theme::Accent), icon);
    widgets::draw_text(draw, font, ImVec2(at.x + text_x, at.y + (row - text_size.y) / 2), theme_color(theme::Text),
                       shown);
    ImGui::Dummy(ImVec2(width, row));
}

// One card W wide: the body inside a 14 margin, the frame and its shadow
// behind it.
template <class Body>
void request_card(float width, Body body) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float inner = std::max(width - 2 * INNER, 1.f);
    // The frame's height is known only once the body has been laid out, yet it must lie behind it.
    // The body is therefore drawn first into channel 1 and the frame afterwards into channel 0,
    // which the merge puts underneath. ImGui does not nest splits on one draw list, so a body must
    // not split this one itself.
    draw->ChannelsSplit(2);
    draw->ChannelsSetCurrent(1);
    ImGui::SetCursorScreenPos(ImVec2(at.x + INNER, at.y + INNER));
    ImGui::BeginGroup();
    // Makes the group span the full inner width even if the body's own items are narrower.
    ImGui::Dummy(ImVec2(inner, 0));
    body(inner);
    ImGui::EndGroup();
    // The group is the last item at this point, so its rectangle gives the bottom of the body;
    // nothing may be submitted between EndGroup and this line.
    const ImVec2 bottom_right(at.x + width, ImGui::GetItemRectMax().y + INNER);
    draw->ChannelsSetCurrent(0);
    // The shadow falls outside the area, over whatever lies below it.
    draw->PushClipRectFullScreen();
    widgets::paint_shadow(draw, at, bottom_right, CORNER);
    draw->PopClipRect();
    draw->AddRectFilled(at, bottom_right, widgets::draw_color(theme_color(theme::Surface2)), CORNER);
    draw->AddRect(at, bottom_right, widgets::draw_color(theme_color(theme::LineStrong)), CORNER, 0, 1);
    draw->ChannelsMerge();
    // Moving the cursor alone does not extend the window, so an empty item is placed at the card's
    // lower edge. This counts the bottom padding in the automatic height and lets the next card
    // start one spacing below.
    ImGui::SetCursorScreenPos(ImVec2(at.x, bottom_right.y));
    ImGui::Dummy(ImVec2(width, 0));
}

}  // namespace

// A width of 1280 gives 380 and one of 300 gives 268. Below 32 the result is negative, so the
// caller has to apply its own floor.
float request_prompt_width(float content_width) { return std::min(content_width - 2 * EDGE, MAX_WIDTH); }

void room_request_prompts(RoomScreenState& state, gui::GuiContext& context) {
    (void)context;
    // With nothing to ask, no window is created at all, so nothing invisible lies over the corner
    // and takes clicks.
    if (state.knocks.empty() && state.room_friend_requests.empty()) return;

    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    // The floor of 29 leaves a card at least 1 of inner width after its two paddings of 14.
    const float width = std::max(request_prompt_width(viewport->WorkSize.x), 2 * INNER + 1);
    // Anchored to the right: in a work area 1280 wide starting at 0, a card 380 wide begins at
    // 884. The height of 0 below makes the window fit its cards.
    ImGui::SetNextWindowPos(ImVec2(viewport->WorkPos.x + viewport->WorkSize.x - EDGE - width, viewport->WorkPos.y + EDGE));
    ImGui::SetNextWindowSize(ImVec2(width, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(SPACING, SPACING));
    // The window has no background or decoration, so only the cards are seen. A request that
    // appears while the user is typing does not take the focus.
    ImGui::Begin("##peticiones-sala", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoNav | ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoBackground |
                     ImGuiWindowFlags_NoScrollWithMouse);
    // Repeated each frame so that windows raised later do not cover the requests. It changes only
    // the drawing order, not the focus, and comes from ImGui's internal header.
    ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());

    // Erasing inside the loop would shift the indices and leave the reference to the current entry
    // dangling, so the answers wait here until the cards are done.
    std::vector<KnockAnswer> knock_answers;
    for (std::size_t i = 0; i < state.knocks.size(); ++i) {
        const FriendEntry& knock = state.knocks[i];
        ImGui::PushID(static_cast<int>(i));
        request_card(width, [&](float inner) {
            heading_row(ICON_KNOCK, tr_format("{name} wants to join", {{"name", knock.name}}), inner);
            const int clicked = button_pair("peticion-entrar-" + std::to_string(i), tr("Let in"),
                                            "peticion-no-entrar-" + std::to_string(i), tr("No"));
            // The name and id are copied into the answer, which therefore outlives the removal of
            // the entry below.
            if (clicked != 0) knock_answers.push_back(KnockAnswer{knock.name, knock.id, clicked == 1});
        });
        ImGui::PopID();
    }
    std::vector<FriendAnswer> friend_answers;
    for (std::size_t i = 0; i < state.room_friend_requests.size(); ++i) {
        const std::uint16_t slot = state.room_friend_requests[i].slot;
        const std::string name = member_display_name(state.members, slot);
        // Numbered on from the knocks so that the two lists do not share ids: with two knocks, the
        // first friend card gets 2.
        ImGui::PushID(static_cast<int>(state.knocks.size() + i));
        request_card(width, [&](float inner) {
            heading_row(widgets::ICON_USER_PLUS, tr_format("{name} wants to be your friend", {{"name", name}}), inner);
            const widgets::WrappedText note = widgets::layout_wrapped_text(
                std::string(tr("As friends you'll see when the other is online and can join each other's rooms.")),
                widgets::font_for(gui::Family::Proportional, 12), theme_color(theme::Text2), inner);
            note.paint(ImGui::GetWindowDrawList(), ImGui::GetCursorScreenPos());
            // The note is painted by hand, so its measured height is reserved here; otherwise the
            // buttons would be drawn over it.
            ImGui::Dummy(ImVec2(inner, note.size.y));
            const int clicked = button_pair("peticion-aceptar-" + std::to_string(i), tr("Accept"),
                                            "peticion-ahora-no-" + std::to_string(i), tr("Not now"));
            if (clicked != 0) friend_answers.push_back(FriendAnswer{slot, clicked == 1});
        });
        ImGui::PopID();
    }
    ImGui::End();
    // Matches the three pushes above; the count must change with them.
    ImGui::PopStyleVar(3);

    // A friend listed twice goes with either answer; the App hears each click once.
    for (const KnockAnswer& answer : knock_answers)
        std::erase_if(state.knocks, [&](const FriendEntry& knock) { return knock.id == answer.id; });
    // Appended to what is already queued, so answers not yet collected from earlier frames are
    // kept.
    state.knock_answers.insert(state.knock_answers.end(), knock_answers.begin(), knock_answers.end());
    // Accepting sends a friend request back to that member and leaves the entry to that operation.
    // Declining removes all entries of the slot and sends nothing from here.
    for (const FriendAnswer& answer : friend_answers) {
        if (answer.accepted)
            send_friend_request_to_member(state, answer.slot);
        else
            std::erase_if(state.room_friend_requests,
                          [&](const RoomFriendRequest& request) { return request.slot == answer.slot; });
    }
}

}  // namespace tolvenar::room_screen
