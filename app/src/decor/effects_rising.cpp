/*
 * Paints the effects whose particles climb from below the box to above it, chosen by kind in
 * paint_rising. Heights again go through e.travel, whose 0 is the top, so the motion has to be
 * turned round. Painters that fade near the top take rise_phase, which grows with time, and pass 1
 * - p; the others take ascend_height, which already shrinks with time, and pass it on as it is.
 * Everything follows from the index and e.t, with no state between frames, and the order of the
 * draw calls is the layering of each particle.
 */
#include "decor/effect_parts.h"

#include "decor/catalogue.h"

#include <array>
#include <string_view>

namespace tolvenar::decor::effects {

namespace rising {
namespace {

using U = std::uint32_t;

// Progress of the climb, 0 at the bottom and 1 at the top, so it needs 1 - p before travel.
float rise_phase(U i, float a, float b, U k, float t) { return frac(unit_random(i) + (a + b * unit_random(i + k)) * t); }
// Height for travel, 1 at the bottom and 0 at the top. The argument drops below zero as time
// passes, so this relies on frac wrapping downwards: 0.2 - 0.05 · 6 = -0.1 has to become 0.9.
float ascend_height(U i, float a, float b, U k, float t) { return frac(unit_random(i) - (a + b * unit_random(i + k)) * t); }

void hearts(Painter& g, const EffectArgs& e) {
    for (U i = 0; i < 16; ++i) {
        const float fi = static_cast<float>(i);
        const float p = rise_phase(i, 0.06f, 0.05f, 3, e.t);
        const float y = e.travel(1 - p);
        const float x = e.x0 + e.w * (unit_random(i + 100) + 0.03f * std::sin(1.5f * e.t + fi));
        // The factor 2.2 holds full opacity until p is about 0.55, then fades to nothing at the
        // top, so the wrap is not seen.
        const Rgba color = times(i % 2 == 0 ? hex(0xFF5278) : hex(0xFFA0C4), clamp01(2.2f * (1 - p)));
        paint_heart(g, x, y, (11 + 8 * unit_random(i + 20)) * e.s, 0.25f * std::sin(e.t + fi), color);
    }
}

void bubbles(Painter& g, const EffectArgs& e) {
    for (U i = 0; i < 20; ++i) {
        const float p = rise_phase(i, 0.05f, 0.05f, 3, e.t);
        const float y = e.travel(1 - p);
        const float x = e.x0 + e.w * (unit_random(i + 100) + 0.02f * std::sin(2 * e.t + static_cast<float>(i)));
        const float rho = (4 + 9 * unit_random(i + 7)) * e.s;
        g.disc(ImVec2(x, y), rho, Rgba{15, 19, 20, 20});
        g.ring(ImVec2(x, y), rho, 1.2f * e.s, Rgba{133, 165, 179, 179});
        // The highlight sits up and to the left, and its far edge is about 0.79·rho from the
        // centre, so it stays inside the rim.
        g.disc(ImVec2(x - 0.4f * rho, y - 0.4f * rho), 0.22f * rho, white_alpha(217.f / 255));
    }
}

void music_notes(Painter& g, const EffectArgs& e) {
    const Rgba base = mix(e.c1, WHITE, 0.3f);
    for (U i = 0; i < 14; ++i) {
        const float p = rise_phase(i, 0.05f, 0.04f, 2, e.t);
        const float y = e.travel(1 - p);
        const float x = e.x0 + e.w * (unit_random(i + 100) + 0.04f * std::sin(1.2f * e.t + static_cast<float>(i)));
        const gui::TextFont font{gui::Family::Icons, (14 + 8 * unit_random(i + 4)) * e.s};
        // The tint is lightened by a random share per note. Opacity stays at 0.9 for the first
        // half of the climb and falls to 0 over the second.
        const Rgba color = times(mix(base, WHITE, std::min(1.f, 0.5f * unit_random(i + 7))),
                                 0.9f * std::min(1.f, 2 * (1 - p)));
        const std::string_view glyph = MUSIC_NOTE_GLYPHS[i % MUSIC_NOTE_GLYPHS.size()];
        // The glyph is measured because draw_text gets a corner, not a centre; half the size is
        // taken off to centre it on (x, y).
        const float w = g.text_width(font, glyph), h = g.row_height(font);
        g.draw_text(ImVec2(x - w / 2, y - h / 2), font, glyph, color);
    }
}

void embers(Painter& g, const EffectArgs& e) {
    for (U i = 0; i < 34; ++i) {
        const float fi = static_cast<float>(i);
        const float p = rise_phase(i, 0.08f, 0.08f, 3, e.t);
        const float y = e.travel(1 - p);
        const float x = e.x0 + e.w * (unit_random(i + 100) + 0.025f * std::sin(2.4f * e.t + fi));
        // The fast sine shifts the colour between red and yellow, and 3·fi puts neighbours out of
        // step. The fade below starts later in the index's life than the flicker, at p = 0.375.
        const float v = clamp01(0.5f + 0.5f * std::sin(3 * fi + 12 * e.t));
        paint_glow_dot(g, x, y, (1.4f + 1.6f * unit_random(i + 5)) * e.s, mix(hex(0xFF5A1E), hex(0xFFDC5A), v),
                       std::min(1.f, 1.6f * (1 - p)));
    }
}

void lanterns(Painter& g, const EffectArgs& e) {
    for (U i = 0; i < 12; ++i) {
        const float fi = static_cast<float>(i);
        const float y = e.travel(ascend_height(i, 0.035f, 0.03f, 7, e.t));
        const float x = e.x0 + e.w * (unit_random(i + 100) + 0.02f * std::sin(0.7f * e.t + fi));
        const float size = (5 + 4 * unit_random(i + 40)) * e.s;
        // Flicker between 0.5 and 1, shared by the outer glow and the inner light so that both
        // pulse together.
        const float k = 0.75f + 0.25f * std::sin(2.1f * fi + 6 * e.t);
        paint_glow_dot(g, x, y, 1.1f * size, hex(0xFFAA3C), 0.18f * k);
        g.rounded_rect(ImVec2(x - 0.7f * size, y - 0.9f * size), ImVec2(x + 0.7f * size, y + 0.9f * size),
                       std::round(0.5f * size), hex(0xF06E32));
        g.rounded_rect(ImVec2(x - 0.4f * size, y - 0.65f * size), ImVec2(x + 0.4f * size, y + 0.65f * size),
                       std::round(0.3f * size), times(Rgba{255, 210, 110, 255}, std::min(1.f, k)));
        // The cap is centred on the top edge of the body and painted last, so it covers the seam.
        g.rounded_rect(ImVec2(x - 0.4f * size, y - 0.9f * size - 0.125f * size),
                       ImVec2(x + 0.4f * size, y - 0.9f * size + 0.125f * size), 1, hex(0x5A281E));
    }
}

void smoke(Painter& g, const EffectArgs& e) {
    for (U i = 0; i < 18; ++i) {
        const float q = ascend_height(i, 0.05f, 0.03f, 7, e.t);
        const float y = e.travel(q);
        const float x = e.x0 + e.w * (unit_random(i + 100) + 0.04f * (1 - q) * std::sin(0.4f * e.t + static_cast<float>(i)));
        // A puff grows and thins as it climbs: its radius goes from 8 to 30 times e.s, while its
        // opacity falls to 0 at the top. At q = 0.5 the radius is 19 and the opacity 0.06. The
        // limit of 0.8 keeps the opacity level over the lowest fifth.
        g.disc(ImVec2(x, y), (8 + 22 * (1 - q)) * e.s, times(hex(0xBEC4D2), clamp01(0.12f * std::min(q, 0.8f))));
    }
}

void balloons(Painter& g, const EffectArgs& e) {
    for (U i = 0; i < 10; ++i) {
        const float fi = static_cast<float>(i);
        const float y = e.travel(ascend_height(i, 0.05f, 0.04f, 7, e.t));
        const float x = e.x0 + e.w * (unit_random(i + 100) + 0.015f * std::sin(0.9f * e.t + fi));
        const float radius = (7 + 4 * unit_random(i + 20)) * e.s;
        const Rgba color = hsv(unit_random(i + 200), 0.62f, 1);
        const float d = 3 * e.s * std::sin(fi + 2 * e.t);
        // The string starts at 1.2 radii, the lower end of the body painted below, and that point
        // does not swing. The middle moves by d and the tail by half as much the other way, which
        // gives the bend.
        const std::array<ImVec2, 3> string{ImVec2(x, y + 1.2f * radius), ImVec2(x + d, y + 2.4f * radius),
                                           ImVec2(x - 0.5f * d, y + 3.6f * radius)};
        g.polyline(string, 0.8f * e.s, white_alpha(153.f / 255));
        paint_ellipse(g, x, y, radius, 1.2f * radius, 0, color);
        paint_ellipse(g, x - 0.35f * radius, y - 0.45f * radius, 0.22f * radius, 0.32f * radius, 0,
                      white_alpha(128.f / 255));
    }
}

}  // namespace
}  // namespace rising

// Returns false with nothing painted when the kind is not one of this group's.
bool paint_rising(Painter& g, int kind, const EffectArgs& e) {
    using namespace rising;
    switch (kind) {
    case 5: hearts(g, e); return true;
    case 6: bubbles(g, e); return true;
    case 11: music_notes(g, e); return true;
    case 14: embers(g, e); return true;
    case 17: lanterns(g, e); return true;
    case 19: smoke(g, e); return true;
    case 20: balloons(g, e); return true;
    default: return false;
    }
}

}  // namespace tolvenar::decor::effects
