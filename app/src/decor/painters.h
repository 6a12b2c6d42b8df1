// The decoration painters every screen that shows a person calls: the
// avatar frame, the effect over a card, the plate behind a name and the
// styled name. Each is a pure function of its arguments and the time; none
// keeps state or asks for a repaint.
#pragma once

#include "avatar/card_colors.h"
#include "badges/badge_images.h"
#include "decor/names/styled_name.h"
#include "documents/badges.h"
#include "gui/painter.h"
#include "gui/texture.h"
#include "theme/theme_colors.h"
#include "widgets/profile_card.h"
#include "wire/records.h"

#include <cstdint>
#include <utility>

namespace tolvenar::decor {

// The colours of a wearer of whom nothing is known.
inline constexpr std::pair<Rgba, Rgba> UNKNOWN_WEARER{Rgba{0x58, 0x65, 0x8C, 255}, Rgba{0x26, 0x2C, 0x42, 255}};

// The wearer's own two colours, opaque: the decoration's when it carries
// them, else the card colours.
std::pair<theme::Rgba, theme::Rgba> wearer_colors(const wire::Decor& look, avatar::CardColors card);
// The name look of a decoration worn by someone with these colours.
NameLook name_look(const wire::Decor& look, std::pair<Rgba, Rgba> colors);

// Around the avatar disc of centre (cx, cy) and radius r. Ids outside the
// catalogue draw nothing.
void paint_avatar_frame(Painter& painter, std::uint8_t kind, float cx, float cy, float r,
                        std::pair<Rgba, Rgba> own_colors, float t);
// Particles over the rectangle, clipped to it; `anchor` is the avatar's centre.
void paint_decor_effect(Painter& painter, std::uint8_t kind, ImVec2 min, ImVec2 max, ImVec2 anchor,
                        std::pair<Rgba, Rgba> own_colors, float t);
// Behind a name, clipped to the rectangle, faded at its left and rounded
// at its corners into the panel colour. Kind 0 draws nothing at all.
void paint_name_plate(Painter& painter, std::uint8_t kind, ImVec2 min, ImVec2 max, Rgba panel_color,
                      std::pair<Rgba, Rgba> own_colors, float t);

// The effect's scale for an area w wide, and the plate's for one h tall.
float effect_scale(float w);
float plate_scale(float h);

// The badge picture recoloured with its tint; null while not available.
using badges::tinted_badge_texture;

// These painters as the profile card takes them.
widgets::CardPainters profile_card_painters();

}  // namespace tolvenar::decor
