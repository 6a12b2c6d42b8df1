/*
 * Paints the decorations numbered 25 to 32 and 200 to 203 around a circle with centre a.c and
 * radius a.r. The switch at the end hands each number to one painter, which works out its picture
 * from the arguments and keeps nothing between calls. Parts that must move together share one
 * position function or one angle, and what is drawn later lies on top.
 */
#include "decor/frames/frame_parts.h"

#include <array>

namespace tolvenar::decor::frames {

namespace frames_third {
namespace {

constexpr Rgba NONE{};

void laurel(Painter& g, const FrameArgs& a) {
    const float r = a.r;
    // The highlight runs from 0 to 1.6 while the leaves lie at u from 0 to 1, which leaves a pause
    // between sweeps. fmod keeps the sign of its first operand, so the next line brings a negative
    // time back into range.
    float shimmer = std::fmod(0.5f * a.t, 1.6f);
    if (shimmer < 0) shimmer += 1.6f;
    for (const float s : {1.f, -1.f}) {
        paint_arc(g, a.c.x, a.c.y, 1.07f * r, PI / 2 - 0.32f * s, PI / 2 - 2.47f * s, 0.035f * r, hex(0xB07618));
        for (int i = 0; i <= 8; ++i) {
            const float u = static_cast<float>(i) / 8;
            // Branches start near the bottom, PI / 2, and s sends one up each side. 0.32 + 2.15
            // equals the 2.47 where the arc ends, so the last leaves sit on the tips.
            const float alpha = PI / 2 - s * (0.32f + 2.15f * u);
            const ImVec2 p = pt(a.c, 1.07f * r, alpha);
            const float len = (0.27f - 0.08f * u) * r;
            // A leaf lights up within 0.25 of the highlight: for u = 0.5 and shimmer = 0.4375 the
            // distance is 0.0625, so k = 0.8 * (1 - 0.25) = 0.6.
            const float k = clamp01(0.8f * (1 - std::min(1.f, 4 * std::fabs(u - shimmer))));
            const Rgba color = mix(hex(0xF6C445), hex(0xFFF4BE), k);
            paint_leaf(g, p.x, p.y, len, 0.5f * len, alpha - s * PI / 2 - 0.55f * s, color);
            paint_leaf(g, p.x, p.y, 0.9f * len, 0.45f * len, alpha - s * PI / 2 + 0.5f * s, mix(color, BLACK, 0.12f));
        }
    }
    g.disc(pt(a.c, 1.07f * r, PI / 2), 0.07f * r, hex(0xB07618));
}

void vines(Painter& g, const FrameArgs& a) {
    const float r = a.r;
    // The line, leaves and flowers all take their positions from here, so they ride the same
    // moving wave. The factor 7 has to stay a whole number, or the curve would not meet itself
    // after a full turn.
    auto stem = [&](float theta) { return pt(a.c, (1.06f + 0.035f * std::sin(7 * theta + 0.8f * a.t)) * r, theta); };
    std::array<ImVec2, 91> points;
    for (int k = 0; k <= 90; ++k) points[k] = stem(TAU * static_cast<float>(k) / 90);
    g.polyline(points, 0.05f * r, hex(0x3D8C48));
    for (int i = 0; i < 14; ++i) {
        const auto n = static_cast<std::uint32_t>(i);
        const float theta = TAU * static_cast<float>(i) / 14 + 0.2f * unit_random(n);
        const ImVec2 p = stem(theta);
        const float angle = theta + (i % 2 == 0 ? 0.6f : -0.6f) + 0.15f * std::sin(static_cast<float>(i) + 1.3f * a.t);
        paint_leaf(g, p.x, p.y, 0.2f * r, 0.11f * r, angle,
                   mix(hex(0x4CAF5A), hex(0x3DD68C), std::min(1.f, 0.5f * unit_random(n + 9))));
    }
    const std::array<std::pair<float, Rgba>, 3> flowers{{{-2.3f, hex(0xFF8FBA)}, {-0.6f, hex(0xFFDC5A)},
                                                         {2.0f, hex(0xBE96FF)}}};
    for (const auto& [theta, color] : flowers) {
        const ImVec2 f = stem(theta);
        for (int j = 0; j < 5; ++j)
            paint_leaf(g, f.x, f.y, 0.13f * r, 0.09f * r, TAU * static_cast<float>(j) / 5 + 0.2f * a.t, color);
        g.disc(f, 0.04f * r, hex(0xFFEC8C));
    }
}

void gears(Painter& g, const FrameArgs& a) {
    const float r = a.r;
    const Rgba steel = mix(a.p, hex(0xAAB2C0), 0.75f);
    paint_gear(g, a.c.x, a.c.y, 1.07f * r, 22, 0.25f * a.t, steel);
    g.ring(a.c, 1.07f * r, 0.025f * r, mix(steel, WHITE, 0.35f));
    const ImVec2 q = a.c + 1.33f * r * ImVec2(0.5816831f, -0.8134155f);
    // The small gear turns against the large one and 22 / 9 times as fast, the ratio of the tooth
    // counts, so a change to either count has to be repeated here. The product is already a float
    // when 22 and 9 are applied, so no integer division takes place.
    paint_gear(g, q.x, q.y, 0.17f * r, 9, -0.25f * a.t * 22 / 9, mix(steel, BLACK, 0.1f));
    g.disc(q, 0.1275f * r, mix(steel, BLACK, 0.35f));
    g.disc(q, 0.051f * r, mix(steel, WHITE, 0.3f));
}

void glitch(Painter& g, const FrameArgs& a) {
    const float r = a.r;
    const std::uint32_t n = step32(9 * a.t);
    // The integer division holds one decision for six values of n, so a burst lasts a while,
    // whereas the offset j is drawn anew for each n.
    const bool burst = unit_random(n / 6) > 0.55f;
    const float j = (unit_random(n) - 0.5f) * r * (burst ? 0.16f : 0.03f);
    g.ring(ImVec2(a.c.x + j, a.c.y), 1.05f * r, 0.06f * r, Rgba{204, 40, 72, 204});
    g.ring(ImVec2(a.c.x - j, a.c.y), 1.05f * r, 0.06f * r, Rgba{32, 184, 204, 204});
    g.ring(a.c, 1.05f * r, 0.04f * r, WHITE);
    if (!burst) return;
    for (std::uint32_t k = 0; k < 4; ++k) {
        // One step uses the seeds 7 * n to 7 * n + 5, which keeps them apart from those of the
        // next step. Within a step, the x of bar k shares its seed with the y of bar k + 1.
        const ImVec2 centre(a.c.x + 1.8f * r * (unit_random(7 * n + k + 1) - 0.5f),
                            a.c.y + 2.2f * r * (unit_random(7 * n + k) - 0.5f));
        const float w = (0.2f + 0.4f * unit_random(7 * n + k + 2)) * r;
        g.rounded_rect(centre - ImVec2(w / 2, 0.025f * r), centre + ImVec2(w / 2, 0.025f * r), 0,
                       k % 2 == 0 ? Rgba{30, 173, 191, 191} : Rgba{191, 38, 68, 191});
    }
}

void comet(Painter& g, const FrameArgs& a) {
    const float r = a.r;
    g.ring(a.c, 1.12f * r, 0.015f * r, Rgba{40, 50, 64, 64});
    const float head = 1.3f * a.t;
    // The tail is drawn from its far end, so the larger, stronger discs near the head end up on
    // top; k = 0 is left to the head itself. At k = 11, u is 0.5 and the disc trails by 0.8
    // radians at strength 0.425.
    for (int k = 21; k >= 1; --k) {
        const float u = static_cast<float>(k) / 22;
        g.disc(pt(a.c, 1.12f * r, head - 1.6f * u), 0.09f * r * (1 - 0.85f * u),
               times(mix(hex(0x8CD2FF), hex(0x785AFF), u), clamp01(0.85f * (1 - u))));
    }
    const ImVec2 h = pt(a.c, 1.12f * r, head);
    paint_glow_dot(g, h.x, h.y, 0.09f * r, hex(0xC8EBFF), 0.95f);
    g.disc(h, 0.05f * r, WHITE);
}

void black_hole(Painter& g, const FrameArgs& a) {
    const float r = a.r;
    g.ring(a.c, 1.04f * r, 0.06f * r, Rgba{7, 5, 14, 230});
    g.ring(a.c, 1.1f * r, 0.06f * r, Rgba{5, 4, 10, 166});
    g.ring(a.c, 1.16f * r, 0.06f * r, Rgba{3, 2, 6, 102});
    for (int i = 0; i < 60; ++i) {
        const auto n = static_cast<std::uint32_t>(i);
        // d sets distance, speed, size, colour and strength together, so sparks near the circle
        // are faster, larger and brighter. At d = 0 the speed is 2.2; at d = 0.5 a spark circles
        // at 1.17r with speed 1.4.
        const float d = unit_random(n + 31);
        const float angle = TAU * unit_random(n) + (2.2f - 1.6f * d) * a.t;
        g.disc(pt(a.c, (1.04f + 0.26f * d) * r, angle), (0.035f - 0.015f * d) * r,
               times(mix(hex(0xFFECAA), hex(0xFF6E28), d), std::min(1.f, 0.95f - 0.5f * d)));
    }
    paint_glow_ring(g, a.c.x, a.c.y, 1.02f * r, 0.025f * r, hex(0xFFBE6E), 0.9f);
}

void gem_ring(Painter& g, const FrameArgs& a) {
    const float r = a.r;
    g.ring(a.c, 1.08f * r, 0.05f * r, hex(0xB07618));
    g.ring(a.c, 1.08f * r, 0.02f * r, hex(0xF6C445));
    // Picks the one gem that sparkles at this moment. The 12 has to match the number of gems in
    // the loop: a larger value would give steps with no sparkle, a smaller one would leave gems
    // out.
    const std::uint64_t s = step64(3 * a.t) % 12;
    for (int k = 0; k < 12; ++k) {
        const float angle = TAU * static_cast<float>(k) / 12 - PI / 2;
        const ImVec2 gem = pt(a.c, 1.08f * r, angle);
        const float e = 0.12f * r;
        const Rgba color = hsv(static_cast<float>(k) / 12, 0.65f, 1);
        const std::array<ImVec2, 4> stone{pt(gem, e, angle), pt(gem, 0.7f * e, angle + PI / 2), pt(gem, e, angle + PI),
                                          pt(gem, 0.7f * e, angle - PI / 2)};
        g.convex_fill(stone, color, 0.02f * r, hex(0xB07618));
        const std::array<ImVec2, 3> facet{pt(gem, e, angle), pt(gem, 0.7f * e, angle + PI / 2), gem};
        g.convex_fill(facet, mix(color, WHITE, 0.45f), 0, NONE);
        if (static_cast<std::uint64_t>(k) == s) paint_sparkle(g, gem.x - 0.3f * e, gem.y - 0.3f * e, 0.9f * e, WHITE);
    }
}

void bunny_ears(Painter& g, const FrameArgs& a) {
    const float r = a.r;
    const float p = std::fmod(a.t, 5.f);
    const float flop = p < 0.6f ? 0.5f * std::sin(PI * p / 0.6f) : 0;
    const std::array<std::pair<ImVec2, float>, 2> ears{{{ImVec2(a.c.x - 0.4f * r, a.c.y - 0.82f * r), -0.22f},
                                                        {ImVec2(a.c.x + 0.4f * r, a.c.y - 0.82f * r), 0.22f + flop}}};
    for (const auto& [base, theta] : ears) {
        // The centre of the ellipse is itself rotated about base, so the ear swings from its foot
        // rather than about its middle; the ellipse gets the same theta to stay in line.
        const ImVec2 outer = base + rot(theta, ImVec2(0, -0.42f * r));
        paint_ellipse(g, outer.x, outer.y, 0.2f * r, 0.46f * r, theta, hex(0xF4F0F6));
        const ImVec2 inner = base + rot(theta, ImVec2(0, -0.44f * r));
        paint_ellipse(g, inner.x, inner.y, 0.1f * r, 0.34f * r, theta, hex(0xFF8FBA));
    }
}

void pioneer(Painter& g, const FrameArgs& a) {
    const float r = a.r;
    g.ring(a.c, 1.04f * r, 0.06f * r, hex(0x288B5B));
    g.ring(a.c, 1.04f * r, 0.025f * r, hex(0x3DD68C));
    for (int i = 0; i < 10; ++i) {
        const float angle = TAU * static_cast<float>(i) / 10 + 0.2f;
        const float len = (0.14f + 0.16f * unit_random(static_cast<std::uint32_t>(i))) * r;
        const ImVec2 stem_end = pt(a.c, 1.07f * r + 0.6f * len, angle);
        const float b = angle + (i % 2 == 0 ? 0.12f : -0.12f);
        const ImVec2 bud = pt(a.c, 1.07f * r + len, b);
        g.line(pt(a.c, 1.07f * r, angle), stem_end, 0.025f * r, hex(0x3DD68C));
        g.line(stem_end, bud, 0.025f * r, hex(0x3DD68C));
        g.disc(bud, 0.045f * r, hex(0x8BE6BA));
    }
    // Disc 0 leads at full strength, and each later one lies 0.05 radians behind and is 1 / 14
    // weaker, so the light seems to run round the ring.
    for (int j = 0; j < 14; ++j)
        g.disc(pt(a.c, 1.04f * r, 2.2f * a.t - 0.05f * static_cast<float>(j)), 0.06f * r,
               times(hex(0xB1EFD1), clamp01(1 - static_cast<float>(j) / 14)));
}

void legend(Painter& g, const FrameArgs& a) {
    const float r = a.r;
    g.ring(a.c, 1.02f * r, 0.05f * r, hex(0xB07618));
    for (const float side : {1.f, -1.f}) {
        for (int i = 0; i < 8; ++i) {
            const float angle = PI / 2 - side * (0.35f + 0.27f * static_cast<float>(i));
            const ImVec2 p = pt(a.c, 1.08f * r, angle);
            paint_leaf(g, p.x, p.y, 0.3f * r, 0.14f * r, angle - side * 1.1f, i % 2 == 0 ? hex(0xF6C445) : hex(0xF8D374));
            paint_leaf(g, p.x, p.y, 0.22f * r, 0.1f * r, angle + side * 0.2f + PI, hex(0xB07618));
        }
    }
    const ImVec2 gem(a.c.x, a.c.y + 1.08f * r);
    const std::array<ImVec2, 4> stone{gem + ImVec2(0, -0.16f * r), gem + ImVec2(0.13f * r, 0), gem + ImVec2(0, 0.18f * r),
                                      gem + ImVec2(-0.13f * r, 0)};
    g.convex_fill(stone, hex(0xDC2850), 0.03f * r, hex(0xF6C445));
    for (int k = 0; k < 3; ++k) {
        const ImVec2 p = pt(a.c, 1.3f * r, -PI / 2 + 0.6f * static_cast<float>(k - 1));
        // The phases are 2.1 apart, about a third of a turn, so the sparkles peak one after
        // another. Squaring v shortens the bright part: v = 0.5 gives a quarter of the full size.
        const float v = 0.5f + 0.5f * std::sin(1.4f * a.t + 2.1f * static_cast<float>(k));
        paint_sparkle(g, p.x, p.y, 0.16f * r * v * v, WHITE);
    }
}

void guardian(Painter& g, const FrameArgs& a) {
    const float r = a.r;
    paint_glow_ring(g, a.c.x, a.c.y, 1.03f * r, 0.04f * r, hex(0xA06EFF), 0.9f);
    g.ring(a.c, 1.2f * r, 0.025f * r, Rgba{128, 88, 204, 204});
    for (int j = 0; j < 18; ++j) {
        // 18 steps of PI / 9 make one full turn. A dash covers 0.18 of a step of about 0.349, so
        // dashes and gaps are nearly equal.
        const float from = static_cast<float>(j) * PI / 9 - 0.5f * a.t;
        paint_arc(g, a.c.x, a.c.y, 1.115f * r, from, from + 0.18f, 0.06f * r, hex(0xC1A1FF));
    }
    for (const float angle : {-PI / 2, 0.f, PI / 2, PI}) {
        const ImVec2 p = pt(a.c, 1.115f * r, angle);
        const std::array<ImVec2, 4> diamond{p + ImVec2(0, -0.12f * r), p + ImVec2(0.084f * r, 0),
                                            p + ImVec2(0, 0.12f * r), p + ImVec2(-0.084f * r, 0)};
        g.convex_fill(diamond, hex(0xE6DCFF), 0.02f * r, hex(0xA06EFF));
    }
}

void stellar(Painter& g, const FrameArgs& a) {
    const float r = a.r;
    const std::array<Rgba, 3> palette{hex(0x8CA0FF), hex(0xDC8CFF), hex(0xFFFFFF)};
    for (int arm = 0; arm < 3; ++arm) {
        for (int j = 0; j < 18; ++j) {
            const float u = static_cast<float>(j) / 18;
            // Adding arm to j shifts the colours, so the three arms differ at equal distance. u
            // stops at 17 / 18, which keeps the strength above 0.3 without a clamp.
            const float angle = 0.4f * a.t + static_cast<float>(arm) * TAU / 3 + 2.4f * u;
            g.disc(pt(a.c, (1.04f + 0.36f * u) * r, angle), 0.05f * r * (1 - 0.6f * u),
                   times(palette[(j + arm) % 3], 1 - 0.7f * u));
        }
    }
    g.ring(a.c, 1.02f * r, 0.04f * r, Rgba{153, 135, 230, 230});
}

}  // namespace
}  // namespace frames_third

// Returns false with nothing drawn for any other number, including the gap from 33 to 199.
bool paint_frame_25_203(Painter& g, int kind, const FrameArgs& a) {
    using namespace frames_third;
    switch (kind) {
    case 25: laurel(g, a); return true;
    case 26: vines(g, a); return true;
    case 27: gears(g, a); return true;
    case 28: glitch(g, a); return true;
    case 29: comet(g, a); return true;
    case 30: black_hole(g, a); return true;
    case 31: gem_ring(g, a); return true;
    case 32: bunny_ears(g, a); return true;
    case 200: pioneer(g, a); return true;
    case 201: legend(g, a); return true;
    case 202: guardian(g, a); return true;
    case 203: stellar(g, a); return true;
    default: return false;
    }
}

}  // namespace tolvenar::decor::frames
