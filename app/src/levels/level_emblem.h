// The level emblem (one built-in picture per hundred levels with the level
// number set into it) and the level-up celebration that grows it into place.
#pragma once

#include "gui/gui_shell.h"

#include <imgui.h>

#include <cstdint>
#include <optional>

namespace tolvenar::levels {

inline constexpr std::size_t EMBLEM_TIERS = 11;

std::size_t emblem_tier(std::uint32_t level);

// The tier's picture, decoded; dimmed: in a dark grey-blue. None when the
// built-in bytes do not decode.
std::optional<gui::Picture> emblem_picture(std::size_t tier, bool dimmed);

// Paints the emblem of `level` in the rectangle: fitted, or at one scale for
// every tier; `dimming` 0 paints it in colour.
void paint_level_emblem(ImDrawList* draw, ImVec2 min, ImVec2 max, std::uint32_t level, float opacity, float dimming,
                        bool fit);

// Frees the emblems' textures; before the drawing context goes.
void release_level_emblems();

// One frame of the level-up celebration at progress t (0..1) of its 3.2 s,
// centred in the area at (pos, size).
void paint_level_up(ImDrawList* draw, ImVec2 pos, ImVec2 size, std::uint32_t level, float t);

}  // namespace tolvenar::levels
