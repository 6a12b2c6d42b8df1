/*
 * Turns a decoration id into drawing calls, given the wearer's two colours, the time and a scale
 * taken from the area's size. Frames, effects and plates each run through a chain of part
 * painters, where a later one is tried only if the earlier ones return false. Effects and plates
 * check the id first and draw inside a pushed clip. The card functions wrap a raw ImDrawList in a
 * painter and forward to the same routines, and profile_card_painters hands them to the profile
 * card.
 */
#include "decor/painters.h"

#include "decor/effect_parts.h"
#include "decor/frames/frame_parts.h"
#include "decor/plate_parts.h"
#include "theme/draw_list_painter.h"

#include <algorithm>
#include <array>

namespace tolvenar::decor {

namespace painter_parts {
namespace {

// The lowest byte is red, then green, then blue; the top byte is dropped and alpha set to 255. So
// 0x80332211 becomes {0x11, 0x22, 0x33, 255}.
theme::Rgba opaque_of(std::uint32_t packed) {
    return {static_cast<std::uint8_t>(packed), static_cast<std::uint8_t>(packed >> 8),
            static_cast<std::uint8_t>(packed >> 16), 255};
}

// paint_name_plate draws its fade and corners whatever the part painters answer, so without this
// check an id such as 20 would still mark the panel. A new plate id has to be added here too.
bool plate_kind(std::uint8_t kind) { return (kind >= 1 && kind <= 19) || kind == 200 || kind == 201; }
bool effect_kind(std::uint8_t kind) { return (kind >= 1 && kind <= 21) || (kind >= 200 && kind <= 202); }

void card_frame(ImDrawList* draw, std::uint8_t kind, ImVec2 centre, float radius, theme::Rgba first,
                theme::Rgba second, double seconds) {
    theme::DrawListPainter painter(draw);
    paint_avatar_frame(painter, kind, centre.x, centre.y, radius, {first, second}, static_cast<float>(seconds));
}

void card_effect(ImDrawList* draw, std::uint8_t effect, ImVec2 min, ImVec2 max, ImVec2 anchor, theme::Rgba first,
                 theme::Rgba second, double seconds) {
    theme::DrawListPainter painter(draw);
    paint_decor_effect(painter, effect, min, max, anchor, {first, second}, static_cast<float>(seconds));
}

void card_name(ImDrawList* draw, ImVec2 at, std::string_view name, gui::FontId font, theme::Rgba color,
               const wire::Decor& look, double seconds) {
    theme::DrawListPainter painter(draw);
    // No card colours reach this function, so a look without its own takes UNKNOWN_WEARER instead
    // of going through wearer_colors.
    const std::pair<Rgba, Rgba> colors =
        look.colors ? std::pair<Rgba, Rgba>{Rgba{(*look.colors)[0], (*look.colors)[1], (*look.colors)[2], 255},
                                            Rgba{(*look.colors)[3], (*look.colors)[4], (*look.colors)[5], 255}}
                    : UNKNOWN_WEARER;
    // The card hands the name already cut to its room.
    paint_styled_name(painter, at, name, 20, gui::TextFont{gui::Family::Semibold, 20}, color,
                      name_look(look, colors), static_cast<float>(seconds), 1e6f);
    (void)font;
}

}  // namespace
}  // namespace painter_parts
using namespace painter_parts;

// Bytes 0 to 2 are the first colour and 3 to 5 the second. Both come from the same source, never
// one from the decoration and one from the card.
std::pair<theme::Rgba, theme::Rgba> wearer_colors(const wire::Decor& look, avatar::CardColors card) {
    if (look.colors) {
        const auto& c = *look.colors;
        return {theme::Rgba{c[0], c[1], c[2], 255}, theme::Rgba{c[3], c[4], c[5], 255}};
    }
    return {opaque_of(avatar::first_card_color(card)), opaque_of(avatar::second_card_color(card))};
}

// Reads the colours from the pair and ignores look.colors, so the caller settles the fallback
// first, as card_name does.
NameLook name_look(const wire::Decor& look, std::pair<Rgba, Rgba> colors) {
    return NameLook{colors.first, colors.second, look.name_style, look.name_font};
}

void paint_avatar_frame(Painter& painter, std::uint8_t kind, float cx, float cy, float r,
                        std::pair<Rgba, Rgba> own_colors, float t) {
    const frames::FrameArgs args{ImVec2(cx, cy), r, own_colors.first, own_colors.second, t};
    // No id check or clip here: an unknown id falls through all three calls, and strokes may reach
    // beyond r.
    if (frames::paint_frame_1_12(painter, kind, args)) return;
    if (frames::paint_frame_13_24(painter, kind, args)) return;
    frames::paint_frame_25_203(painter, kind, args);
}

// 1 at a width of 340. A width of 100 gives 0.29, raised to 0.35; 600 gives 1.76, lowered to 1.5.
float effect_scale(float w) { return std::clamp(w / 340, 0.35f, 1.5f); }
float plate_scale(float h) { return std::clamp(h / 44, 0.5f, 2.0f); }

void paint_decor_effect(Painter& painter, std::uint8_t kind, ImVec2 min, ImVec2 max, ImVec2 anchor,
                        std::pair<Rgba, Rgba> own_colors, float t) {
    // Returns before push_clip, so the clip stack stays balanced.
    if (!effect_kind(kind)) return;
    painter.push_clip(min, max);
    const float w = max.x - min.x, h = max.y - min.y;
    const effects::EffectArgs args{min.x, min.y, max.x, max.y, w, h, effect_scale(w), anchor,
                                   own_colors.first, own_colors.second, t};
    if (!effects::paint_falling(painter, kind, args) && !effects::paint_rising(painter, kind, args))
        effects::paint_wandering(painter, kind, args);
    painter.pop_clip();
}

void paint_name_plate(Painter& painter, std::uint8_t kind, ImVec2 min, ImVec2 max, Rgba panel_color,
                      std::pair<Rgba, Rgba> own_colors, float t) {
    if (!plate_kind(kind)) return;
    painter.push_clip(min, max);
    const float w = max.x - min.x, h = max.y - min.y;
    const plates::PlateArgs args{min.x, min.y, max.x, max.y, w, h, (min.x + max.x) / 2, (min.y + max.y) / 2,
                                 plate_scale(h), own_colors.first, own_colors.second, t};
    // The plate goes first: the fade and the corners cover parts of it with the panel colour, and
    // they come before pop_clip to stay inside the rectangle.
    if (!plates::paint_plate_1_9(painter, kind, args)) plates::paint_plate_10_201(painter, kind, args);

    // The left fade into the panel.
    fill_horizontal_gradient(painter, min, ImVec2(min.x + 0.55f * w, max.y), times(panel_color, 0.82f), Rgba{});
    // Each corner's outside in the panel colour, so the plate looks rounded on it.
    const float radius = std::min({h / 2, w / 2, 10.f});
    // At most half of either side, so neighbouring corners can't overlap. A plate 1 high gives
    // exactly 0.5 and gets no corners.
    if (radius > 0.5f) {
        struct Corner {
            ImVec2 corner, centre;
            float start;
        };
        // Each start angle begins a quarter turn, with y pointing down: the top left runs from PI,
        // left of its centre, to 3 PI / 2, above it.
        const std::array<Corner, 4> corners{{
            {min, ImVec2(min.x + radius, min.y + radius), PI},
            {ImVec2(max.x, min.y), ImVec2(max.x - radius, min.y + radius), -PI / 2},
            {max, ImVec2(max.x - radius, max.y - radius), 0},
            {ImVec2(min.x, max.y), ImVec2(min.x + radius, max.y - radius), PI / 2},
        }};
        for (const Corner& c : corners) {
            std::array<ImVec2, 9> arc;
            for (int k = 0; k <= 8; ++k) arc[k] = pt(c.centre, radius, c.start + static_cast<float>(k) * PI / 16);
            // A fan from the corner point; not closed back to the first point.
            std::array<ImVec2, 10> positions;
            std::array<Rgba, 10> colors;
            std::array<std::uint16_t, 24> indices;
            positions[0] = c.corner;
            for (int k = 0; k < 9; ++k) positions[k + 1] = arc[k];
            colors.fill(panel_color);
            // Eight triangles share the corner, vertex 0, from (0, 1, 2) to (0, 8, 9). Another
            // from 9 back to 1 would cover the strip of plate between the arc and its chord.
            for (int k = 0; k < 8; ++k) {
                indices[3 * k] = 0;
                indices[3 * k + 1] = static_cast<std::uint16_t>(k + 1);
                indices[3 * k + 2] = static_cast<std::uint16_t>(k + 2);
            }
            painter.mesh(positions, colors, indices);
        }
    }
    painter.pop_clip();
}

widgets::CardPainters profile_card_painters() {
    widgets::CardPainters painters;
    painters.avatar_frame = card_frame;
    painters.styled_name = card_name;
    painters.badge_texture = tinted_badge_texture;
    painters.decor_effect = card_effect;
    return painters;
}

}  // namespace tolvenar::decor
