/*
 * Paints twelve animated decorations around a circle with centre a.c and radius a.r, picked by
 * number in the switch at the end. Nothing is kept between calls: movement comes from a.t, and
 * repeated parts differ through unit_random, which is fed with their index. Lengths are multiples
 * of a.r, so a frame scales as a whole. Later drawing covers earlier drawing, which makes the
 * order of calls inside a painter part of the picture. Angles are radians with y growing
 * downwards, so -PI / 2 points up.
 */
#include "decor/frames/frame_parts.h"

#include <algorithm>
#include <array>

namespace tolvenar::decor::frames {

namespace frames_first {
namespace {

// The brightness h swings between 0.56 and 1 and feeds both the glow and the thin ring, so the two
// pulse together.
void neon(Painter& g, const FrameArgs& a) {
    const float h = 0.78f + 0.22f * std::sin(2.4f * a.t);
    paint_glow_ring(g, a.c.x, a.c.y, 1.04f * a.r, 0.07f * a.r, mix(a.p, WHITE, 0.25f), h);
    g.ring(a.c, 1.04f * a.r, 0.025f * a.r, white_alpha(0.7f * h));
}

void rainbow(Painter& g, const FrameArgs& a) {
    const float radius = 1.042f * a.r;
    for (int i = 0; i < 60; ++i) {
        const float fi = static_cast<float>(i);
        // Each segment runs 0.01 radians into the next, which covers the gaps that would show
        // between the ends of separate thick lines.
        g.line(pt(a.c, radius, TAU * fi / 60), pt(a.c, radius, TAU * (fi + 1) / 60 + 0.01f), 0.12f * a.r,
               hsv(frac(fi / 60 - 0.18f * a.t), 0.72f, 1));
    }
    g.ring(a.c, radius + 0.06f * a.r, 0.02f * a.r, Rgba{89, 89, 89, 89});
}

// Draws 20 tongues in three passes, from long red to short yellow, so the smaller ones lie on top.
// The random values depend on i alone, so the three layers of a tongue share angle, flicker and
// sway and stay nested.
void flames(Painter& g, const FrameArgs& a) {
    struct Layer {
        Rgba color;
        float s, m;
    };
    const std::array<Layer, 3> layers{{{hex(0xE63925), 1.0f, 1.0f}, {hex(0xFF8C1E), 0.8f, 0.72f},
                                       {hex(0xFFDE59), 0.6f, 0.45f}}};
    const float r0 = 0.93f * a.r;
    for (const Layer& layer : layers) {
        for (int i = 0; i < 20; ++i) {
            const auto n = static_cast<std::uint32_t>(i);
            const float fi = static_cast<float>(i);
            const float theta = TAU * fi / 20 + 0.2f * unit_random(n);
            // u is 0 over the lower half and reaches 1 at the top, where a tongue grows to 1.9
            // times its length and sways most; where u is 0, delta is 0 too.
            const float u = std::max(0.f, -std::sin(theta));
            const float f = std::sin(1.7f * fi + (7 + 5 * unit_random(n + 40)) * a.t);
            const float len = a.r * (0.18f + 0.16f * unit_random(n + 7)) * (1 + 0.9f * u) * (0.75f + 0.25f * f) * layer.m;
            const float delta = 0.12f * u * std::sin(fi + 3 * a.t);
            const ImVec2 tip = pt(a.c, r0 + len, theta + delta);
            const ImVec2 mid = pt(a.c, r0 + 0.45f * len, theta + delta / 2);
            const ImVec2 e = 0.07f * layer.s * a.r * dir(theta + delta - PI / 2);
            const std::array<ImVec2, 5> poly{pt(a.c, r0, theta - 0.16f * layer.s), mid + e, tip, mid - e,
                                             pt(a.c, r0, theta + 0.16f * layer.s)};
            g.convex_fill(poly, layer.color, 0, Rgba{});
        }
    }
    g.ring(a.c, 0.98f * a.r, 0.05f * a.r, hex(0xFF781E));
}

void crown(Painter& g, const FrameArgs& a) {
    const ImVec2 h(a.c.x + 0.18f * a.r, a.c.y - 0.86f * a.r);
    const float w = 1.05f * a.r, ht = 0.62f * a.r;
    // Turns crown coordinates into screen points: the origin is the middle of the base, negative
    // dy is up, and everything leans by 0.2 radians about h. Parts placed through it keep the
    // tilt.
    auto at = [&](float dx, float dy) { return h + rot(0.2f, ImVec2(dx, dy)); };
    const ImVec2 F = at(-0.5f * w, 0), A = at(-0.5f * w, -0.62f * ht), B = at(-0.27f * w, -0.3f * ht),
                 C = at(0, -0.95f * ht), D = at(0.27f * w, -0.3f * ht), E = at(0.5f * w, -0.62f * ht),
                 G = at(0.5f * w, 0);
    const std::array<ImVec2, 7> silhouette{F, A, B, C, D, E, G};
    const Rgba dark = hex(0xB07618);
    fill_fan(g, at(0, -0.18f * ht), silhouette, hex(0xF6C445));
    // The notches at B and D make the outline concave, so the body is filled by the fan above;
    // this call passes an empty fill colour and adds the border.
    g.convex_fill(silhouette, Rgba{}, 0.035f * a.r, dark);
    const std::array<ImVec2, 4> band{F, at(-0.5f * w, -0.18f * ht), at(0.5f * w, -0.18f * ht), G};
    g.convex_fill(band, hex(0xF8D06A), 0.03f * a.r, dark);
    g.disc(at(-0.27f * w, -0.09f * ht), 0.06f * a.r, hex(0xE63C5A));
    g.disc(at(0, -0.09f * ht), 0.06f * a.r, hex(0x5096FF));
    g.disc(at(0.27f * w, -0.09f * ht), 0.06f * a.r, hex(0x3DD68C));
    for (const ImVec2 peak : {A, C, E}) g.disc(peak, 0.065f * a.r, hex(0xF9D986));
    const float k = 0.5f + 0.5f * std::sin(1.7f * a.t);
    paint_sparkle(g, C.x + 0.12f * a.r, C.y - 0.08f * a.r, 0.16f * a.r * k * k * k, WHITE);
}

void cat_ears(Painter& g, const FrameArgs& a) {
    // In each cycle of 4 the right ear twitches for the first 0.35: tau climbs from 0 to 0.18
    // radians at p = 0.175 and returns to 0, so neither end shows a jump.
    const float p = std::fmod(a.t, 4.f);
    const float tau = p < 0.35f ? 0.18f * std::sin(PI * p / 0.35f) : 0;
    const Rgba outer = mix(a.p, BLACK, 0.15f), outline = mix(a.p, BLACK, 0.45f), inner = hex(0xFF8FBA);
    const float r = a.r;
    const std::array<ImVec2, 3> left{pt(a.c, 0.86f * r, -2.62f), pt(a.c, 1.5f * r, -2.2f), pt(a.c, 0.86f * r, -1.78f)};
    g.convex_fill(left, outer, 0.04f * r, outline);
    const std::array<ImVec2, 3> left_in{pt(a.c, 0.95f * r, -2.44f), pt(a.c, 1.36f * r, -2.2f),
                                        pt(a.c, 0.95f * r, -1.96f)};
    g.convex_fill(left_in, inner, 0, Rgba{});
    // Just the tip takes tau, while the two base corners stay fixed to the circle.
    const std::array<ImVec2, 3> right{pt(a.c, 0.86f * r, -1.36f), pt(a.c, 1.5f * r, -0.94f + tau),
                                      pt(a.c, 0.86f * r, -0.52f)};
    g.convex_fill(right, outer, 0.04f * r, outline);
    const std::array<ImVec2, 3> right_in{pt(a.c, 0.95f * r, -1.18f), pt(a.c, 1.36f * r, -0.94f + 0.9f * tau),
                                         pt(a.c, 0.95f * r, -0.70f)};
    g.convex_fill(right_in, inner, 0, Rgba{});
}

void horns(Painter& g, const FrameArgs& a) {
    const float r = a.r;
    for (const float s : {-1.f, 1.f}) {
        const float bx = a.c.x + 0.5f * s * r;
        std::array<ImVec2, 22> outline;
        for (int i = 0; i <= 10; ++i) {
            const float f = static_cast<float>(i) / 10;
            const ImVec2 q(bx + 0.42f * s * r * f * f, a.c.y - 0.78f * r - 0.62f * r * f);
            const float w = 0.17f * r * (1 - f) + 0.01f * r;
            ImVec2 o(1, 0.6f * s * f);
            o = o * (1 / length(o));
            // One side is stored upwards from index 0 and the other downwards from 21, so the
            // array reads as a single loop round the horn, with the tip at 10 and 11.
            outline[i] = q - w * o;
            outline[21 - i] = q + w * o;
        }
        fill_fan(g, ImVec2(bx + 0.04f * s * r, a.c.y - 0.96f * r), outline, hex(0xD63031));
        g.convex_fill(outline, Rgba{}, 0.03f * r, hex(0x781018));
    }
    const float k = clamp01(0.5f * (0.6f + 0.4f * std::sin(2 * a.t)));
    g.ring(a.c, r, 0.04f * r, times(Rgba{255, 70, 60, 255}, k));
}

void halo(Painter& g, const FrameArgs& a) {
    const float r = a.r;
    const ImVec2 h(a.c.x, a.c.y - 1.12f * r + 0.05f * r * std::sin(2 * a.t));
    // Point 72 falls on point 0 again, which closes the ellipse although it is drawn as an open
    // line.
    std::array<ImVec2, 73> points;
    for (int j = 0; j <= 72; ++j) {
        const float tau = TAU * static_cast<float>(j) / 72;
        points[j] = h + ImVec2(0.6f * r * std::cos(tau), 0.17f * r * std::sin(tau));
    }
    g.polyline(points, 0.1f * r, Rgba{30, 24, 8, 31});
    g.polyline(points, 0.2f * r, Rgba{15, 12, 4, 15});
    g.polyline(points, 0.3f * r, Rgba{10, 8, 3, 10});
    g.polyline(points, 0.08f * r, hex(0xF9D67D));
    // Finds the stretch where the sine is negative, the upper half of the ellipse, and gives it a
    // white highlight. start and count mark a run inside points, so nothing is copied. A run is
    // drawn when it ends, or after the loop if still open, provided it has the two points a line
    // needs.
    std::size_t start = 0, count = 0;
    for (int j = 0; j <= 72; ++j) {
        if (std::sin(TAU * static_cast<float>(j) / 72) < 0) {
            if (count == 0) start = static_cast<std::size_t>(j);
            ++count;
            continue;
        }
        if (count >= 2) g.polyline(std::span(points.data() + start, count), 0.025f * r, WHITE);
        count = 0;
    }
    if (count >= 2) g.polyline(std::span(points.data() + start, count), 0.025f * r, WHITE);
}

void wings(Painter& g, const FrameArgs& a) {
    const float flap = 0.12f * std::sin(3.2f * a.t);
    const ImVec2 left(a.c.x - 0.8f * a.r, a.c.y + 0.05f * a.r), right(a.c.x + 0.8f * a.r, a.c.y + 0.05f * a.r);
    for (int side = 0; side < 2; ++side) {
        for (int j = 0; j < 5; ++j) {
            const float fj = static_cast<float>(j);
            const float q = fj / 5;
            const Rgba color{static_cast<std::uint8_t>(std::lround(255 - 65 * q)),
                             static_cast<std::uint8_t>(std::lround(255 - 35 * q)), 255, 255};
            const ImVec2 root = side == 0 ? left : right;
            // The left angle mirrors the right one: 3.9415927 is PI + 0.8, and the fan step and
            // the flap change sign, so both wings open and beat symmetrically.
            const float angle = side == 0 ? 3.9415927f - 0.28f * fj - flap : -0.8f + 0.28f * fj + flap;
            paint_leaf(g, root.x, root.y, (0.66f - 0.07f * fj) * a.r, 0.3f * a.r, angle, color);
        }
    }
}

void orbiting_stars(Painter& g, const FrameArgs& a) {
    const float r = a.r;
    // Gives a point on an ellipse of 1.3r by 0.42r turned by 0.35 radians. The two long constants
    // are the cosine and sine of that angle, so they have to change together.
    auto orbit = [&](float phi) {
        return a.c + ImVec2(1.3f * r * std::cos(phi) * 0.9393727f + 0.42f * r * std::sin(phi) * 0.3428978f,
                            0.42f * r * std::sin(phi) * 0.9393727f - 1.3f * r * std::cos(phi) * 0.3428978f);
    };
    // A point counts as covered when it is on the far half, where the sine is negative, and also
    // inside the circle; far points outside the circle stay visible.
    auto hidden = [&](float phi, ImVec2 p) { return std::sin(phi) < 0 && length(p - a.c) < r; };
    std::array<ImVec2, 73> run;
    std::size_t count = 0;
    const Rgba line{115, 115, 115, 115};
    for (int j = 0; j <= 72; ++j) {
        const float phi = TAU * static_cast<float>(j) / 72;
        const ImVec2 p = orbit(phi);
        // A hidden point ends the run, so no line is drawn straight across the circle. run has
        // room for all 73 points, so count cannot pass its end.
        if (hidden(phi, p)) {
            if (count >= 2) g.polyline(std::span(run.data(), count), 0.025f * r, line);
            count = 0;
            continue;
        }
        run[count++] = p;
    }
    if (count >= 2) g.polyline(std::span(run.data(), count), 0.025f * r, line);
    for (int i = 0; i < 3; ++i) {
        const float phi = TAU * static_cast<float>(i) / 3 + 0.9f * a.t;
        const ImVec2 p = orbit(phi);
        if (hidden(phi, p)) continue;
        const float z = (0.15f + 0.04f * std::sin(phi)) * r;
        const float rho = static_cast<float>(i) + 1.5f * a.t - PI / 2;
        std::array<ImVec2, 10> star;
        for (int m = 0; m < 10; ++m) star[m] = pt(p, m % 2 == 0 ? z : 0.45f * z, rho + static_cast<float>(m) * PI / 5);
        fill_fan(g, p, star, hex(0xFFD650));
    }
}

void bubbles(Painter& g, const FrameArgs& a) {
    const float r = a.r;
    g.ring(a.c, 1.02f * r, 0.035f * r, Rgba{72, 126, 153, 153});
    for (int i = 0; i < 12; ++i) {
        const auto n = static_cast<std::uint32_t>(i);
        const float fi = static_cast<float>(i);
        const float p = std::fmod(unit_random(n + 30) + (0.25f + 0.2f * unit_random(n)) * a.t, 1.f);
        const float sigma = i % 2 == 0 ? -r : r;
        const float x = a.c.x + sigma * (0.95f + 0.25f * unit_random(n + 60)) + 0.06f * r * std::sin(fi + 2 * a.t);
        const float y = a.c.y + r - 2.3f * r * p;
        // The fade is 0 at both ends of the rise, which hides the jump from top back to bottom
        // when p wraps. It is 0.4 at p = 0.1, peaks at 0.8 when p = 0.2, and is back to 0.4 at p =
        // 0.6.
        const float fade = clamp01(std::min(4 * p, 1 - p));
        const float b = (0.6f + 0.6f * p) * (0.06f + 0.08f * unit_random(n + 90)) * r;
        auto byte = [](float v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L)); };
        g.ring(ImVec2(x, y), b, 0.02f * r, Rgba{byte(200 * fade), byte(240 * fade), byte(255 * fade), byte(255 * fade)});
        g.disc(ImVec2(x - 0.35f * b, y - 0.35f * b), 0.25f * b, white_alpha(fade));
    }
}

void flower_crown(Painter& g, const FrameArgs& a) {
    const float r = a.r;
    const float sigma = 0.04f * std::sin(1.2f * a.t);
    for (int k = 0; k < 8; ++k) {
        const float alpha = -2.8915927f + 0.3773704f * static_cast<float>(k);
        const ImVec2 p = pt(a.c, r, alpha + sigma + 0.1f);
        paint_leaf(g, p.x, p.y, 0.26f * r, 0.13f * r, alpha + sigma + 0.9f, hex(0x4CAF50));
    }
    const std::array<Rgba, 4> colors{hex(0xFF8FBA), hex(0xFFFFFF), hex(0xFFBE5A), hex(0xC896FF)};
    for (int j = 0; j < 7; ++j) {
        const float fj = static_cast<float>(j);
        // The seven flowers span -PI + 0.3 to -0.3 before the sway; dividing by 6, one less than
        // their number, puts the last one at the end of the arc. The leaves use the same sigma, so
        // the garland rocks as one piece.
        const float beta = -2.8415928f + fj * 2.5415926f / 6 + sigma;
        const ImVec2 f = pt(a.c, 1.02f * r, beta);
        const float z = (j % 2 == 0 ? 0.13f : 0.1f) * r;
        for (int m = 0; m < 5; ++m)
            g.disc(pt(f, 0.75f * z, fj + TAU * static_cast<float>(m) / 5), 0.62f * z, colors[j % 4]);
        g.disc(f, 0.5f * z, hex(0xFFD640));
    }
}

void frost(Painter& g, const FrameArgs& a) {
    const float r = a.r, radius = 1.02f * r;
    g.ring(a.c, radius, 0.07f * r, Rgba{145, 196, 217, 217});
    g.ring(a.c, radius, 0.025f * r, WHITE);
    for (int i = 0; i < 14; ++i) {
        const auto n = static_cast<std::uint32_t>(i);
        const float theta = TAU * static_cast<float>(i) / 14 + 0.2f * unit_random(n);
        const float d = radius + (0.12f + 0.22f * unit_random(n + 20)) * r;
        const std::array<ImVec2, 3> shard{pt(a.c, radius, theta - 0.07f), pt(a.c, d, theta),
                                          pt(a.c, radius, theta + 0.07f)};
        g.convex_fill(shard, Rgba{153, 207, 230, 230}, 0, Rgba{});
    }
    const std::array<float, 3> angles{-2.4f, -0.8f, 0.8f};
    for (int k = 0; k < 3; ++k) {
        const ImVec2 p = pt(a.c, 1.32f * r, angles[k]);
        // The flakes are 2 radians apart in phase, so they do not swell together, and the factor
        // stays between 0.2 and 1, so none vanishes.
        paint_snowflake(g, p.x, p.y, 0.14f * r * (0.6f + 0.4f * std::sin(2 * a.t + 2 * static_cast<float>(k))),
                        0.5f * a.t, WHITE);
    }
}

}  // namespace
}  // namespace frames_first

// Returns false and draws nothing for a kind outside 1 to 12, so the caller can tell whether a
// frame was painted. A new painter needs its own case here.
bool paint_frame_1_12(Painter& g, int kind, const FrameArgs& a) {
    using namespace frames_first;
    switch (kind) {
    case 1: neon(g, a); return true;
    case 2: rainbow(g, a); return true;
    case 3: flames(g, a); return true;
    case 4: crown(g, a); return true;
    case 5: cat_ears(g, a); return true;
    case 6: horns(g, a); return true;
    case 7: halo(g, a); return true;
    case 8: wings(g, a); return true;
    case 9: orbiting_stars(g, a); return true;
    case 10: bubbles(g, a); return true;
    case 11: flower_crown(g, a); return true;
    case 12: frost(g, a); return true;
    default: return false;
    }
}

}  // namespace tolvenar::decor::frames
