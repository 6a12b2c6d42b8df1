#include "settings_screen/language_row.h"

#include "settings_screen/settings_parts.h"
#include "widgets/interaction.h"
#include "widgets/labels.h"

#include <imgui.h>

#include <algorithm>
#include <string>

namespace tolvenar::settings_screen {

std::string_view language_native_name(i18n::Language language) {
    const auto index = static_cast<std::size_t>(language);
    return index < LANGUAGE_NATIVE_NAMES.size() ? LANGUAGE_NATIVE_NAMES[index] : LANGUAGE_NATIVE_NAMES[0];
}

void language_row(i18n::Language& language) {
    const float width = std::max(ImGui::GetContentRegionAvail().x, 1.f);
    // The drop-down takes the control column, or the whole width when narrow.
    const bool narrow = narrow_row(width);
    const float control = narrow ? width : std::max(ROW_CONTROL_WIDTH, std::min(width * 0.4f, 220.f));
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // The label column: the title over its line.
    const float label_width = narrow ? width : std::max(width - control - 12, 40.f);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const gui::FontId title_font = widgets::font_for(gui::Family::Medio, 14);
    const gui::FontId line_font = widgets::font_for(gui::Family::Proportional, 13);
    const std::string_view title = tr("Language"), line = tr("The language of Tolvenar on this device.");
    const ImVec2 title_size = widgets::text_size(title_font, title, label_width);
    widgets::draw_text(draw, title_font, at, theme::theme_color(theme::Text), title, label_width);
    const ImVec2 line_at(at.x, at.y + title_size.y + 2);
    const ImVec2 line_size = widgets::text_size(line_font, line, label_width);
    widgets::draw_text(draw, line_font, line_at, theme::theme_color(theme::Text2), line, label_width);
    const float labels_bottom = line_at.y + line_size.y;
    if (narrow) ImGui::SetCursorScreenPos(ImVec2(at.x, labels_bottom + 4));
    else ImGui::SetCursorScreenPos(ImVec2(at.x + width - control, at.y));
    const std::string shown(language_native_name(language));
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(12, 11));
    ImGui::SetNextItemWidth(control);
    if (ImGui::BeginCombo("##idioma", shown.c_str())) {
        for (std::size_t i = 0; i < LANGUAGE_NATIVE_NAMES.size(); ++i) {
            const auto choice = static_cast<i18n::Language>(i);
            ImGui::PushID(static_cast<int>(i));
            const std::string name(LANGUAGE_NATIVE_NAMES[i]);
            if (ImGui::Selectable(name.c_str(), choice == language) && choice != language) language = choice;
            ImGui::PopID();
            mark_last_item("idioma-opcion-" + std::to_string(i), name);
        }
        ImGui::EndCombo();
    }
    ImGui::PopStyleVar();
    mark_last_item("idioma", shown);
    const float bottom = std::max(ImGui::GetItemRectMax().y, labels_bottom);
    ImGui::SetCursorScreenPos(at);
    ImGui::Dummy(ImVec2(width, bottom - at.y));
}

}  // namespace tolvenar::settings_screen
