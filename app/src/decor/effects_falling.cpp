/*
 * Paints the effects whose particles drop from above the box to below it. paint_falling picks a
 * painter by kind, and the painter recomputes its particles from the index i and the time e.t, so
 * nothing is kept between frames and unit_random must give the same number for the same index. A
 * phase wrapped by frac goes through e.travel to become a height, so the jump from bottom back to
 * top happens 0.06·h outside the box. The offsets added to i pick separate random numbers for
 * position, speed, size and colour.
 */
#include "decor/effect_parts.h"

#include <array>

namespace tolvenar::decor::effects {

namespace falling {
namespace {

using U = std::uint32_t;

// A turned rectangle of half sizes (hw, hh) about (x, y).
std::array<ImVec2, 4> turned_rect(float x, float y, float hw, float hh, float theta) {
    // The corners run in order round the rectangle, so the result can go straight to convex_fill.
    const float c = std::cos(theta), s = std::sin(theta);
    std::array<ImVec2, 4> points;
    const std::array<ImVec2, 4> corners{ImVec2(-hw, -hh), ImVec2(hw, -hh), ImVec2(hw, hh), ImVec2(-hw, hh)};
    for (int k = 0; k < 4; ++k)
        points[k] = ImVec2(x + corners[k].x * c - corners[k].y * s, y + corners[k].x * s + corners[k].y * c);
    return points;
}

// Start offset plus speed times time, wrapped. The speed lies between a and a + b for random
// numbers from 0 to 1: rain passes 0.55 and 0.3, so a drop needs about 1.2 to 1.8 time units per
// fall. The offset k keeps the speed independent of the start.
float fall_phase(U i, float a, float b, U k, float t) { return frac(unit_random(i) + (a + b * unit_random(i + k)) * t); }

void snow(Painter& g, const EffectArgs& e) {
    for (U i = 0; i < 46; ++i) {
        // One number drives speed, sway, radius and opacity, so larger flakes also fall faster and
        // look denser. That is why the phase is written out here instead of coming from
        // fall_phase, which draws its own speed.
        const float u = unit_random(i + 500);
        const float y = e.travel(frac(unit_random(i) + (0.05f + 0.07f * u) * e.t));
        const float x = e.x0 + e.w * (unit_random(i + 100) + 0.025f * std::sin((u + 0.6f) * e.t + static_cast<float>(i)));
        const float rho = (1.2f + 2.6f * u) * e.s;
        if (i % 6 == 0)
            paint_snowflake(g, x, y, 2 * rho, static_cast<float>(i) + 0.5f * e.t, white_alpha(217.f / 255));
        else
            g.disc(ImVec2(x, y), rho, white_alpha(std::min(1.f, 0.55f + 0.4f * u)));
    }
}

void confetti(Painter& g, const EffectArgs& e) {
    for (U i = 0; i < 40; ++i) {
        const float fi = static_cast<float>(i);
        const float y = e.travel(fall_phase(i, 0.09f, 0.08f, 7, e.t));
        const float x = e.x0 + e.w * (unit_random(i + 100) + 0.02f * std::sin(1.3f * e.t + fi));
        const Rgba color = times(hsv(unit_random(i + 200), 0.7f, 1), 0.9f);
        // The half width follows a cosine, so the piece seems to flip about its long axis; the
        // floor of 0.15 keeps it from vanishing when edge on.
        const float hw = std::max(std::fabs(std::cos((3 + 4 * unit_random(i + 300)) * e.t + fi)), 0.15f) * 2.6f * e.s;
        const float theta = (1 + 2 * unit_random(i + 400)) * e.t + fi;
        g.convex_fill(turned_rect(x, y, hw, 5 * e.s, theta), color, 0, Rgba{});
    }
}

void petals(Painter& g, const EffectArgs& e) {
    for (U i = 0; i < 22; ++i) {
        const float fi = static_cast<float>(i);
        const float p = frac(unit_random(i) + (0.05f + 0.04f * unit_random(i + 9)) * e.t);
        const float y = e.travel(p);
        // The fall phase also pushes the petal sideways, by 0.35 of the width over one fall, and
        // frac brings it back in at the left edge. The push resets together with the height, while
        // the petal is outside the box.
        const float base = frac(unit_random(i + 100) + 0.35f * p);
        const float x = e.x0 + e.w * (base + 0.03f * std::sin(1.4f * e.t + fi));
        const Rgba color = times(mix(hex(0xFFA0C4), WHITE, std::min(1.f, 0.5f * unit_random(i + 50))), 0.85f);
        const float len = (7 + 5 * unit_random(i + 60)) * e.s;
        paint_leaf(g, x, y, len, 0.62f * len, fi + 1.6f * e.t, color);
    }
}

void rain(Painter& g, const EffectArgs& e) {
    for (U i = 0; i < 55; ++i) {
        const float y = e.travel(fall_phase(i, 0.55f, 0.3f, 8, e.t));
        const float x = e.x0 + e.w * unit_random(i + 100);
        const float len = (10 + 10 * unit_random(i + 9)) * e.s;
        // The lower end lies to the left by a quarter of the length, which slants the streak.
        g.line(ImVec2(x, y), ImVec2(x - 0.25f * len, y + len), 1.2f * e.s, Rgba{94, 116, 140, 140});
    }
}

void autumn_leaves(Painter& g, const EffectArgs& e) {
    const std::array<Rgba, 4> colors{hex(0xE8682C), hex(0xD64034), hex(0xF0AC30), hex(0xAA5A28)};
    for (U i = 0; i < 16; ++i) {
        const float fi = static_cast<float>(i);
        const Rgba p = colors[i % 4];
        const float y = e.travel(fall_phase(i, 0.05f, 0.04f, 6, e.t));
        const float x = e.x0 + e.w * (unit_random(i + 100) + 0.05f * std::sin(1.1f * e.t + fi));
        const float len = (12 + 6 * unit_random(i + 4)) * e.s;
        const float theta = (0.8f + unit_random(i + 3)) * e.t + fi;
        paint_leaf(g, x, y, len, 0.55f * len, theta, times(p, 0.92f));
        // The stem runs from the centre of the leaf against theta, so it turns with the leaf.
        g.line(ImVec2(x, y), ImVec2(x + 0.3f * len * std::cos(theta + PI), y + 0.3f * len * std::sin(theta + PI)), e.s,
               mix(p, BLACK, 0.4f));
    }
}

void ellipse(Painter& g, float x, float y, float rx, float ry, Rgba color) { paint_ellipse(g, x, y, rx, ry, 0, color); }

void gold_coins(Painter& g, const EffectArgs& e) {
    for (U i = 0; i < 22; ++i) {
        const float y = e.travel(fall_phase(i, 0.1f, 0.07f, 7, e.t));
        const float x = e.x0 + e.w * unit_random(i + 100);
        const float radius = (4 + 3 * unit_random(i + 50)) * e.s;
        const float c = std::fabs(std::cos(static_cast<float>(i) + (2.5f + 2 * unit_random(i + 300)) * e.t));
        // The width shrinks with the cosine to show the coin turning, but not below 0.12 of the
        // radius. The highlight tests the raw c, so it shows only when the coin is turned well
        // towards the viewer. With c = 0.5 and a radius of 4, the rim is 2 wide from the centre,
        // the face 1.56, and there is no highlight.
        const float q = std::max(c, 0.12f);
        ellipse(g, x, y, q * radius, radius, hex(0xC48C1E));
        ellipse(g, x, y, 0.78f * q * radius, 0.78f * radius, hex(0xF6C445));
        if (c > 0.6f) ellipse(g, x - 0.25f * q * radius, y - 0.3f * radius, 0.25f * q * radius, 0.25f * radius,
                              white_alpha(179.f / 255));
    }
}

void golden_rain(Painter& g, const EffectArgs& e) {
    for (U i = 0; i < 44; ++i) {
        const float fi = static_cast<float>(i);
        const float y = e.travel(fall_phase(i, 0.08f, 0.07f, 6, e.t));
        const float x = e.x0 + e.w * (unit_random(i + 100) + 0.015f * std::sin(1.8f * e.t + fi));
        // The same twinkle value sets the colour and the sparkle size, so a sparkle is largest
        // when it is palest.
        const float v = 0.5f + 0.5f * std::sin(2 * fi + 6 * e.t);
        const Rgba gold = mix(hex(0xC88C1E), hex(0xFFEC96), clamp01(v));
        if (i % 5 == 0)
            paint_sparkle(g, x, y, (4 + 4 * v) * e.s, gold);
        else
            g.convex_fill(turned_rect(x, y, 1.6f * e.s, 3 * e.s, fi + 2 * e.t), gold, 0, Rgba{});
    }
}

}  // namespace
}  // namespace falling

// Returns false and paints nothing for a kind that belongs to another group. The kinds of the
// three groups do not overlap, so a new one must be unused in all of them.
bool paint_falling(Painter& g, int kind, const EffectArgs& e) {
    using namespace falling;
    switch (kind) {
    case 1: snow(g, e); return true;
    case 2: confetti(g, e); return true;
    case 3: petals(g, e); return true;
    case 8: rain(g, e); return true;
    case 9: autumn_leaves(g, e); return true;
    case 16: gold_coins(g, e); return true;
    case 201: golden_rain(g, e); return true;
    default: return false;
    }
}

}  // namespace tolvenar::decor::effects
