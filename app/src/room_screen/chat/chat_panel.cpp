/*
 * Lays out the chat card with a header on top, the message list in the middle and the composer at
 * the foot. chat_panel_ui paints the card and header, chat_panel_frame_ui divides the height, and
 * chat_panel_body_ui shows either the empty notice or the scrolling list. The composer's height,
 * the list's height and whether the list follows new rows are kept in ImGui's state storage
 * between frames. Sizes are therefore one frame behind, and a change asks for another repaint to
 * settle. Separately, last_chat_message_preview picks the newest message as text without drawing.
 */
#include "room_screen/chat/chat_panel.h"

#include "i18n/i18n.h"
#include "room_screen/chat/chat_actions.h"
#include "room_screen/chat/chat_icons.h"
#include "room_screen/chat/chat_list.h"
#include "room_screen/chat/composer.h"
#include "room_screen/shared_operations.h"
#include "theme/theme_colors.h"
#include "widgets/interaction.h"
#include "widgets/labels.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <iterator>

namespace tolvenar::room_screen {

using namespace chat;

namespace {

constexpr float HEADER_HEIGHT = 28;
constexpr float HEADER_GAP = 8;
const ImVec2 CARD_PADDING(16, 14);

void chat_header_ui() {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float width = ImGui::GetContentRegionAvail().x;
    const float centre_y = at.y + HEADER_HEIGHT / 2;
    const gui::FontId title = widgets::font_for(gui::Family::Heading, 16);
    const ImVec2 title_size = widgets::text_size(title, tr("Chat"));
    widgets::draw_text(draw, title, ImVec2(at.x, std::round(centre_y - title_size.y / 2)),
                       theme::theme_color(theme::Text), tr("Chat"));
    // From the right edge: the label, then its glyph, 5 apart.
    const gui::FontId small = widgets::font_for(gui::Family::Proportional, 12);
    const gui::FontId icon = widgets::font_for(gui::Family::Icons, 13);
    const std::string_view label = tr("Cleared when you leave");
    const ImVec2 label_size = widgets::text_size(small, label), icon_size = widgets::text_size(icon, ICON_NOT_STORED);
    // Worked out from the right: in a width of 400, a label of 130 starts at 270 and a glyph of 13
    // starts at 270 - 5 - 13 = 252.
    const float label_x = at.x + width - label_size.x;
    const float icon_x = label_x - 5 - icon_size.x;
    widgets::draw_text(draw, small, ImVec2(label_x, std::round(centre_y - label_size.y / 2)),
                       theme::theme_color(theme::Text3), label);
    widgets::draw_text(draw, icon, ImVec2(icon_x, std::round(centre_y - icon_size.y / 2)),
                       theme::theme_color(theme::Text3), ICON_NOT_STORED);
    const widgets::Response hint =
        widgets::interact(ImGui::GetID("borrado-al-salir"), ImVec2(label_x, at.y),
                          ImVec2(label_x + label_size.x, at.y + HEADER_HEIGHT), widgets::Sense::Hover);
    widgets::hover_text(hint, tr("Nothing in the room is stored, except what someone reports to Tolvenar"));
    // The texts were drawn at fixed positions through the draw list, so the header's height still
    // has to be claimed in the layout.
    ImGui::Dummy(ImVec2(width, HEADER_HEIGHT));
}

// Also true for an empty history, so a room where people have only come and gone still shows the
// empty notice.
bool only_system_lines(const ChatHistory& chat) {
    for (const ChatItem& item : chat)
        if (!std::holds_alternative<ChatSystem>(item)) return false;
    return true;
}

// Returns author and content of the first entry that is not a system line, so the caller's order
// decides which message that is. The strings are copies and do not depend on the history
// afterwards.
template <class Entries>
std::optional<std::pair<std::string, std::string>> preview_of(const Entries& entries) {
    for (const ChatItem& item : entries) {
        if (const auto* text = std::get_if<ChatText>(&item)) return std::pair{text->author_name, text->text};
        if (const auto* image = std::get_if<ChatImage>(&item))
            return std::pair{image->author_name, std::string(tr("Image"))};
        if (const auto* file = std::get_if<ChatFile>(&item)) return std::pair{file->author_name, file->file_name};
    }
    return std::nullopt;
}

}  // namespace

void chat_panel_ui(RoomScreenState& state, gui::GuiFrame& frame) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 min = ImGui::GetCursorScreenPos();
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    const ImVec2 max(min.x + std::max(0.f, avail.x), min.y + std::max(0.f, avail.y));
    draw->AddRectFilled(min, max, widgets::draw_color(theme::theme_color(theme::Surface)), 18);
    draw->AddRect(min, max, widgets::draw_color(theme::theme_color(theme::Line)), 18, 0, 1);
    // The padding is pushed for this one BeginChild and popped right after, so the child windows
    // inside do not inherit it. A child without a border ignores it unless AlwaysUseWindowPadding
    // is set.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, CARD_PADDING);
    ImGui::BeginChild("##tarjeta-chat", ImVec2(max.x - min.x, max.y - min.y), false,
                      ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar |
                          ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_AlwaysUseWindowPadding);
    ImGui::PopStyleVar();
    chat_header_ui();
    // ImGui adds its item spacing after the header and again after this Dummy, so both are taken
    // off: with a spacing of 3 the Dummy is 2 high and the whole gap is 8.
    ImGui::Dummy(ImVec2(0, HEADER_GAP - ImGui::GetStyle().ItemSpacing.y * 2));
    chat_panel_frame_ui(state, frame);
    ImGui::EndChild();
}

void chat_panel_frame_ui(RoomScreenState& state, gui::GuiFrame& frame) {
    // The composer keeps its height of the last frame at the foot; the list
    // takes what remains above it.
    ImGuiStorage* storage = ImGui::GetStateStorage();
    const ImGuiID composer_key = ImGui::GetID("alto-redactor");
    const float composer_height = std::max(20.f, storage->GetFloat(composer_key, 20.f));
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    // With 500 available, a composer of 40 and a spacing of 4, the list gets 500 - 40 - 2 - 4 =
    // 454.
    const float list_height = std::max(0.f, avail.y - composer_height - 2 - ImGui::GetStyle().ItemSpacing.y);
    ImGui::BeginChild("##area-chat", ImVec2(avail.x, list_height), false,
                      ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    chat_panel_body_ui(state, frame);
    ImGui::EndChild();
    ImGui::Dummy(ImVec2(0, 2));
    const float top = ImGui::GetCursorScreenPos().y;
    ImGui::BeginGroup();
    chat_composer_ui(state, frame);
    ImGui::EndGroup();
    const float drawn = std::max(20.f, ImGui::GetItemRectMax().y - top);
    // The new height reaches the list only in the next frame, so one is requested. The half-pixel
    // tolerance keeps tiny differences from causing repaints without end.
    if (std::abs(drawn - composer_height) > 0.5f) {
        storage->SetFloat(composer_key, drawn);
        state.ask_repaint();
    }
}

void chat_panel_body_ui(RoomScreenState& state, gui::GuiFrame& frame) {
    (void)frame;
    if (only_system_lines(state.chat)) {
        // Centres a block taken to be 150 high: 400 available leave 125 above it. The next line
        // rounds the space to 1/32 px.
        const float space = std::max(0.f, (ImGui::GetContentRegionAvail().y - 150) / 2);
        ImGui::Dummy(ImVec2(0, std::round(space * 32) / 32));
        widgets::empty_state_block(ICON_NO_MESSAGES, tr("No messages yet"),
                                   tr("Messages are not stored: they disappear when the room closes."));
        return;
    }
    ChatListActions actions;
    const std::uint16_t own = own_slot(state);
    ImGui::BeginChild("##lista-chat", ImGui::GetContentRegionAvail(), false, ImGuiWindowFlags_NoBackground);
    // It follows new rows while the view is at the bottom; a user who scrolls
    // up stays put until they come back down.
    ImGuiStorage* storage = ImGui::GetStateStorage();
    const ImGuiID stuck_key = ImGui::GetID("pegada-abajo"), height_key = ImGui::GetID("alto-lista");
    // Taken before the rows are drawn, so it compares with the extent known from the last frame;
    // new rows cannot yet have moved the bottom away.
    const bool at_bottom = ImGui::GetScrollY() >= ImGui::GetScrollMaxY() - 1;
    const ImGuiWindow* list = ImGui::GetCurrentWindowRead();
    const bool user_scrolled = ImGui::IsWindowHovered() && ImGui::GetIO().MouseWheel != 0;
    const bool dragging = ImGui::GetActiveID() == ImGui::GetWindowScrollbarID(const_cast<ImGuiWindow*>(list), ImGuiAxis_Y);
    // With nothing stored yet the list follows, so it opens at the newest message.
    bool stuck = storage->GetBool(stuck_key, true);
    // Only the wheel or the scrollbar can end the following. Without them, being at the bottom can
    // turn it on, but a list that has grown past the view does not turn it off.
    if (user_scrolled || dragging) stuck = at_bottom;
    else if (at_bottom) stuck = true;
    chat_message_list_ui(state, own, actions);
    const float height = ImGui::GetCursorPosY();
    if (stuck) {
        // Must come after the rows, since it scrolls to where the cursor now stands. ImGui applies
        // the scroll in the next frame, hence the repaint when the height has changed.
        ImGui::SetScrollHereY(1.0f);
        if (std::abs(storage->GetFloat(height_key, 0) - height) > 0.5f) state.ask_repaint();
    }
    storage->SetBool(stuck_key, stuck);
    storage->SetFloat(height_key, height);
    ImGui::EndChild();
    // Runs once the walk over the history and the list's window are both finished, so an action
    // that changes the state does not disturb the loop.
    carry_out_chat_actions(state, actions);
}

std::optional<std::pair<std::string, std::string>> last_chat_message_preview(const ChatHistory& chat) {
    // Newest first; reverse iterators rather than a reversed view, which
    // the fuzz build's clang cannot form over the history.
    struct Newest {
        const ChatHistory& chat;
        auto begin() const { return std::make_reverse_iterator(chat.end()); }
        auto end() const { return std::make_reverse_iterator(chat.begin()); }
    };
    // If the history ends with a text from Ana and then a system line, the system line is passed
    // over and Ana's text is returned. With no member messages the result is empty.
    return preview_of(Newest{chat});
}

}  // namespace tolvenar::room_screen
