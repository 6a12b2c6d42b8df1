/*
 * Draws the pieces that the community dialogs are built from: right-aligned button rows, a whole
 * confirmation dialog and the owner key warning. Each row measures its buttons, moves the cursor
 * and then draws them. Presses are reported through reference parameters that are written only on
 * a press, so the caller sets the starting values and acts on them once the dialog has ended. The
 * rectangle of the last dialog window is kept aside for whoever asks after the frame.
 */
#include "community_editor/dialog_rows.h"

#include "i18n/i18n.h"
#include "room_screen/dialogs/dialog_parts.h"
#include "text/text_rules.h"
#include "theme/theme_colors.h"
#include "widgets/buttons.h"
#include "widgets/dialog_frame.h"
#include "widgets/icons.h"
#include "widgets/interaction.h"
#include "widgets/labels.h"
#include "widgets/test_marks.h"

#include <imgui.h>

namespace tolvenar::community_editor {

namespace {

using room_screen::dialogs::dialog_button;
using theme::theme_color;

widgets::TextButton row_button(std::string_view text, std::uint8_t kind) {
    widgets::TextButton button;
    button.text = std::string(text);
    button.kind = kind;
    button.height = ROW_HEIGHT;
    button.font_size = ROW_TEXT;
    return button;
}

constexpr float ROW_GAP = 8;

std::optional<DrawnDialogWindow> t_drawn_window;

}  // namespace

void note_community_dialog_window(std::string_view name) {
    // ImGui answers for the window being built, so this has to be called before the dialog is
    // ended.
    const ImVec2 at = ImGui::GetWindowPos(), size = ImGui::GetWindowSize();
    t_drawn_window = DrawnDialogWindow{std::string(name), at.x, at.y, at.x + size.x, at.y + size.y};
}
const std::optional<DrawnDialogWindow>& last_community_dialog_window() { return t_drawn_window; }
void forget_community_dialog_window() { t_drawn_window.reset(); }

float right_aligned_start(float total_width) {
    const float left = ImGui::GetCursorPosX();
    // With the cursor at 20, 400 px free and a row of 180, the row starts at 240. A row wider than
    // the free space starts at the cursor instead of left of it.
    return left + std::max(0.f, ImGui::GetContentRegionAvail().x - total_width);
}

void confirm_buttons(std::string_view confirm_label, std::uint8_t& result) {
    const widgets::TextButton confirm = row_button(confirm_label, 3);
    const widgets::TextButton cancel = row_button(tr("Cancel"), 2);
    const float total = widgets::text_button_width(cancel) + ROW_GAP + widgets::text_button_width(confirm);
    ImGui::SetCursorPosX(right_aligned_start(total));
    // SameLine leaves ItemSpacing.x between the buttons, so it must equal the ROW_GAP counted in
    // `total` for the row to end at the right edge.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ROW_GAP, ImGui::GetStyle().ItemSpacing.y));
    if (dialog_button("confirmar-cancelar", cancel)) result = CONFIRM_CANCELLED;
    ImGui::SameLine();
    // Tested after Cancel, so confirming wins if both were ever pressed in one frame.
    if (dialog_button("confirmar", confirm)) result = CONFIRM_CONFIRMED;
    ImGui::PopStyleVar();
}

std::uint8_t confirm_dialog(std::string_view id, std::string_view title, std::string_view body,
                            std::string_view confirm_label) {
    const std::string window_id = "##" + std::string(id);
    widgets::DialogLayer layer = widgets::begin_dialog(window_id.c_str(), CONFIRM_WIDTH_LIMIT, true);
    const gui::FontId title_font = widgets::font_for(gui::Family::Semibold, 18);
    const widgets::WrappedText laid =
        widgets::layout_wrapped_text(std::string(title), title_font, theme_color(theme::Text), layer.width);
    laid.paint(ImGui::GetWindowDrawList(), ImGui::GetCursorScreenPos());
    // Painting to the draw list does not move the cursor; the dummy item reserves the title's
    // height so that the body starts below it.
    ImGui::Dummy(ImVec2(layer.width, laid.size.y));
    widgets::mark_item(id, title);
    room_screen::dialogs::space(4);
    room_screen::dialogs::wrapped_text(body, gui::Family::Proportional, 14, theme_color(theme::Text2));
    room_screen::dialogs::space(16);
    std::uint8_t result = CONFIRM_OPEN;
    confirm_buttons(confirm_label, result);
    note_community_dialog_window(id);
    // A press in the same frame as Escape or an outside click wins.
    if (widgets::end_dialog(layer) && result == CONFIRM_OPEN) result = CONFIRM_CANCELLED;
    return result;
}

bool owner_key_buttons(bool& open, bool& shown) {
    widgets::TextButton copy = row_button(tr("Copy"), 0);
    copy.icon = widgets::ICON_COPY;
    copy.min_width = WIDE_BUTTON_MIN;
    // The label follows the state before this frame's press. `shown` flips only after both buttons
    // are drawn, so measuring and drawing use the same label.
    const widgets::TextButton show = row_button(shown ? tr("Hide") : tr("Show"), 2);
    const float total = widgets::text_button_width(show) + ROW_GAP + widgets::text_button_width(copy);
    ImGui::SetCursorPosX(right_aligned_start(total));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ROW_GAP, ImGui::GetStyle().ItemSpacing.y));
    const bool flip = dialog_button("llave-mostrar", show);
    ImGui::SameLine();
    const bool copied = dialog_button("llave-copiar", copy);
    ImGui::PopStyleVar();
    if (flip) shown = !shown;
    // Copying also closes the dialog, even where the caller does nothing with the returned value.
    if (copied) open = false;
    return copied;
}

void owner_key_warning() {
    const gui::FontId icon = widgets::font_for(gui::Family::Icons, 16);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const ImVec2 glyph = widgets::text_size(icon, widgets::ICON_WARNING);
    widgets::draw_text(ImGui::GetWindowDrawList(), icon, at, theme_color(theme::Warning), widgets::ICON_WARNING);
    const float indent = glyph.x + 8;
    // At least 40 px are kept for the text, however narrow the window: 30 px free less an indent
    // of 24 would leave 6.
    const float width = std::max(40.f, ImGui::GetContentRegionAvail().x - indent);
    const widgets::WrappedText laid = widgets::layout_wrapped_text(
        std::string(tr("Never share it: whoever has it can change the community or dissolve it.")),
        widgets::font_for(gui::Family::Proportional, 13), theme_color(theme::Text), width);
    laid.paint(ImGui::GetWindowDrawList(), ImVec2(at.x + indent, at.y));
    // Icon and text start at the same height, so the taller of the two sets the space taken.
    ImGui::Dummy(ImVec2(indent + width, std::max(glyph.y, laid.size.y)));
}

void continue_buttons(std::string_view pasted, bool& submit, bool& open) {
    widgets::TextButton go = row_button(tr("Continue"), 0);
    go.min_width = WIDE_BUTTON_MIN;
    // Only the look of the button depends on the trimmed text; `pasted` itself is left as it is
    // for the caller to submit.
    go.enabled = !text::trim_white_space(pasted).empty();
    const widgets::TextButton cancel = row_button(tr("Cancel"), 2);
    const float total = widgets::text_button_width(cancel) + ROW_GAP + widgets::text_button_width(go);
    ImGui::SetCursorPosX(right_aligned_start(total));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ROW_GAP, ImGui::GetStyle().ItemSpacing.y));
    if (dialog_button("unirse-cancelar", cancel)) open = false;
    ImGui::SameLine();
    if (dialog_button("unirse-continuar", go)) submit = true;
    ImGui::PopStyleVar();
}

}  // namespace tolvenar::community_editor
