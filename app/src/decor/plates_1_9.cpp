/*
 * Paints one animated name plate per call for kinds 1 to 9, chosen by the dispatcher at the end.
 * Each painter covers the plate with gradients and, except for the rainbow, layers shapes over
 * them, so later calls hide earlier ones. Positions are pure functions of `a.t` and seeded
 * `unit_random` draws, with no state between frames. Element counts are fixed apart from the
 * flames, whose number follows the plate's width.
 */
#include "decor/plate_parts.h"

#include <array>

namespace tolvenar::decor::plates {

namespace plates_first {
namespace {

using U = std::uint32_t;

void sunset(Painter& g, const PlateArgs& a) {
    fill_vertical_gradient(g, a.min(), a.max(), hex(0xFF7A59), hex(0x78328C));
    // The centre stays within 5.5 scaled units of the bottom edge while the radius is 11, so much
    // of the lower half hangs below the plate. The bars come after the disc because they cut
    // across it.
    const ImVec2 sun(a.x1 - 46 * a.s, a.y1 - 4 * a.s + 1.5f * a.s * std::sin(0.6f * a.t));
    paint_glow_dot(g, sun.x, sun.y, 14 * a.s, hex(0xFFD66E), 0.6f);
    g.disc(sun, 11 * a.s, hex(0xFFDC78));
    for (const float dy : {3.f, 8.f, 13.f})
        g.line(ImVec2(sun.x - 16 * a.s, a.y1 - dy * a.s), ImVec2(sun.x + 16 * a.s, a.y1 - dy * a.s), 1.5f * a.s,
               hex(0xC85078));
}

void ocean(Painter& g, const PlateArgs& a) {
    fill_vertical_gradient(g, a.min(), a.max(), hex(0x2896D2), hex(0x0A3C78));
    for (int i = 0; i < 3; ++i) {
        const float fi = static_cast<float>(i);
        float curve[33];
        for (int k = 0; k <= 32; ++k)
            curve[k] = a.y0 + (0.35f + 0.2f * fi) * a.h +
                       3 * a.s * std::sin(9 * static_cast<float>(k) / 32 + (0.8f + 0.4f * fi) * a.t + fi);
        fill_wave_strip(g, curve, a.x0, a.w, a.y1, Rgba{42, 74, 89, 89}, Rgba{4, 18, 32, 51});
    }
}

void forest(Painter& g, const PlateArgs& a) {
    fill_vertical_gradient(g, a.min(), a.max(), hex(0x5AAA78), hex(0x144632));
    // The bases lie 2 units below the plate, which keeps their lower edge out of sight. Only the
    // tips sway; the base corners stay put.
    const float yb = a.y1 + 2;
    for (U i = 0; i < 9; ++i) {
        const float fi = static_cast<float>(i);
        const float x = a.x1 - (22 * fi + 8 * unit_random(i)) * a.s;
        const float height = (18 + 14 * unit_random(i + 20)) * a.s;
        const std::array<ImVec2, 3> pine{ImVec2(x + 1.2f * a.s * std::sin(fi + 0.8f * a.t), yb - height),
                                         ImVec2(x + 9 * a.s, yb), ImVec2(x - 9 * a.s, yb)};
        g.convex_fill(pine, mix(Rgba{20, 90, 50, 255}, Rgba{10, 50, 30, 255}, unit_random(i + 40)), 0, Rgba{});
    }
}

void starry_night(Painter& g, const PlateArgs& a) {
    fill_vertical_gradient(g, a.min(), a.max(), hex(0x1E1E50), hex(0x0A0A1E));
    for (U i = 0; i < 30; ++i)
        g.disc(ImVec2(a.x0 + unit_random(i) * a.w, a.y0 + unit_random(i + 70) * a.h), (0.6f + 0.8f * unit_random(i + 9)) * a.s,
               white_alpha((std::sin(static_cast<float>(i) + 2 * a.t) * 0.5f + 0.5f) * 0.6f + 0.4f));
    g.disc(ImVec2(a.x1 - 30 * a.s, a.cy), 10 * a.s, hex(0xFAF0C8));
    // This disc bites a crescent out of the moon, so it must follow it. Its colour has to stay
    // close to the middle of the sky gradient, or the bite shows as a dark ball.
    g.disc(ImVec2(a.x1 - 26 * a.s, a.cy - 3 * a.s), 9 * a.s, hex(0x16163C));
}

void synthwave(Painter& g, const PlateArgs& a) {
    fill_vertical_gradient(g, a.min(), a.max(), hex(0x3C0A5A), hex(0xDC288C));
    const float yh = a.y0 + 0.45f * a.h, xv = a.x1 - 0.25f * a.w;
    const Rgba grid{60, 180, 191, 191};
    for (int k = -8; k <= 8; ++k)
        g.line(ImVec2(xv, yh), ImVec2(xv + 26 * static_cast<float>(k) * a.s, a.y1), a.s, grid);
    for (int k = 0; k < 5; ++k) {
        // Each line cycles from the horizon to the bottom. Squaring p crowds lines near the
        // horizon for perspective: p = 0.2 lands at 0.04 of the way down, p = 0.8 at 0.64.
        const float p = std::fmod(0.6f * a.t + static_cast<float>(k), 5.f) / 5;
        const float y = yh + (a.y1 - yh) * p * p;
        g.line(ImVec2(a.x0, y), ImVec2(a.x1, y), a.s, grid);
    }
    g.line(ImVec2(a.x0, yh), ImVec2(a.x1, yh), 1.5f * a.s, hex(0xFF78DC));
}

void cherry_blossom(Painter& g, const PlateArgs& a) {
    fill_vertical_gradient(g, a.min(), a.max(), hex(0xFFC4DC), hex(0xDC78AA));
    for (U i = 0; i < 10; ++i) {
        // One fall takes f from 0 to 1, then wraps. The path starts 6 units above the plate and
        // ends 6 below, so the jump back, including the leftward drift, happens beyond its edges.
        const float f = frac((0.05f + 0.05f * unit_random(i + 5)) * a.t + unit_random(i));
        const float x = a.x0 + (0.4f + 0.6f * unit_random(i + 10)) * a.w - 30 * a.s * f;
        const float y = (a.y0 - 6) + f * (a.h + 12);
        paint_leaf(g, x, y, 6 * a.s, 4 * a.s, static_cast<float>(i) + a.t, Rgba{217, 217, 217, 217});
    }
}

void fire(Painter& g, const PlateArgs& a) {
    fill_vertical_gradient(g, a.min(), a.max(), hex(0x460A0A), hex(0xC83214));
    // Flames stand 12 scaled units apart on bases 14 wide, so neighbours overlap by 2 and leave no
    // gap. A width of 100 at scale 1 gives 8 flames.
    const U n = step32(a.w / (12 * a.s));
    for (U i = 0; i < n; ++i) {
        const float fi = static_cast<float>(i);
        const float x = a.x0 + (fi + 0.5f) * 12 * a.s;
        // The height varies between 0.35 and 0.9 of the plate: a fixed 0.35, up to 0.2 by seed and
        // up to 0.35 by flicker.
        const float fh = (0.2f * unit_random(i) + 0.35f + 0.35f * (0.5f + 0.5f * std::sin(1.7f * fi + 5 * a.t))) * a.h;
        const std::array<ImVec2, 3> flame{ImVec2(x + 2 * a.s * std::sin(3 * a.t + fi), a.y1 - fh), ImVec2(x + 7 * a.s, a.y1),
                                          ImVec2(x - 7 * a.s, a.y1)};
        g.convex_fill(flame, times(mix(Rgba{255, 90, 20, 255}, Rgba{255, 210, 80, 255}, unit_random(i + 3)), 0.85f), 0,
                      Rgba{});
    }
}

void snowy(Painter& g, const PlateArgs& a) {
    fill_vertical_gradient(g, a.min(), a.max(), hex(0x96C8F0), hex(0x3C6EAA));
    for (U i = 0; i < 24; ++i) {
        const float f = frac((0.08f + 0.06f * unit_random(i + 5)) * a.t + unit_random(i));
        g.disc(ImVec2(a.x0 + unit_random(i + 10) * a.w + 3 * a.s * std::sin(static_cast<float>(i) + a.t),
                      (a.y0 - 3) + f * (a.h + 6)),
               (0.8f + 1.2f * unit_random(i + 20)) * a.s, Rgba{230, 230, 230, 230});
    }
    float curve[33];
    for (int k = 0; k <= 32; ++k)
        curve[k] = a.y1 - 6 * a.s - 4 * a.s * std::fabs(std::sin(7 * static_cast<float>(k) / 32));
    fill_wave_strip(g, curve, a.x0, a.w, a.y1, hex(0xFFFFFF), hex(0xDCEBFA));
}

void rainbow(Painter& g, const PlateArgs& a) {
    for (int k = 0; k < 12; ++k) {
        // Each slice ends on the hue the next one starts with, so the blend is continuous, and the
        // twelfth ends on the first one's hue. The extra half unit of width covers seams between
        // slices.
        const float fk = static_cast<float>(k);
        fill_horizontal_gradient(g, ImVec2(a.x0 + a.w * fk / 12, a.y0), ImVec2(a.x0 + a.w * (fk + 1) / 12 + 0.5f, a.y1),
                                 hsv(frac(fk / 12 + 0.05f * a.t), 0.55f, 0.85f),
                                 hsv(frac((fk + 1) / 12 + 0.05f * a.t), 0.55f, 0.85f));
    }
}

}  // namespace
}  // namespace plates_first

// Returns false without drawing for kinds outside 1 to 9, so the result tells the caller whether
// the plate was painted.
bool paint_plate_1_9(Painter& g, int kind, const PlateArgs& a) {
    using namespace plates_first;
    switch (kind) {
    case 1: sunset(g, a); return true;
    case 2: ocean(g, a); return true;
    case 3: forest(g, a); return true;
    case 4: starry_night(g, a); return true;
    case 5: synthwave(g, a); return true;
    case 6: cherry_blossom(g, a); return true;
    case 7: fire(g, a); return true;
    case 8: snowy(g, a); return true;
    case 9: rainbow(g, a); return true;
    default: return false;
    }
}

}  // namespace tolvenar::decor::plates
