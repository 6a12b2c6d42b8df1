// People, communities and channels as small round or rounded pictures: the
// avatar painter (the picture, or the name's initial on a colour of its
// own), the avatar widgets with their talking ring, and the rounded-square
// variants.
#pragma once

#include "gui/texture.h"
#include "widgets/interaction.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace tolvenar::widgets {

struct AvatarPair {
    theme::Rgba fill, letter;  // opaque
};
extern const std::array<AvatarPair, 6> AVATAR_COLORS;

// h = h × 31 + byte over the name's UTF-8 bytes (64-bit, wrapping), mod 6:
// the same name gets the same colours on every device.
std::size_t avatar_color_index(std::string_view name);
// The first character upper-cased by the full Unicode mapping ("ß" → "SS").
std::string avatar_initial(std::string_view name);

// A round avatar filling the rectangle.
void paint_avatar(ImDrawList* draw, ImVec2 min, ImVec2 max, const gui::Texture* picture, std::string_view name);

// size × size, the picture inset by 3 and a ring while talking (fading over
// 0.12 s). Clickable ones sense clicks and show the pointing hand.
Response avatar(ImGuiID id_record, const gui::Texture* picture, std::string_view name, float size, bool talking,
                bool clickable);
Response compact_avatar(std::string_view id, const gui::Texture* picture, std::string_view name, float size,
                        bool talking, bool clickable);
// Without a talking ring (lists of people).
Response person_chip(std::string_view id_a, std::string_view id_b, const gui::Texture* picture,
                     std::string_view name, float size, bool clickable);
// Hovering only, no cursor change.
Response clickable_avatar(std::string_view salt, std::uint64_t value, const gui::Texture* picture,
                          std::string_view name, float size, bool talking);

// A rounded square with the initial of the name (white space trimmed).
void paint_initial_avatar(ImDrawList* draw, ImVec2 min, ImVec2 max, std::string_view name);

// A community's icon: a glyph in a colour, or its picture with a colour.
struct CommunityGlyph {
    const char* glyph = "";
    theme::Rgba color;
};
struct CommunityPicture {
    const gui::Texture* texture = nullptr;
    theme::Rgba color;
};
using CommunityIcon = std::variant<CommunityGlyph, CommunityPicture>;
// Corner radius clamp(0.3 × width, 0, 255).
float community_icon_radius(float width);
void paint_community_icon(ImDrawList* draw, ImVec2 min, ImVec2 max, const CommunityIcon& icon, bool selected,
                          bool hovered);

// A rounded-square tile with a glyph (channels, places).
void paint_initial_tile(ImDrawList* draw, ImVec2 min, ImVec2 max, std::string_view glyph, theme::Rgba color);

}  // namespace tolvenar::widgets
