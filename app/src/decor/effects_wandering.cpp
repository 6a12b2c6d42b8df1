/*
 * Paints the effects that roam, flash or fill the box instead of crossing it in one direction;
 * paint_wandering selects one by kind. No state is kept, so lasting motion is a function of e.t.
 * Effects that must reappear elsewhere split the time into a whole cycle number, taken with step32
 * and used as a random seed, and a position within the cycle that drives size or opacity. The seed
 * must change only while the shape is invisible, so both parts have to come from the same period.
 */
#include "decor/effect_parts.h"

#include <array>

namespace tolvenar::decor::effects {

namespace wandering {
namespace {

using U = std::uint32_t;

void sparkles(Painter& g, const EffectArgs& e) {
    for (U i = 0; i < 26; ++i) {
        const float theta = TAU * unit_random(i) + (1.2f + 1.8f * unit_random(i + 10)) * e.t;
        const float sn = std::sin(theta);
        // Half of each turn is dark. The turn number c changes as theta passes a multiple of TAU,
        // where the sine is zero, so the sparkle moves to its new place unseen. At theta =
        // 2.25·TAU, c is 2 and the sparkle is at full size.
        if (sn <= 0) continue;
        const U c = step32(theta / TAU);
        const float x = e.x0 + e.w * unit_random(7 * c + 31 * i), y = e.y0 + e.h * unit_random(13 * c + 17 * i + 5);
        paint_sparkle(g, x, y, (5 + 6 * unit_random(i + 70)) * e.s * sn,
                      i % 3 == 0 ? times(hex(0xF6C445), 0.95f) : times(WHITE, 0.95f));
    }
}

void fireflies(Painter& g, const EffectArgs& e) {
    for (U i = 0; i < 18; ++i) {
        const float v = (0.15f + 0.2f * unit_random(i + 2)) * e.t;
        // The reach is at most 0.45 of the box to either side of the middle, so the dot's centre
        // stays between 5% and 95%. The vertical swing runs 1.3 times as fast, which keeps the
        // path from being a plain ellipse.
        const float x = e.x0 + e.w * (0.5f + (0.6f + 0.4f * unit_random(i + 4)) * 0.45f * std::sin(TAU * unit_random(i) + v));
        const float y =
            e.y0 + e.h * (0.5f + (0.6f + 0.4f * unit_random(i + 5)) * 0.45f * std::cos(TAU * unit_random(i + 1) + 1.3f * v));
        const float strength =
            0.35f + 0.65f * (0.5f + 0.5f * std::sin(static_cast<float>(i) + (1.5f + unit_random(i + 6)) * e.t));
        paint_glow_dot(g, x, y, 2.4f * e.s, hex(0xDCFF78), strength);
    }
}

void shooting_stars(Painter& g, const EffectArgs& e) {
    // A fixed field of stars; only the opacity changes, between 0.32 and 0.8.
    for (U i = 0; i < 24; ++i)
        g.disc(ImVec2(e.x0 + e.w * unit_random(i), e.y0 + e.h * unit_random(i + 50)), 1.1f * e.s,
               white_alpha(clamp01(0.8f * (0.4f + 0.6f * (0.5f + 0.5f * std::sin(1.3f * static_cast<float>(i) + 2 * e.t))))));
    for (U j = 0; j < 4; ++j) {
        const float period = 3 + 2 * unit_random(j);
        // The random share of a period staggers the four meteors. With a period of 4 and u = 8.7,
        // f is 0.175, so progress is 0.5, the head has covered 0.35 of the width, and the cycle
        // number c is 2.
        const float u = e.t + unit_random(j + 9) * period;
        const float f = std::fmod(u, period) / period;
        // A meteor shows for the first 35% of its period. The cycle number, and with it the start
        // point, changes at the end of the hidden part.
        if (!(f <= 0.35f)) continue;
        const float progress = f / 0.35f;
        const U c = step32(u / period);
        const ImVec2 start(e.x0 + e.w * (0.2f + 0.9f * unit_random(13 * j + c)), e.y0 + 0.5f * e.h * unit_random(7 * j + c));
        ImVec2 d(-1, 0.55f);
        // Unit length makes the 0.7·w flight and the 60·s tail true distances.
        d = d * (1 / length(d));
        const ImVec2 head = start + 0.7f * e.w * progress * d;
        const ImVec2 tail = head - 60 * e.s * d;
        // The tail is cut into 12 pieces because width and opacity both grow towards the head; the
        // first piece has zero of each.
        for (int k = 0; k < 12; ++k) {
            const float fk = static_cast<float>(k);
            g.line(tail + (head - tail) * (fk / 12), tail + (head - tail) * ((fk + 1) / 12), 2 * e.s * fk / 12,
                   white_alpha(clamp01(fk / 12 * (1 - 0.5f * progress))));
        }
        paint_sparkle(g, head.x, head.y, 4 * e.s, WHITE);
    }
}

void waves(Painter& g, const EffectArgs& e) {
    const Rgba color = mix(e.c1, WHITE, 0.3f);
    const float spread = 1.1f * std::max(e.w, e.h);
    for (int j = 0; j < 5; ++j) {
        // Five rings a fifth of a cycle apart. Each starts 50·s from the anchor and reaches zero
        // opacity just as its phase wraps, which hides the jump back.
        const float p = frac(0.25f * e.t + 0.2f * static_cast<float>(j));
        g.ring(e.anchor, 50 * e.s + p * spread, 2 * e.s, times(color, clamp01(0.55f * (1 - p))));
    }
}

void pixel_rain(Painter& g, const EffectArgs& e) {
    const float c = 5 * e.s;
    // Columns are 2.2 squares apart: a width of 330 with e.s = 1 gives a pitch of 11 and 30
    // columns. The test below leaves some of them empty, about 45% if unit_random is even.
    const U n = step32(e.w / (2.2f * c));
    for (U j = 0; j < n; ++j) {
        if (!(unit_random(j + 900) >= 0.45f)) continue;
        const float x = e.x0 + (static_cast<float>(j) + 0.5f) * 2.2f * c;
        const float hy = frac(unit_random(j + 40) + (0.12f + 0.15f * unit_random(j)) * e.t);
        // v is a share of the box height and is not passed through travel, so a square's centre
        // stays inside the box for v from 0 to 1.
        auto square = [&](float v, Rgba color) {
            const float y = e.y0 + v * e.h;
            g.rounded_rect(ImVec2(x - c / 2, y - c / 2), ImVec2(x + c / 2, y + c / 2), 0, color);
        };
        if (hy >= 0 && hy <= 1) square(hy, Rgba{170, 217, 187, 217});
        // Seven squares trail above the head, 0.035 of the height apart, with opacity from 0.75
        // down to 0.15. Those that would lie above the top edge are left out.
        for (int k = 1; k <= 7; ++k) {
            const float yk = hy - 0.035f * static_cast<float>(k);
            if (yk >= 0 && yk <= 1) square(yk, times(hex(0x3DD68C), clamp01(0.85f - 0.1f * static_cast<float>(k))));
        }
    }
}

void butterflies(Painter& g, const EffectArgs& e) {
    for (U i = 0; i < 6; ++i) {
        const Rgba color = i % 3 == 0 ? hex(0x78B4FF) : i % 3 == 1 ? hex(0xFFAA5A) : mix(e.c2, WHITE, 0.35f);
        const Rgba dark = mix(color, BLACK, 0.2f);
        const float v = (0.08f + 0.05f * unit_random(i + 1)) * e.t;
        const float bx = e.x0 + e.w * (0.5f + 0.42f * std::sin(TAU * (unit_random(i) + v)));
        const float by = e.y0 + e.h * (0.5f + 0.4f * std::sin(TAU * (unit_random(i + 3) + 1.7f * v)));
        // The wing beat scales only the horizontal sizes and offsets, so the wings fold towards
        // the body; the floor of 0.2 leaves a sliver when they are closed.
        const float f = std::max(std::fabs(std::sin(static_cast<float>(i) + 14 * e.t)), 0.2f);
        const float size = (9 + 4 * unit_random(i + 4)) * e.s;
        paint_ellipse(g, bx - 0.5f * size * f, by - 0.15f * size, 0.5f * size * f, 0.55f * size, -0.3f, color);
        paint_ellipse(g, bx - 0.35f * size * f, by + 0.35f * size, 0.32f * size * f, 0.32f * size, 0, dark);
        paint_ellipse(g, bx + 0.5f * size * f, by - 0.15f * size, 0.5f * size * f, 0.55f * size, 0.3f, color);
        paint_ellipse(g, bx + 0.35f * size * f, by + 0.35f * size, 0.32f * size * f, 0.32f * size, 0, dark);
        // The body comes last to cover the line where the wings meet.
        g.line(ImVec2(bx, by - 0.45f * size), ImVec2(bx, by + 0.55f * size), 1.6f * e.s, hex(0x281E1E));
    }
}

void lightning(Painter& g, const EffectArgs& e) {
    // The strike number seeds the bolt, so its shape holds still while it fades. At t = 5.3 the
    // strike is number 2, phi is 0.1 and f is about 0.71. Both lines need the same 2.6.
    const U c = step32(e.t / 2.6f);
    const float phi = std::fmod(e.t, 2.6f);
    if (!(phi < 0.35f)) return;
    const float f = 1 - phi / 0.35f;
    g.rounded_rect(ImVec2(e.x0, e.y0), ImVec2(e.x1, e.y1), 0, times(Rgba{200, 220, 255, 255}, std::min(1.f, 0.18f * f)));
    std::array<ImVec2, 10> bolt;
    bolt[0] = ImVec2(e.x0 + e.w * (0.15f + 0.7f * unit_random(c)), e.y0);
    // Each point builds on the one before. A step drops 0.6 to 1.2 ninths of the height, so the
    // bolt ends somewhere between 0.6 and 1.2 heights down.
    for (U k = 1; k <= 9; ++k)
        bolt[k] = bolt[k - 1] + ImVec2((unit_random(31 * c + k - 1) - 0.5f) * 26 * e.s,
                                       (0.6f + 0.6f * unit_random(17 * c + k - 1)) * e.h / 9);
    // The wide, faint stroke goes first and forms a glow round the thin core.
    g.polyline(bolt, 5 * e.s, times(Rgba{150, 180, 255, 255}, clamp01(0.35f * f)));
    g.polyline(bolt, 1.8f * e.s, times(WHITE, clamp01(f)));
}

void disco(Painter& g, const EffectArgs& e) {
    for (U i = 0; i < 7; ++i) {
        const float v = (0.25f + 0.3f * unit_random(i + 9)) * e.t;
        const float x = e.x0 + e.w * (0.5f + 0.45f * std::sin(TAU * unit_random(i) + v));
        const float y = e.travel(0.5f + 0.4f * std::cos(TAU * unit_random(i + 50) + 1.3f * v));
        paint_glow_dot(g, x, y, 16 * e.s, hsv(frac(unit_random(i + 200) + 0.05f * e.t), 0.7f, 1), 0.16f);
    }
    for (U j = 0; j < 14; ++j) {
        // These sparkles keep their places and light up only near the peak of their own sine,
        // which then also sets size and opacity.
        const float v = std::sin(1.7f * static_cast<float>(j) + 4 * e.t);
        if (!(v > 0.6f)) continue;
        paint_sparkle(g, e.x0 + e.w * unit_random(j + 400), e.travel(unit_random(j + 500)), 4 * e.s * v,
                      white_alpha(std::min(1.f, v)));
    }
}

void aurora(Painter& g, const EffectArgs& e) {
    struct Band {
        Rgba color;
        float thickness, speed;
    };
    const std::array<Band, 3> bands{{{hex(0x50FFAA), 0.18f, 0.7f}, {hex(0x5AC8FF), 0.26f, 1.0f}, {hex(0xBE78FF), 0.34f, 1.3f}}};
    // Each later band starts lower, is thicker, moves faster and is painted over the earlier ones.
    for (int b = 0; b < 3; ++b) {
        const Band& band = bands[b];
        const float yb = e.y0 + (0.04f + 0.05f * static_cast<float>(b)) * e.h;
        float curve[33];
        for (int k = 0; k <= 32; ++k) {
            const float u = static_cast<float>(k) / 32;
            // Two sines travel in opposite directions, so the edge changes shape instead of only
            // sliding. Together they stay within 20·s of yb.
            curve[k] = yb + 14 * e.s * std::sin(6 * u + band.speed * e.t) + 6 * e.s * std::sin(13 * u - 0.7f * band.speed * e.t);
        }
        fill_wave_strip(g, curve, e.x0, e.w, yb + band.thickness * e.h, times(band.color, 0.42f), Rgba{});
    }
    for (U j = 0; j < 14; ++j)
        g.disc(ImVec2(e.x0 + e.w * unit_random(j), e.y0 + 0.6f * e.h * unit_random(j + 9)), 1.2f * e.s,
               white_alpha(std::min(1.f, 0.8f * (0.5f + 0.5f * std::sin(static_cast<float>(j) + 1.6f * e.t)))));
}

void galaxy(Painter& g, const EffectArgs& e) {
    const ImVec2 c((e.x0 + e.x1) / 2 + 0.18f * e.w, (e.y0 + e.y1) / 2 - 0.12f * e.h);
    for (int m = 0; m < 5; ++m) {
        const float a = 0.08f * e.t + TAU * static_cast<float>(m) / 5;
        const ImVec2 p = c + 0.22f * e.w * dir(a);
        paint_glow_dot(g, p.x, p.y, 0.08f * e.w, m % 2 == 0 ? hex(0x8C5AFF) : hex(0x3C8CFF), 0.18f);
    }
    for (U j = 0; j < 60; ++j) {
        const float rho = 0.75f * e.w * unit_random(j);
        // The guard avoids dividing by zero in a box without width.
        const float ratio = e.w != 0 ? rho / e.w : 0;
        // Stars turn more slowly the farther out they are: 0.05 per time unit at the centre,
        // 0.0125 at a ratio of 0.75. The last term winds the outer stars further round.
        const float phi = TAU * unit_random(j + 300) + 0.05f * e.t * (1 - ratio) + 2.5f * ratio;
        g.disc(c + rho * dir(phi), (0.7f + 1.1f * unit_random(j + 7)) * e.s,
               white_alpha(clamp01(0.4f + 0.6f * (0.5f + 0.5f * std::sin(static_cast<float>(j) + 2.5f * e.t)))));
    }
}

}  // namespace
}  // namespace wandering

// Returns false, having painted nothing, for a kind outside this group.
bool paint_wandering(Painter& g, int kind, const EffectArgs& e) {
    using namespace wandering;
    switch (kind) {
    case 4: sparkles(g, e); return true;
    case 7: fireflies(g, e); return true;
    case 10: shooting_stars(g, e); return true;
    case 12: waves(g, e); return true;
    case 13: pixel_rain(g, e); return true;
    case 15: butterflies(g, e); return true;
    case 18: lightning(g, e); return true;
    case 21: disco(g, e); return true;
    case 200: aurora(g, e); return true;
    case 202: galaxy(g, e); return true;
    default: return false;
    }
}

}  // namespace tolvenar::decor::effects
