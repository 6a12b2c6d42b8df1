// For tests and benchmarks that draw with the toolkit: the program's fonts,
// palette and styles on the current context, as the App sets them up.
#pragma once

#include "gui/fonts.h"
#include "theme/theme_colors.h"
#include "theme/theme_style.h"

#include <imgui.h>

namespace tolvenar::widgets::testing {

inline void apply_program_look() {
    gui::install_fonts(ImGui::GetIO());
    theme::publish_theme_colors(theme::DEFAULT_PALETTE);
    ImGuiStyle& style = ImGui::GetStyle();
    ImGui::StyleColorsDark(&style);
    theme::apply_base_style(style);
    theme::apply_theme_style(style);
}

}  // namespace tolvenar::widgets::testing
