/*
 * Paints avatar frames 13 to 24 around the circle given by a.c and a.r; paint_frame_13_24 picks
 * one by id. Lengths are multiples of r, so a frame scales with the avatar, and most points are
 * placed by angle and distance from the centre. Screen y grows downwards, so angles from PI to TAU
 * cover the upper half. Animation comes from a.t alone, without stored state, and later draw calls
 * cover earlier ones. The phases made with fmod lie in 0 to 1 only while the time is not negative,
 * because fmod keeps the sign of its argument.
 */
#include "decor/frames/frame_parts.h"

#include <array>

namespace tolvenar::decor::frames {

namespace frames_second {
namespace {

// Outline colour for convex_fill calls whose outline width is 0.
constexpr Rgba NONE{};

void lightning(Painter& g, const FrameArgs& a) {
    const float r = a.r;
    // The shape is redrawn from new seeds every 0.09 time units and stands still in between, which
    // gives a jerky flicker. The seeds are unsigned, so large products wrap instead of
    // overflowing.
    const std::uint32_t n = step32(a.t / 0.09f);
    struct Bolt {
        float width;
        Rgba color;
    };
    const std::array<Bolt, 3> bolts{{{0.07f, Rgba{81, 180, 230, 230}}, {0.03f, Rgba{230, 230, 230, 230}},
                                     {0.03f, Rgba{225, 216, 108, 230}}}};
    for (std::uint32_t b = 0; b < 3; ++b) {
        std::array<ImVec2, 37> points;
        // The radius varies between 0.97·r and 1.13·r. The 1000·b term gives each of the three
        // strokes its own jitter.
        for (std::uint32_t k = 0; k <= 36; ++k)
            points[k] = pt(a.c, 1.05f * r + 0.16f * r * (unit_random(1000 * b + 97 * n + 13 * k) - 0.5f),
                           TAU * static_cast<float>(k) / 36);
        g.polyline(points, bolts[b].width * r, bolts[b].color);
    }
    for (std::uint32_t j = 0; j < 4; ++j) {
        // Each of the four outward sparks is drawn afresh per step and skipped when its number is
        // 0.5 or more. Its outer end is turned by at most 0.2 radians, so it leans a little.
        if (!(unit_random(7 * n + j) < 0.5f)) continue;
        const float angle = TAU * unit_random(11 * n + j);
        const float a2 = angle + 0.4f * (unit_random(n + j) - 0.5f);
        g.line(pt(a.c, 1.05f * r, angle), pt(a.c, 1.4f * r, a2), 0.025f * r, WHITE);
    }
}

void pixels(Painter& g, const FrameArgs& a) {
    const std::uint64_t q = step64(4 * a.t);
    const std::array<Rgba, 6> palette{hex(0xFF5252), hex(0xFFB84D), hex(0xFFEE58),
                                      hex(0x69F0AE), hex(0x40C4FF), hex(0xB388FF)};
    const float grid = 0.17f * a.r;
    for (int i = 0; i < 26; ++i) {
        const ImVec2 p = pt(a.c, 1.06f * a.r, TAU * static_cast<float>(i) / 26);
        // Snapping the centres to a grid of one square's side makes the circle look like pixel
        // art. With r = 100 the grid is 17, and x = 206 becomes 12 · 17 = 204. The grid is fixed
        // to the screen origin, not to the avatar. A zero radius skips the division.
        const ImVec2 centre = grid > 0 ? ImVec2(std::round(p.x / grid) * grid, std::round(p.y / grid) * grid) : p;
        // Adding q moves the colours along the circle by one square, four times per time unit.
        g.rounded_rect(ImVec2(centre.x - grid / 2, centre.y - grid / 2), ImVec2(centre.x + grid / 2, centre.y + grid / 2),
                       0, palette[(static_cast<std::uint64_t>(i) + q) % 6]);
    }
}

void hearts(Painter& g, const FrameArgs& a) {
    for (int k = 0; k < 6; ++k) {
        const float fk = static_cast<float>(k);
        const float theta = 0.6f * a.t + fk * PI / 3;
        const ImVec2 p = pt(a.c, 1.12f * a.r, theta);
        // max cuts off the lower half of the sine, so a heart rests at 0.3·r and then swells by up
        // to 12%. The fk term makes the beats run round the circle.
        paint_heart(g, p.x, p.y, 0.3f * a.r * (1 + 0.12f * std::max(0.f, std::sin(5 * a.t + fk))), 0.2f * theta,
                    k % 2 == 0 ? hex(0xFF4D6D) : hex(0xFF8FBA));
    }
}

void headphones(Painter& g, const FrameArgs& a) {
    const float r = a.r;
    paint_arc(g, a.c.x, a.c.y, 1.1f * r, PI + 0.35f, TAU - 0.35f, 0.13f * r, hex(0x343842));
    paint_arc(g, a.c.x, a.c.y, 1.1f * r, PI + 0.5f, TAU - 0.5f, 0.04f * r, mix(a.p, WHITE, 0.2f));
    // Two waves half a cycle apart, so one is under way while the other fades. Each grows from
    // 0.18·r to 0.4·r as its opacity falls to 0; at m1 = 0.25 the radius is 0.235·r and the
    // opacity 0.75.
    const float m1 = std::fmod(1.2f * a.t, 1.f), m2 = std::fmod(1.2f * a.t + 0.5f, 1.f);
    const Rgba wave = mix(a.p, WHITE, 0.3f);
    const std::array<std::pair<float, Rgba>, 2> waves{
        {{(0.18f + 0.22f * m1) * r, times(wave, clamp01(1 - m1))}, {(0.18f + 0.22f * m2) * r, times(wave, clamp01(1 - m2))}}};
    for (const float s : {-1.f, 1.f}) {
        const float xs = a.c.x + 0.95f * s * r;
        const ImVec2 cup_min(xs - 0.17f * r, a.c.y - 0.26f * r), cup_max(xs + 0.17f * r, a.c.y + 0.36f * r);
        g.rounded_rect(cup_min, cup_max, std::round(0.14f * r), hex(0x282C34));
        g.rounded_rect(cup_min + ImVec2(0.06f * r, 0.06f * r), cup_max - ImVec2(0.06f * r, 0.06f * r),
                       std::round(0.1f * r), a.p);
        // The arcs open outwards: around angle 0 on the right and around PI on the left.
        const float a0 = s > 0 ? -0.5f : PI - 0.5f;
        for (const auto& [radius, color] : waves)
            paint_arc(g, a.c.x + s * r, a.c.y + 0.05f * r, radius, a0, a0 + 1, 0.03f * r, color);
    }
}

void party_hat(Painter& g, const FrameArgs& a) {
    const float r = a.r;
    const ImVec2 h(a.c.x - 0.32f * r, a.c.y - 0.82f * r);
    // Takes offsets in the hat's own upright frame and turns them about the base point h. The
    // factors are the cosine and sine of 0.35 radians, and the tip leans to the left. Cone,
    // stripes and bobble all go through it, so they tilt together.
    auto at = [&](float dx, float dy) {
        return h + ImVec2(0.9393727f * dx + 0.3428978f * dy, -0.3428978f * dx + 0.9393727f * dy);
    };
    const std::array<ImVec2, 3> cone{at(-0.42f * r, 0), at(0, -r), at(0.42f * r, 0)};
    g.convex_fill(cone, a.p, 0.03f * r, mix(a.p, BLACK, 0.4f));
    const Rgba stripe = mix(a.s, WHITE, 0.3f);
    // Half widths that match the cone at each height: 0.42 · (1 - 0.24) = 0.3192, and likewise for
    // the other two. A change to the cone's base or height needs new values here.
    for (const auto& [w, y] : std::array<std::pair<float, float>, 3>{{{0.3192f, -0.24f}, {0.2184f, -0.48f},
                                                                      {0.1176f, -0.72f}}})
        g.line(at(-w * r, y * r), at(w * r, y * r), 0.07f * r, stripe);
    g.disc(at(0, -1.02f * r), 0.12f * r, WHITE);
    for (int i = 0; i < 10; ++i) {
        const auto n = static_cast<std::uint32_t>(i);
        const float f = std::fmod(unit_random(n) + 0.4f * a.t, 1.f);
        const ImVec2 q(a.c.x + 2.6f * r * (unit_random(n + 9) - 0.5f), a.c.y - 1.3f * r + 2.6f * r * f);
        // Pieces over the avatar are skipped, so the confetti falls only around the face.
        if (length(q - a.c) <= 1.02f * r) continue;
        const float turn = static_cast<float>(i) + 3 * a.t;
        const float hw = 0.035f * r, hh = 0.065f * r;
        const std::array<ImVec2, 4> piece{q + rot(turn, ImVec2(-hw, -hh)), q + rot(turn, ImVec2(hw, -hh)),
                                          q + rot(turn, ImVec2(hw, hh)), q + rot(turn, ImVec2(-hw, hh))};
        // Opacity stays full for the first third of the fall, then drops to 0 at the bottom, where
        // the piece starts again at the top.
        g.convex_fill(piece, times(hsv(unit_random(n + 3), 0.75f, 1), clamp01(1.5f * (1 - f))), 0, NONE);
    }
}

void cherry_blossom(Painter& g, const FrameArgs& a) {
    const float r = a.r;
    g.ring(a.c, 1.02f * r, 0.05f * r, Rgba{204, 114, 149, 204});
    for (int i = 0; i < 10; ++i) {
        const auto n = static_cast<std::uint32_t>(i);
        const float angle = TAU * unit_random(n) + 0.35f * a.t;
        // A petal keeps its own distance, between 1.08·r and 1.18·r, and bobs by 0.05·r around it.
        const float d = (1.08f + 0.1f * unit_random(n + 5)) * r + 0.05f * r * std::sin(static_cast<float>(i) + 1.6f * a.t);
        const ImVec2 p = pt(a.c, d, angle);
        // The turn uses twice the orbit angle plus the time, so a petal spins at 1.7 radians per
        // time unit while it circles at 0.35.
        paint_leaf(g, p.x, p.y, 0.18f * r, 0.12f * r, 2 * angle + a.t,
                   mix(hex(0xFF8FBA), WHITE, std::min(1.f, 0.5f * unit_random(n + 8))));
    }
}

void planet_ring(Painter& g, const FrameArgs& a) {
    const float r = a.r;
    paint_orbit(g, a.c.x, a.c.y, 1.4f * r, 0.36f * r, 0.12f * r, times(mix(a.s, WHITE, 0.2f), 0.95f), a.c, r);
    // The inner ring has the same ratio of height to width as the outer one, 0.324 / 1.26 = 0.36 /
    // 1.4, so both appear to lie in one plane.
    paint_orbit(g, a.c.x, a.c.y, 1.26f * r, 0.324f * r, 0.05f * r, mix(a.p, WHITE, 0.35f), a.c, r);
    g.disc(ImVec2(a.c.x + 1.15f * r, a.c.y - 0.95f * r), 0.12f * r, mix(a.p, WHITE, 0.5f));
}

void sound_waves(Painter& g, const FrameArgs& a) {
    const Rgba color = mix(a.p, WHITE, 0.2f);
    for (int j = 0; j < 3; ++j) {
        // Three rings a third of a cycle apart run from r to 1.38·r, getting thinner and fainter
        // until they wrap unseen. The steady ring is painted last, over the place where they
        // start.
        const float m = std::fmod(0.7f * a.t + static_cast<float>(j) / 3, 1.f);
        g.ring(a.c, (1 + 0.38f * m) * a.r, 0.05f * a.r * (1 - 0.5f * m), times(color, clamp01(1 - m)));
    }
    g.ring(a.c, 1.01f * a.r, 0.05f * a.r, a.p);
}

void christmas_hat(Painter& g, const FrameArgs& a) {
    const float r = a.r, sigma = std::sin(1.4f * a.t);
    // The ends of the brim; it slopes up to the right. p0 is their midpoint, where the body of the
    // hat begins.
    const ImVec2 e1(a.c.x - 0.84f * r, a.c.y - 0.6f * r), e2(a.c.x + 0.72f * r, a.c.y - 0.86f * r);
    const ImVec2 p0 = 0.5f * (e1 + e2), p1 = p0 + ImVec2(-0.1f * r, -0.85f * r);
    // Only p2 and the tip sway with sigma, so the hat swings at the top while its base stays on
    // the head.
    const ImVec2 p2(a.c.x + 0.7f * r, a.c.y - (1.9f + 0.03f * sigma) * r);
    const ImVec2 tip(a.c.x + (1.08f + 0.04f * sigma) * r, a.c.y - (1.06f - 0.05f * sigma) * r);
    ImVec2 normal = e2 - e1;
    // Gives the brim direction unit length before it is passed on as the normal; this needs a
    // radius above zero.
    normal = normal * (1 / length(normal));
    // Three ribbons along the same points with different width factors: the full outline, and two
    // narrower ones whose edges bound the shading.
    const RibbonEdges ea = ribbon_edges(p0, p1, p2, tip, r, 1.0f, normal, 0, 18);
    const RibbonEdges eb = ribbon_edges(p0, p1, p2, tip, r, 0.45f, normal, 0, 18);
    const RibbonEdges ec = ribbon_edges(p0, p1, p2, tip, r, 0.7f, normal, 0, 18);
    // The spans only point into ea, eb and ec, so those must outlive the calls below. The 19
    // points match the 18 steps passed to ribbon_edges.
    const auto span_of = [](const ImVec2 (&points)[19], int count) { return std::span<const ImVec2>(points, count); };
    fill_ribbon(g, span_of(ea.left, ea.count), span_of(ea.right, ea.count), hex(0xD02434));
    // Shading over the full body: a dark strip between the 0.45 and full edges on the right, then
    // a strip on the left that covers at most the first 12 points.
    fill_ribbon(g, span_of(eb.right, eb.count), span_of(ea.right, ea.count), hex(0x961A25));
    fill_ribbon(g, span_of(ea.left, std::min(12, ea.count)), span_of(ec.left, std::min(12, ec.count)),
                Rgba{122, 56, 62, 140});
    g.polyline(span_of(ea.left, ea.count), 0.025f * r, hex(0x72141D));
    g.polyline(span_of(ea.right, ea.count), 0.025f * r, hex(0x72141D));
    // The first row is a grey shadow, 0.05·r lower and slightly larger, and the second is the
    // light fur over it. The sine term lifts the middle of the brim by 0.07·r.
    for (int row = 0; row < 2; ++row) {
        for (int i = 0; i < 9; ++i) {
            const float u = static_cast<float>(i) / 8;
            const float radius = ((row == 0 ? 0.16f : 0.15f) + 0.03f * unit_random(static_cast<std::uint32_t>(i) + 40)) * r;
            const ImVec2 p = e1 + (e2 - e1) * u + ImVec2(0, 0.07f * r * std::sin(-PI * u) + (row == 0 ? 0.05f * r : 0));
            g.disc(p, radius, row == 0 ? hex(0xCED4E0) : hex(0xFAF8F4));
        }
    }
    g.disc(tip + ImVec2(0.02f * r, 0.04f * r), 0.19f * r, hex(0xCED4E0));
    // Six overlapping discs turn slowly round the tip and form the bobble; the grey disc before
    // them is its shadow and the white one after them its highlight.
    for (int k = 0; k < 6; ++k)
        g.disc(tip + 0.08f * r * dir(0.3f * a.t + static_cast<float>(k) * PI / 3), 0.11f * r, hex(0xFAF8F4));
    g.disc(tip + ImVec2(-0.03f * r, -0.03f * r), 0.1f * r, WHITE);
}

void rocket(Painter& g, const FrameArgs& a) {
    const float r = a.r, phi = 1.1f * a.t;
    // The exhaust lies behind the rocket on the same orbit, 0.06 radians between puffs. Towards
    // the end the puffs shrink, fade and go from yellow to orange. It is painted first so the body
    // covers its start.
    for (int j = 1; j <= 11; ++j) {
        const float u = static_cast<float>(j) / 12;
        g.disc(pt(a.c, 1.2f * r, phi - 0.06f * static_cast<float>(j)), 0.08f * r * (1 - u),
               times(mix(hex(0xFFDC5A), hex(0xFF5A28), u), 1 - u));
    }
    const ImVec2 p = pt(a.c, 1.2f * r, phi);
    // In the rocket's own frame the nose points up, at negative y. The extra half turn makes it
    // face along the orbit: at phi = 0 the rocket is right of the avatar and flies down the
    // screen.
    const float theta = phi + PI;
    auto at = [&](float dx, float dy) { return p + rot(theta, ImVec2(dx * r, dy * r)); };
    const std::array<ImVec2, 5> body{at(0, -0.32f), at(0.11f, -0.12f), at(0.11f, 0.18f), at(-0.11f, 0.18f),
                                     at(-0.11f, -0.12f)};
    // The fan spreads from p, the origin of the local frame, which lies inside the five body
    // points.
    fill_fan(g, p, body, hex(0xEBEEF4));
    const std::array<ImVec2, 3> fin_left{at(-0.11f, 0.05f), at(-0.2f, 0.22f), at(-0.1f, 0.18f)};
    const std::array<ImVec2, 3> fin_right{at(0.11f, 0.05f), at(0.2f, 0.22f), at(0.1f, 0.18f)};
    g.convex_fill(fin_left, hex(0xE64646), 0, NONE);
    g.convex_fill(fin_right, hex(0xE64646), 0, NONE);
    g.disc(at(0, -0.08f), 0.055f * r, hex(0x5AB4FF));
}

void spikes(Painter& g, const FrameArgs& a) {
    const float r = a.r;
    g.ring(a.c, 1.03f * r, 0.1f * r, hex(0x26282E));
    for (int k = 0; k < 16; ++k) {
        const float angle = TAU * static_cast<float>(k) / 16;
        // A spike's base is 0.22 radians wide against a spacing of about 0.39, so the dark ring
        // shows between spikes.
        const std::array<ImVec2, 3> spike{pt(a.c, 1.06f * r, angle - 0.11f), pt(a.c, 1.36f * r, angle),
                                          pt(a.c, 1.06f * r, angle + 0.11f)};
        g.convex_fill(spike, hex(0x969CA8), 0.015f * r, hex(0x3C3E46));
        // A glint on one side of the spike, closer to the middle line at its outer end to follow
        // the taper.
        g.line(pt(a.c, 1.1f * r, angle - 0.04f), pt(a.c, 1.3f * r, angle - 0.01f), 0.02f * r, WHITE);
    }
}

void sun(Painter& g, const FrameArgs& a) {
    const float r = a.r;
    for (int k = 0; k < 14; ++k) {
        const float angle = TAU * static_cast<float>(k) / 14 + 0.25f * a.t;
        // Long and short rays alternate, which closes evenly only because 14 is an even number.
        const bool even = k % 2 == 0;
        const std::array<ImVec2, 3> ray{pt(a.c, r, angle - 0.12f), pt(a.c, (even ? 1.38f : 1.25f) * r, angle),
                                        pt(a.c, r, angle + 0.12f)};
        g.convex_fill(ray, even ? hex(0xFFC428) : hex(0xFF9628), 0, NONE);
    }
    // Painted last to cover the bases of the rays, which start at r.
    g.ring(a.c, 1.01f * r, 0.07f * r, hex(0xFFD650));
}

}  // namespace
}  // namespace frames_second

// Handles each id from 13 to 24 and returns false, with nothing painted, for the rest.
bool paint_frame_13_24(Painter& g, int kind, const FrameArgs& a) {
    using namespace frames_second;
    switch (kind) {
    case 13: lightning(g, a); return true;
    case 14: pixels(g, a); return true;
    case 15: hearts(g, a); return true;
    case 16: headphones(g, a); return true;
    case 17: party_hat(g, a); return true;
    case 18: cherry_blossom(g, a); return true;
    case 19: planet_ring(g, a); return true;
    case 20: sound_waves(g, a); return true;
    case 21: christmas_hat(g, a); return true;
    case 22: rocket(g, a); return true;
    case 23: spikes(g, a); return true;
    case 24: sun(g, a); return true;
    default: return false;
    }
}

}  // namespace tolvenar::decor::frames
