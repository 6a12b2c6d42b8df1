/*
 * Builds two kinds of row from the shared interaction and text helpers: a clickable icon with a
 * label, and a labelled volume slider with its percentage. The first takes its space before
 * painting, the second paints its heading and then reserves it, so that the slider follows
 * underneath.
 */
#include "widgets/menu_item_row.h"

#include "widgets/form_controls.h"
#include "widgets/interaction.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>

namespace tolvenar::widgets {

bool menu_item_row(std::string_view icon, std::string_view label, theme::Slot color_slot, bool enabled) {
    return menu_item_row(icon, label, theme::theme_color(color_slot), enabled);
}

bool menu_item_row(std::string_view icon, std::string_view label, theme::Rgba color, bool enabled) {
    const float width = ImGui::GetContentRegionAvail().x;
    // The id comes from the label alone, so rows with equal labels in one window need different
    // ids pushed around them.
    const ImGuiID id = ImGui::GetID(label.data(), label.data() + label.size());
    // A disabled row still takes its space and reports hovering, but cannot be clicked.
    const Response r = allocate(id, ImVec2(width, 34), enabled ? Sense::Click : Sense::Hover);
    if (!r.visible) return false;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    if (enabled && r.hovered)
        draw->AddRectFilled(r.min, r.max, draw_color(theme::theme_color(theme::Surface3)), 6);
    const float middle = (r.min.y + r.max.y) / 2;
    const gui::FontId icon_font = font_for(gui::Family::Icons, 17);
    const ImVec2 glyph_size = text_size(icon_font, icon);
    // Icon and label are centred by their own heights, and the label's fixed offset of 34 lines
    // labels up whatever the glyph's width.
    draw_text(draw, icon_font, ImVec2(r.min.x + 10, middle - glyph_size.y / 2), color, icon);
    const gui::FontId font = font_for(gui::Family::Proportional, 14);
    const ImVec2 label_size = text_size(font, label);
    draw_text(draw, font, ImVec2(r.min.x + 34, middle - label_size.y / 2), color, label);
    return enabled && r.clicked;
}

std::string gain_percent_text(float gain) {
    // Rounds to the nearest percent where a bare cast would cut off: 1.256 gives "126 %", not "125
    // %".
    return std::to_string(static_cast<int>(std::lround(gain * 100))) + " %";
}

bool volume_slider_row(std::string_view id, std::string_view label, float& gain, float width) {
    const float height = ImGui::GetFrameHeight();
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const gui::FontId font = font_for(gui::Family::Proportional, 12);
    const float middle = at.y + height / 2;
    const ImVec2 label_size = text_size(font, label);
    draw_text(draw, font, ImVec2(at.x, middle - label_size.y / 2), theme::theme_color(theme::Text2), label);
    // Formatted before the slider runs, so a drag shows its new percentage in the next frame.
    const std::string percent = gain_percent_text(gain);
    const ImVec2 percent_size = text_size(font, percent);
    draw_text(draw, font, ImVec2(at.x + width - percent_size.x, middle - percent_size.y / 2),
              theme::theme_color(theme::Text3), percent);
    ImGui::Dummy(ImVec2(width, height));
    // The range 0 to 2 reads as 0 % to 200 %, with 1 in the middle.
    return slider(id, gain, 0, 2, width).changed;
}

}  // namespace tolvenar::widgets
