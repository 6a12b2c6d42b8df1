/*
 * Paints level emblems from pictures linked into the program. A level selects a tier, and the
 * tier's bytes are decoded, darkened if asked, and kept as a texture in a map shared by all
 * painting. The level number is then drawn at a point measured for that picture. The celebration
 * derives sizes and opacities from its progress and paints through the same emblem function.
 * Releasing the emblems empties the map, and a later paint fills it again.
 */
#include "levels/level_emblem.h"

#include "gui/fonts.h"
#include "gui/texture.h"
#include "i18n/i18n.h"
#include "levels/level_pill.h"
#include "pictures/picture_file.h"
#include "theme/theme_style.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <string>

extern "C" {
// Declares the first byte of a picture and the position just past its last; their difference is
// its length. C linkage keeps the symbol names unmangled.
#define TOLVENAR_EMBLEM(t) extern const unsigned char emblem_nivel_##t[], emblem_nivel_##t##_end[];
TOLVENAR_EMBLEM(0)
TOLVENAR_EMBLEM(1)
TOLVENAR_EMBLEM(2)
TOLVENAR_EMBLEM(3)
TOLVENAR_EMBLEM(4)
TOLVENAR_EMBLEM(5)
TOLVENAR_EMBLEM(6)
TOLVENAR_EMBLEM(7)
TOLVENAR_EMBLEM(8)
TOLVENAR_EMBLEM(9)
TOLVENAR_EMBLEM(10)
#undef TOLVENAR_EMBLEM
}

namespace tolvenar::levels {

namespace {

// Picture size in pixels, then the centre of the number as fractions of that size. Tier 4 has
// 0.578 × 147, about 85, which lies below the middle at 73.5.
struct EmblemSize {
    float w, h, fx, fy;
};
constexpr std::array<EmblemSize, EMBLEM_TIERS> SIZES = {{
    {195, 136, 0.499f, 0.496f}, {182, 152, 0.498f, 0.498f}, {176, 131, 0.498f, 0.491f}, {193, 133, 0.497f, 0.494f},
    {180, 147, 0.498f, 0.578f}, {177, 149, 0.497f, 0.500f}, {177, 141, 0.497f, 0.524f}, {184, 150, 0.497f, 0.571f},
    {240, 152, 0.499f, 0.506f}, {229, 152, 0.499f, 0.489f}, {222, 165, 0.499f, 0.524f},
}};

struct Embedded {
    const unsigned char* begin;
    const unsigned char* end;
};
const std::array<Embedded, EMBLEM_TIERS> BYTES = {{
    {emblem_nivel_0, emblem_nivel_0_end}, {emblem_nivel_1, emblem_nivel_1_end}, {emblem_nivel_2, emblem_nivel_2_end},
    {emblem_nivel_3, emblem_nivel_3_end}, {emblem_nivel_4, emblem_nivel_4_end}, {emblem_nivel_5, emblem_nivel_5_end},
    {emblem_nivel_6, emblem_nivel_6_end}, {emblem_nivel_7, emblem_nivel_7_end}, {emblem_nivel_8, emblem_nivel_8_end},
    {emblem_nivel_9, emblem_nivel_9_end}, {emblem_nivel_10, emblem_nivel_10_end},
}};

// Decoded once per (tier, dimmed); an undecodable picture is remembered
// as an empty texture so that it is not tried every frame.
std::map<std::pair<std::size_t, bool>, gui::Texture>& emblem_textures() {
    static std::map<std::pair<std::size_t, bool>, gui::Texture> textures;
    return textures;
}

const gui::Texture& emblem_texture(std::size_t tier, bool dimmed) {
    auto& textures = emblem_textures();
    const auto key = std::pair{tier, dimmed};
    if (auto it = textures.find(key); it != textures.end()) return it->second;
    gui::Texture texture;
    if (auto picture = emblem_picture(tier, dimmed))
        texture = gui::Texture::named("nivel-" + std::to_string(tier) + (dimmed ? "-true" : "-false"), *picture);
    // A map does not move its elements when others are added, so the returned reference holds
    // until release_level_emblems clears the map.
    return textures.emplace(key, std::move(texture)).first->second;
}

// Cuts off the fraction after clamping, so callers that want rounding add 0.5 first.
std::uint8_t unit_byte(float v) { return static_cast<std::uint8_t>(std::clamp(v, 0.f, 255.f)); }

}  // namespace

// Levels 0 to 99 give tier 0, 250 gives 2, and 1000 or more stay at 10, the last index of the
// tables.
std::size_t emblem_tier(std::uint32_t level) { return std::min<std::size_t>(level / 100, EMBLEM_TIERS - 1); }

std::optional<gui::Picture> emblem_picture(std::size_t tier, bool dimmed) {
    if (tier >= EMBLEM_TIERS) return std::nullopt;
    const Embedded& bytes = BYTES[tier];
    auto decoded = pictures::decode_picture(std::span(bytes.begin, static_cast<std::size_t>(bytes.end - bytes.begin)));
    if (!decoded) return std::nullopt;
    gui::Picture picture = decoded.release_value();
    if (dimmed) {
        for (std::size_t i = 0; i + 3 < picture.rgba.size(); i += 4) {
            // The brightness is taken from all three channels before they are overwritten. White
            // gives 127.5 and becomes (149, 152, 159), black becomes (22, 25, 32); alpha stays as
            // it was.
            const float g = (0.3f * picture.rgba[i] + 0.59f * picture.rgba[i + 1] + 0.11f * picture.rgba[i + 2]) * 0.5f;
            picture.rgba[i] = unit_byte(g + 22);
            picture.rgba[i + 1] = unit_byte(g + 25);
            picture.rgba[i + 2] = unit_byte(g + 32);
        }
    }
    return picture;
}

void paint_level_emblem(ImDrawList* draw, ImVec2 min, ImVec2 max, std::uint32_t level, float opacity, float dimming,
                        bool fit) {
    const std::size_t tier = emblem_tier(level);
    const EmblemSize& size = SIZES[tier];
    const ImVec2 p(size.fx * size.w, size.fy * size.h);
    const ImVec2 c((min.x + max.x) / 2, (min.y + max.y) / 2);
    const float rw = max.x - min.x, rh = max.y - min.y;
    float s = 0;
    ImVec2 anchor;
    if (fit) {
        s = std::min(rw / size.w, rh / size.h);
        // Moves the anchor from the centre by the number's offset within the picture. Subtracting
        // s * p further down then leaves the picture itself centred in the rectangle.
        anchor = ImVec2(c.x + s * (p.x - size.w / 2), c.y + s * (p.y - size.h / 2));
    } else {
        // The scale depends on the rectangle alone, so the number sits at the same spot for every
        // tier and the picture is placed around it.
        s = std::min(rw / 240.48f, rh / 165.f);
        anchor = ImVec2(c.x, c.y + 3.96f * s);
    }
    const bool dimmed = dimming > 0;
    const gui::Texture& texture = emblem_texture(tier, dimmed);
    // Without a picture the number is left out too.
    if (!texture) return;
    float brightness = 255;
    // The clamp keeps full brightness for slight dimming: 0.25 gives 1.1, cut to 1.0, while 1
    // gives 0.65 and a brightness of 165.
    if (dimmed) brightness = std::trunc(255 * std::clamp(1.25f - 0.6f * dimming, 0.4f, 1.0f));
    const std::uint8_t t = unit_byte(brightness * opacity + 0.5f);
    const std::uint8_t a = unit_byte(255 * opacity + 0.5f);
    const ImVec2 from(anchor.x - s * p.x, anchor.y - s * p.y);
    draw->AddImage(texture.id(), from, ImVec2(from.x + s * size.w, from.y + s * size.h), ImVec2(0, 0), ImVec2(1, 1),
                   theme::to_draw_color(gui::Rgba{t, t, t, a}));
    const float d = std::min(dimming, 1.f);
    const auto channel = [&](float base) { return unit_byte(std::round(base) * opacity + 0.5f); };
    const gui::Rgba number{channel(22 + 18 * d), channel(26 + 16 * d), channel(38 + 12 * d), unit_byte(255 * opacity + 0.5f)};
    paint_level_number(draw, anchor, std::to_string(level), 0.78f * 88 * s, 0.32f * 88 * s, number);
}

// Ends the life of references handed out by emblem_texture. It also forgets failed decodes, so
// those are tried once more on the next paint.
void release_level_emblems() { emblem_textures().clear(); }

void paint_level_up(ImDrawList* draw, ImVec2 pos, ImVec2 size, std::uint32_t level, float t) {
    const BandColors& band = LEVEL_BAND_COLORS[level_band(level)];
    const ImVec2 c(pos.x + size.x / 2, pos.y + 120);
    // a runs from 0 to 1 over the first 0.15 of the progress, and b over the last fifth, from 0.8
    // to 1.
    const float a = std::min(1.f, t / 0.15f);
    const float b = std::min(1.f, std::max(0.f, (t - 0.8f) / 0.2f));
    // Eases out: halfway through the entrance, a = 0.5 already gives 0.875. The value stays at 1
    // afterwards, so the emblem fades at full size.
    const float e = 1 - (1 - a) * (1 - a) * (1 - a);
    const float o = e * (1 - b);
    const auto ring = [&](float r, theme::Rgba color) {
        // Skips a ring that has not started or has finished. At r = 0.5 it has radius 75, alpha
        // 100 and thickness 2.5. The first ring is gone at t = 0.5, the second runs from 0.12 to
        // 0.62.
        if (r <= 0 || r >= 1) return;
        const auto alpha = static_cast<std::uint8_t>((1 - r) * 200);
        draw->AddCircle(c, 40 + 70 * r, IM_COL32(color.r, color.g, color.b, alpha), 64, 1 + 3 * (1 - r));
    };
    ring(std::min(1.f, 2 * t), band.light);
    ring(std::min(1.f, std::max(0.f, 2 * (t - 0.12f))), band.main);
    const ImVec2 card(c.x - 110, c.y + 18 - 75);
    draw->AddRectFilled(card, ImVec2(card.x + 220, card.y + 150),
                        IM_COL32(0, 0, 0, static_cast<int>(std::min(255.f, 150 * o))), 14);
    // Grows the emblem's box from 77 by 63 to 110 by 90.
    const float k = 0.7f + 0.3f * e;
    const ImVec2 half(55 * k, 45 * k);
    paint_level_emblem(draw, ImVec2(c.x - half.x, c.y - half.y), ImVec2(c.x + half.x, c.y + half.y), level, o, 0, true);
    const auto text = [&](gui::Family family, float px, const std::string& line, float centre_y, float alpha) {
        gui::FontId font = gui::font_id(family, px);
        if (!font.font) font = {ImGui::GetFont(), px};
        const ImVec2 measured = font.font->CalcTextSizeA(font.size, 10'000, 0, line.c_str());
        draw->AddText(font.font, font.size, ImVec2(c.x - measured.x / 2, centre_y - measured.y / 2),
                      IM_COL32(255, 255, 255, static_cast<int>(std::min(255.f, alpha))), line.c_str());
    };
    // Follows the emblem's lower edge, so the texts move down while it grows, ending 61 and 81
    // below the centre, inside the card that reaches 93.
    const float below = c.y + half.y + 16;
    text(gui::Family::Semibold, 16, std::string(tr("Level up!")), below, 255 * o);
    text(gui::Family::Proportional, 13, tr_format("Level {level}", {{"level", std::to_string(level)}}), below + 20,
         190 * o);
}

}  // namespace tolvenar::levels
