/*
 * Draws the language setting as a label beside or above a drop-down and writes a new choice
 * straight into the caller's variable. The label is laid out first, since its bottom edge decides
 * where a stacked drop-down starts and how tall the row can get. After the drop-down the cursor
 * returns to the row's corner and one block covers label and control, so whatever follows starts
 * below both.
 */
#include "settings_screen/language_row.h"

#include "settings_screen/settings_parts.h"
#include "widgets/form_controls.h"
#include "widgets/interaction.h"

#include <imgui.h>

#include <algorithm>
#include <string>

namespace tolvenar::settings_screen {

// A value past the last name reads as the first one, English, so the index never leaves the table.
std::string_view language_native_name(i18n::Language language) {
    const auto index = static_cast<std::size_t>(language);
    return index < LANGUAGE_NATIVE_NAMES.size() ? LANGUAGE_NATIVE_NAMES[index] : LANGUAGE_NATIVE_NAMES[0];
}

void language_row(i18n::Language& language) {
    const float width = std::max(ImGui::GetContentRegionAvail().x, 1.f);
    // The drop-down fills the settings row's content column; on a page too
    // narrow for the label column's least width beside it, it goes under.
    const bool stacked = width < 120 + ROW_CONTROL_WIDTH;
    const float control = stacked ? width : ROW_CONTROL_WIDTH;
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float label_width = stacked ? width : widgets::settings_label_width(width, control + 12);
    const float labels_bottom =
        at.y + widgets::settings_label_ui(at, tr("Language"), tr("The language of Tolvenar on this device."), label_width);
    if (stacked) ImGui::SetCursorScreenPos(ImVec2(at.x, labels_bottom + 4));
    else ImGui::SetCursorScreenPos(ImVec2(at.x + width - control, at.y));
    // Taken before the list is drawn, so in the frame of a choice the closed box still shows the
    // old name.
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
