// The decoration painters the chat and the member rows call: the avatar
// frame, the name plate, the styled name and the badge picture. FIXME: the
// appearance screens bring the full frames, plates, styles and badge
// pictures; until then a frame is a plain two-colour ring, a plate is the
// wearer's two colours faded into the panel, a styled name is its font in
// the wearer's first colour, and no badge picture is ever available.
#pragma once

#include "avatar/card_colors.h"
#include "documents/badges.h"
#include "gui/fonts.h"
#include "gui/texture.h"
#include "theme/theme_colors.h"
#include "widgets/profile_card.h"
#include "wire/records.h"

#include <imgui.h>

#include <cstdint>
#include <string_view>
#include <utility>

namespace tolvenar::decor {

// The wearer's own two colours, opaque: the decoration's when it carries
// them, else the card colours.
std::pair<theme::Rgba, theme::Rgba> wearer_colors(const wire::Decor& look, avatar::CardColors card);

// Kind 0 draws nothing.
void paint_avatar_frame(ImDrawList* draw, std::uint8_t kind, ImVec2 centre, float radius, theme::Rgba first,
                        theme::Rgba second, double seconds);
// The plate behind a name, inside the rectangle, blended at its left and its
// corners into the panel colour behind it. Kind 0 draws nothing.
void paint_name_plate(ImDrawList* draw, std::uint8_t kind, ImVec2 min, ImVec2 max, theme::Rgba panel,
                      theme::Rgba first, theme::Rgba second, double seconds);
// The name at `at` (its top-left corner) in `font`, decorated by the look.
void paint_styled_name(ImDrawList* draw, ImVec2 at, std::string_view name, gui::FontId font, theme::Rgba color,
                       const wire::Decor& look, double seconds);
// The badge picture recoloured with its tint; null while not available.
const gui::Texture* tinted_badge_texture(const documents::Badge& badge);

// These painters as the profile card takes them. FIXME: no effect painter
// yet; a worn effect draws nothing.
widgets::CardPainters profile_card_painters();

}  // namespace tolvenar::decor
