// The theme file's place and the commented template written when the user
// first asks to edit it.
#pragma once

#include "result/result.h"
#include "theme/theme_colors.h"

#include <filesystem>
#include <optional>
#include <string>

namespace tolvenar::theme {

// <data folder>/tema/tema.css; none without a data folder.
std::optional<std::filesystem::path> theme_css_path(const std::optional<std::filesystem::path>& data_dir);

// "#rrggbb" for opaque colours, else "rgba(r, g, b, a)" with the
// premultiplication undone.
std::string css_color_text(Rgba color);

std::string write_theme_template(const Palette& palette);

// Writes the template when the file is missing (never over an existing one)
// and answers the file's path.
Result<std::filesystem::path> ensure_theme_css_file(
    const std::optional<std::filesystem::path>& data_dir,
    const std::optional<std::array<std::uint8_t, 3>>& accent);

}  // namespace tolvenar::theme
