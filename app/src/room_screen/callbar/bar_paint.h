// Painting shared by the call bar and the capsule: the soft shadow under a
// floating bar, the white hover veil, and glyphs crossed out.
#pragma once

#include "gui/fonts.h"
#include "theme/theme_colors.h"

#include <imgui.h>

#include <string_view>

namespace tolvenar::room_screen {

// White at the given opacity out of 255, premultiplied.
theme::Rgba white_veil(float opacity);
// A rounded rectangle's shadow, black at `alpha` out of 255, spread over
// `blur` points by layered outlines (the painter has no blur of its own).
void paint_soft_shadow(ImDrawList* draw, ImVec2 min, ImVec2 max, float radius, float alpha, float blur);
// The glyph centred on a point; crossed out by a slash with a gap of the
// background under it when `crossed`.
void paint_glyph(ImDrawList* draw, gui::FontId font, ImVec2 centre, theme::Rgba color, std::string_view glyph,
                 bool crossed);

}  // namespace tolvenar::room_screen
