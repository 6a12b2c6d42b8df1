/*
 * Shows a popup grid of emoji at a button and returns the one clicked in this frame, if there is
 * one, as UTF-8 text. emoji_picker_ui toggles and places the popup, and grid_ui draws and
 * hit-tests the cells inside it. It has to run each frame after its button, whose response
 * supplies both the click and the anchor.
 */
#include "room_screen/chat/emoji_picker.h"

#include "gui/emoji_set.h"
#include "text/text_rules.h"
#include "theme/theme_colors.h"
#include "widgets/dialog_frame.h"
#include "widgets/popup_opener.h"

#include <imgui.h>
#include <imgui_internal.h>

namespace tolvenar::room_screen::chat {

namespace {

using namespace widgets;
namespace slot = theme;

constexpr float GRID_WIDTH = EMOJI_CELL * gui::PICKER_EMOJI_COLUMNS;  // 306
constexpr float EMOJI_PX = 20;

// Above the button, its right edge on the button's, kept inside the
// window's viewport.
ImVec2 popup_position(const Response& button, ImVec2 size) {
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImVec2 at(button.max.x - size.x, button.min.y - 6 - size.y);
    // Without room above, the popup moves below the button. The clamps come last, so they also
    // correct that position: a left edge of -22 becomes 0 in a viewport that starts at 0.
    if (at.y < viewport->WorkPos.y) at.y = button.max.y + 6;
    at.x = ImClamp(at.x, viewport->WorkPos.x, viewport->WorkPos.x + viewport->WorkSize.x - size.x);
    at.y = ImClamp(at.y, viewport->WorkPos.y, viewport->WorkPos.y + viewport->WorkSize.y - size.y);
    return at;
}

// Cells are placed by arithmetic from the origin and do not advance the layout; the remainder of
// the index gives the column and the quotient the row.
std::optional<std::string> grid_ui() {
    std::optional<std::string> picked;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const gui::FontId font = font_for(gui::Family::Proportional, EMOJI_PX);
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const ImGuiID cells = ImGui::GetID("celdas");
    for (std::size_t i = 0; i < gui::PICKER_EMOJI.size(); ++i) {
        const float x = origin.x + EMOJI_CELL * static_cast<float>(i % gui::PICKER_EMOJI_COLUMNS);
        const float y = origin.y + EMOJI_CELL * static_cast<float>(i / gui::PICKER_EMOJI_COLUMNS);
        const ImVec2 min(x, y), max(x + EMOJI_CELL, y + EMOJI_CELL);
        const Response cell = interact(ImHashData(&i, sizeof i, cells), min, max, Sense::Click);
        if (cell.hovered) draw->AddRectFilled(min, max, draw_color(theme::theme_color(slot::Surface3)), 6);
        pointing_hand(cell);
        const char32_t c = gui::PICKER_EMOJI[i];
        const std::string text = text::encode_chars(std::u32string_view(&c, 1));
        draw_text_centred(draw, font, cell.centre(), theme::theme_color(slot::Text), text);
        if (cell.clicked) picked = text;
    }
    // Whole division: the number of emoji must be a multiple of the columns, or a last partial row
    // would fall outside the reserved height. The popup's size below rests on the same rule.
    const std::size_t rows = gui::PICKER_EMOJI.size() / gui::PICKER_EMOJI_COLUMNS;
    // Reserves the grid's area in one item, since the cells took no layout space.
    ImGui::Dummy(ImVec2(GRID_WIDTH, EMOJI_CELL * static_cast<float>(rows)));
    return picked;
}

}  // namespace

std::optional<std::string> emoji_picker_ui(const Response& button) {
    // Seeding with the button's id gives each button a popup of its own.
    const ImGuiID popup_id = ImHashStr("emoji", 0, button.id);
    toggle_popup(button, popup_id);
    const ImVec2 padding = ImGui::GetStyle().WindowPadding;
    const std::size_t rows = gui::PICKER_EMOJI.size() / gui::PICKER_EMOJI_COLUMNS;
    // Exactly the grid plus the padding on both sides, as the popup has neither scrollbar nor
    // resizing.
    const ImVec2 size(GRID_WIDTH + 2 * padding.x, EMOJI_CELL * static_cast<float>(rows) + 2 * padding.y);
    ImGui::SetNextWindowPos(popup_position(button, size));
    ImGui::SetNextWindowSize(size);
    // Pushed before the popup begins and popped on both paths, shown or not; EndPopup, in
    // contrast, belongs only to a popup that is shown.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
    const bool shown = ImGui::BeginPopupEx(popup_id, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoSavedSettings |
                                                         ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoResize);
    std::optional<std::string> picked;
    if (shown) {
        picked = grid_ui();
        // Escape is the only thing that closes the popup explicitly here; a pick makes no such
        // call.
        if (escape_pressed()) {
            ImGui::CloseCurrentPopup();
            take_escape();
        }
        ImGui::EndPopup();
    }
    ImGui::PopStyleVar();
    remember_popup(popup_id);
    return picked;
}

}  // namespace tolvenar::room_screen::chat
