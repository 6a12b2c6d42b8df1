/*
 * Paints people as round pictures or coloured initials and communities as rounded tiles. The
 * interactive variants differ in how they derive an id and in what they sense; each then goes
 * through avatar_widget, which reserves the space, paints and fades the talking ring. The paint
 * functions take only a draw list and corners, so they can be used without creating an item. A
 * name decides its colour by hash, so the same name looks the same wherever it is drawn.
 */
#include "widgets/avatars.h"

#include "i18n/i18n.h"
#include "text/text_rules.h"
#include "theme/theme_style.h"
#include "widgets/labels.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

namespace tolvenar::widgets {

namespace {

using theme::Rgba;
using theme::theme_color;
namespace slot = theme;

// Each cast keeps the lowest byte: 0x262C42 gives 0x26, 0x2C and 0x42, fully opaque.
constexpr Rgba rgb(std::uint32_t hex) {
    return {static_cast<std::uint8_t>(hex >> 16), static_cast<std::uint8_t>(hex >> 8), static_cast<std::uint8_t>(hex),
            255};
}

// The first character of the text (its UTF-8 bytes).
std::string_view first_character(std::string_view text) {
    if (text.empty()) return {};
    const auto lead = static_cast<unsigned char>(text[0]);
    // The lead byte tells the length: 0xC3 starts two bytes, 0xE2 three. A stray continuation byte
    // counts as one.
    std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    // A sequence cut off by the end of the text gives the bytes there are.
    return text.substr(0, std::min(length, text.size()));
}

// The widgets share their painting; they differ in their ids and sensing.
Response avatar_widget(ImGuiID id, ImGuiID ring_id, const gui::Texture* picture, std::string_view name, float size,
                       bool talking, Sense sense, bool hand) {
    Response r = allocate(id, ImVec2(size, size), sense);
    // Out of view, neither the picture nor the ring's animation is processed, but the caller still
    // gets the response.
    if (!r.visible) return r;
    // The fade is stored under its own id; `t` runs between 0 and 1, so the ring still shows
    // briefly after the talking stops.
    const float t = animate_bool(ring_id, talking, theme::widget_style().animation_time);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    // The inset leaves room for the ring: at size 48 the picture has radius 21, and the ring, 2
    // thick at radius 23, begins at 22.
    paint_avatar(draw, ImVec2(r.min.x + 3, r.min.y + 3), ImVec2(r.max.x - 3, r.max.y - 3), picture, name);
    if (t > 0)
        draw->AddCircle(r.centre(), size / 2 - 1, draw_color(theme::scaled(theme_color(slot::Accent), t)), 48, 2);
    if (hand && sense != Sense::Hover) pointing_hand(r);
    return r;
}

}  // namespace

// The position in this table is part of a name's colour, so reordering or adding pairs recolours
// names.
const std::array<AvatarPair, 6> AVATAR_COLORS = {{
    {rgb(0x262C42), rgb(0xA6B6F0)},
    {rgb(0x3A2A22), rgb(0xE8B28C)},
    {rgb(0x34263E), rgb(0xD0AAE8)},
    {rgb(0x1E3432), rgb(0x92D6CC)},
    {rgb(0x3C242E), rgb(0xECA8BE)},
    {rgb(0x20303E), rgb(0x96C6E8)},
}};

std::size_t avatar_color_index(std::string_view name) {
    std::uint64_t h = 0;
    // The cast gives bytes above 127 the same value whether char is signed or not; overflow simply
    // wraps. "ab" gives 97 * 31 + 98 = 3105, and 3105 % 6 picks pair 3. An empty name picks pair
    // 0.
    for (char c : name) h = h * 31 + static_cast<unsigned char>(c);
    return static_cast<std::size_t>(h % AVATAR_COLORS.size());
}

std::string avatar_initial(std::string_view name) { return i18n::capitalize_first(first_character(name)); }

void paint_avatar(ImDrawList* draw, ImVec2 min, ImVec2 max, const gui::Texture* picture, std::string_view name) {
    const float width = max.x - min.x;
    // A null pointer and a texture that tests false both fall through to the initial.
    if (picture && *picture) {
        draw->AddImageRounded(picture->id(), min, max, ImVec2(0, 0), ImVec2(1, 1), IM_COL32_WHITE,
                              std::min(width / 2, 255.f));
        return;
    }
    const AvatarPair& pair = AVATAR_COLORS[avatar_color_index(name)];
    const ImVec2 centre((min.x + max.x) / 2, (min.y + max.y) / 2);
    draw->AddCircleFilled(centre, width / 2, draw_color(pair.fill), 48);
    // A nameless person gets the bare disc.
    if (name.empty()) return;
    draw_text_centred(draw, font_for(gui::Family::Medium, 0.42f * width), centre, pair.letter, avatar_initial(name));
}

Response avatar(ImGuiID id_record, const gui::Texture* picture, std::string_view name, float size, bool talking,
                bool clickable) {
    // The ring's id is hashed with the widget's id as seed, so each avatar fades on its own.
    return avatar_widget(id_record, ImHashStr("hablando", 0, id_record), picture, name, size, talking,
                         clickable ? Sense::Click : Sense::Hover, true);
}

Response compact_avatar(std::string_view id_text, const gui::Texture* picture, std::string_view name, float size,
                        bool talking, bool clickable) {
    // GetID includes the current id stack, so the same text under another window or PushID is
    // another widget; avatar() above takes a finished id instead.
    const ImGuiID id = ImGui::GetID(id_text.data(), id_text.data() + id_text.size());
    return avatar_widget(id, ImHashStr("hablando", 0, id), picture, name, size, talking,
                         clickable ? Sense::Click : Sense::Hover, true);
}

Response person_chip(std::string_view id_a, std::string_view id_b, const gui::Texture* picture,
                     std::string_view name, float size, bool clickable) {
    const ImGuiID a = ImGui::GetID(id_a.data(), id_a.data() + id_a.size());
    // The first id seeds the hash of the second, so one person shown in two places can have two
    // widgets. The chip never shows the ring.
    const ImGuiID id = ImHashStr(id_b.data(), id_b.size(), a);
    return avatar_widget(id, ImHashStr("hablando", 0, id), picture, name, size, false,
                         clickable ? Sense::Click : Sense::Hover, true);
}

Response clickable_avatar(std::string_view salt, std::uint64_t value, const gui::Texture* picture,
                          std::string_view name, float size, bool talking) {
    const ImGuiID base = ImGui::GetID(salt.data(), salt.data() + salt.size());
    // Hashes the number's bytes directly, with the salt as seed, so equal numbers under different
    // salts stay apart.
    const ImGuiID id = ImHashData(&value, sizeof value, base);
    // Senses hovering only and leaves the mouse cursor's shape alone.
    return avatar_widget(id, ImHashStr("hablando", 0, id), picture, name, size, talking, Sense::Hover, false);
}

void paint_initial_avatar(ImDrawList* draw, ImVec2 min, ImVec2 max, std::string_view name) {
    const AvatarPair& pair = AVATAR_COLORS[avatar_color_index(name)];
    draw->AddRectFilled(min, max, draw_color(pair.fill), 10);
    // The colour comes from the name as given, the letter from the trimmed one; a name of blanks
    // leaves the tile without a letter.
    const std::string_view trimmed = text::trim_white_space(name);
    if (trimmed.empty()) return;
    const float height = max.y - min.y;
    draw_text_centred(draw, font_for(gui::Family::Semibold, 0.4f * height),
                      ImVec2((min.x + max.x) / 2, (min.y + max.y) / 2), pair.letter, avatar_initial(trimmed));
}

// A tile 40 wide gets a radius of 12.
float community_icon_radius(float width) { return std::clamp(0.3f * width, 0.f, 255.f); }

void paint_community_icon(ImDrawList* draw, ImVec2 min, ImVec2 max, const CommunityIcon& icon, bool selected,
                          bool hovered) {
    const float width = max.x - min.x;
    const float radius = community_icon_radius(width);
    // Selected and hovered look the same.
    const bool lit = selected || hovered;
    if (const auto* glyph = std::get_if<CommunityGlyph>(&icon)) {
        draw->AddRectFilled(min, max, draw_color(theme::scaled(glyph->color, lit ? 0.3f : 0.2f)), radius);
        // Moving in by half a unit keeps the 1-wide border inside the tile's edges.
        draw->AddRect(ImVec2(min.x + 0.5f, min.y + 0.5f), ImVec2(max.x - 0.5f, max.y - 0.5f),
                      draw_color(theme::scaled(glyph->color, 0.45f)), radius, 0, 1);
        draw_text_centred(draw, font_for(gui::Family::Icons, 0.46f * width),
                          ImVec2((min.x + max.x) / 2, (min.y + max.y) / 2), glyph->color, glyph->glyph);
        return;
    }
    // Throws if the icon ever holds another alternative, so a new kind needs its own branch before
    // this.
    const auto& picture = std::get<CommunityPicture>(icon);
    // Without a texture only the border is drawn.
    if (picture.texture) paint_texture_cover(draw, *picture.texture, min, max, radius);
    const Rgba border = lit ? theme::scaled(picture.color, 0.7f) : theme_color(slot::LineStrong);
    draw->AddRect(ImVec2(min.x + 0.5f, min.y + 0.5f), ImVec2(max.x - 0.5f, max.y - 0.5f), draw_color(border), radius,
                  0, 1);
}

// Uses the same corner radius as the community icons, but with no border and a fixed tint, since
// it has no selected or hovered state.
void paint_initial_tile(ImDrawList* draw, ImVec2 min, ImVec2 max, std::string_view glyph, Rgba color) {
    const float width = max.x - min.x;
    draw->AddRectFilled(min, max, draw_color(theme::scaled(color, 0.22f)), community_icon_radius(width));
    draw_text_centred(draw, font_for(gui::Family::Icons, 0.52f * width), ImVec2((min.x + max.x) / 2, (min.y + max.y) / 2),
                      color, glyph);
}

}  // namespace tolvenar::widgets
