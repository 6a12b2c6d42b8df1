/*
 * Paints one animated name plate per call for kinds 10 to 19, 200 and 201. The dispatcher at the
 * end picks a painter by kind; each lays a base fill over the whole plate, then draws its
 * decoration on top, so call order is layer order. Nothing is kept between frames: motion comes
 * from `a.t` alone, and placement from `unit_random` with fixed seeds, so an element finds the
 * same spot every frame. Sizes scale with `a.s`. The painters set no clip, though several shapes
 * run past the plate's edges.
 */
#include "decor/plate_parts.h"

#include <algorithm>
#include <array>

namespace tolvenar::decor::plates {

namespace plates_second {
namespace {

using U = std::uint32_t;
// Repeated elements stop here on absurdly wide or small plates.
constexpr int MAX_REPEATS = 1024;

// `fmod` keeps the sign of x, so the result lies in [0, m) for x of zero or more. A step of zero
// gives 0 instead of the NaN that `fmod` would return.
float positive_mod(float x, float m) { return m > 0 ? std::fmod(x, m) : 0; }

void arcade(Painter& g, const PlateArgs& a) {
    g.rounded_rect(a.min(), a.max(), 0, hex(0x141028));
    const float c = 6 * a.s;
    const int cols = std::min(static_cast<int>(a.w / c), MAX_REPEATS), rows = std::min(static_cast<int>(a.h / c), MAX_REPEATS);
    // The inclusive bounds add one cell beyond the whole ones to cover the leftover strip. With w
    // = 100 and s = 1, c is 6 and 16 whole cells fit; 17 columns reach 102.
    for (int col = 0; col <= cols; ++col) {
        for (int row = 0; row <= rows; ++row) {
            const U n = static_cast<U>(31 * col + 7 * row);
            // The seed depends only on the cell, so the same 28% or so of cells are lit each
            // frame. Seeds n + 1 and n + 2 then give the blink phase and the hue.
            if (!(unit_random(n) >= 0.72f)) continue;
            // The sine is above -0.2 for about 56% of its cycle, so a cell is bright slightly
            // longer than dim.
            const float k = std::sin(TAU * unit_random(n + 1) + 2 * a.t) > -0.2f ? 0.85f : 0.25f;
            const ImVec2 min(a.x0 + static_cast<float>(col) * c, a.y0 + static_cast<float>(row) * c);
            g.rounded_rect(min, min + ImVec2(c - 1, c - 1), 0, times(hsv(unit_random(n + 2), 0.75f, 1), k));
        }
    }
}

void candy(Painter& g, const PlateArgs& a) {
    g.rounded_rect(a.min(), a.max(), 0, hex(0xFFF0F6));
    const float step = 20 * a.s;
    // Stripes lean right by the plate's height, so the first must start at least that far left to
    // fill the top-left corner. The offset wraps after one step, when each stripe stands where its
    // neighbour began, so the jump can't be seen.
    float x = a.x0 - a.h - step + positive_mod(12 * a.s * a.t, step);
    // The count also ends the loop when the scale is zero and x never advances.
    for (int n = 0; x < a.x1 + 10 * a.s && n < MAX_REPEATS; x += step, ++n) {
        const std::array<ImVec2, 4> stripe{ImVec2(x, a.y1), ImVec2(x + 10 * a.s, a.y1), ImVec2(x + 10 * a.s + a.h, a.y0),
                                           ImVec2(x + a.h, a.y0)};
        g.convex_fill(stripe, hex(0xFF78AA), 0, Rgba{});
    }
}

void lava_lamp(Painter& g, const PlateArgs& a) {
    fill_vertical_gradient(g, a.min(), a.max(), hex(0x6E143C), hex(0x280A28));
    for (U i = 0; i < 6; ++i) {
        const float x = a.x0 + (0.35f + 0.65f * unit_random(i)) * a.w;
        // The swing of 0.45 of the height either way keeps each blob's centre on the plate.
        const float y = a.cy + 0.45f * a.h * std::sin(1.3f * static_cast<float>(i) + (0.4f + 0.4f * unit_random(i + 3)) * a.t);
        const Rgba color = mix(Rgba{255, 110, 60, 255}, Rgba{255, 60, 140, 255}, unit_random(i + 9));
        const float radius = (6 + 7 * unit_random(i + 6)) * a.s;
        paint_glow_dot(g, x, y, radius, color, 0.4f);
        g.disc(ImVec2(x, y), radius, color);
    }
}

void your_colors(Painter& g, const PlateArgs& a) {
    fill_horizontal_gradient(g, a.min(), a.max(), mix(a.main, BLACK, 0.3f), a.accent);
    for (U i = 0; i < 8; ++i)
        paint_sparkle(g, a.x0 + (0.4f + 0.6f * unit_random(i)) * a.w, a.y0 + unit_random(i + 5) * a.h,
                      (3 + 3 * unit_random(i + 7)) * a.s,
                      white_alpha((std::sin(static_cast<float>(i) + 1.5f * a.t) * 0.5f + 0.5f) * 0.8f));
}

void mint(Painter& g, const PlateArgs& a) {
    fill_vertical_gradient(g, a.min(), a.max(), hex(0x78E6BE), hex(0x28968C));
    const float step = 14 * a.s;
    // A line starting at x0 - h touches the plate only at its top-left corner, which is where new
    // lines drift in.
    float x = a.x0 - a.h + positive_mod(8 * a.s * a.t, step);
    for (int n = 0; x < a.x1 && n < MAX_REPEATS; x += step, ++n)
        g.line(ImVec2(x, a.y1), ImVec2(x + a.h, a.y0), 4 * a.s, Rgba{31, 31, 31, 31});
}

void galaxy(Painter& g, const PlateArgs& a) {
    fill_vertical_gradient(g, a.min(), a.max(), hex(0x281450), hex(0x0C0820));
    paint_glow_dot(g, a.x1 - 0.28f * a.w, a.cy, 14 * a.s, hex(0xC85ADC), 0.2f);
    paint_glow_dot(g, a.x1 - 0.28f * a.w + 18 * a.s, a.cy + 4 * a.s, 10 * a.s, hex(0x5A8CFF), 0.18f);
    for (U i = 0; i < 26; ++i)
        g.disc(ImVec2(a.x0 + unit_random(i) * a.w, a.y0 + unit_random(i + 50) * a.h), (0.6f + unit_random(i + 70)) * a.s,
               white_alpha((std::sin(static_cast<float>(i) + (1.5f + 2 * unit_random(i + 9)) * a.t) * 0.5f + 0.5f) * 0.6f +
                           0.3f));
}

void carbon(Painter& g, const PlateArgs& a) {
    g.rounded_rect(a.min(), a.max(), 0, hex(0x1C1E22));
    const float c = 6 * a.s;
    int row = 0;
    // The counters serve both as loop limits and as the checkerboard's parity, so they must
    // advance together with x and y.
    for (float y = a.y0; y < a.y1 && row < MAX_REPEATS; y += c, ++row) {
        int col = 0;
        for (float x = a.x0; x < a.x1 && col < MAX_REPEATS; x += c, ++col)
            if ((row + col) % 2 == 0) g.rounded_rect(ImVec2(x, y), ImVec2(x + c, y + c), 0, hex(0x2C2F35));
    }
    g.rounded_rect(ImVec2(a.x1 - 70 * a.s, a.y0), ImVec2(a.x1 - 54 * a.s, a.y1), 0, hex(0xDC2832));
    g.rounded_rect(ImVec2(a.x1 - 50 * a.s, a.y0), ImVec2(a.x1 - 34 * a.s, a.y1), 0, hex(0xDC2832));
    // The sheen's leading edge runs from 0 to 1.4 widths and restarts. Past 1.0 it is off the
    // right side, which makes a pause between sweeps; at t = 2 it stands at 0.6.
    const float xe = a.x0 + std::fmod(0.3f * a.t, 1.4f) * a.w;
    fill_horizontal_gradient(g, ImVec2(xe - 30 * a.s, a.y0), ImVec2(xe, a.y1), Rgba{}, Rgba{15, 15, 15, 15});
}

void neon_grid(Painter& g, const PlateArgs& a) {
    fill_vertical_gradient(g, a.min(), a.max(), hex(0x140A28), hex(0x3C0A46));
    const Rgba grid{89, 21, 70, 89};
    const float step = 12 * a.s, o = positive_mod(10 * a.s * a.t, step);
    int n = 0;
    // The offset is subtracted here and added for the rows below, so columns slide left while rows
    // slide down.
    for (float x = a.x0 - o; x < a.x1 && n < MAX_REPEATS; x += step, ++n) g.line(ImVec2(x, a.y0), ImVec2(x, a.y1), a.s, grid);
    n = 0;
    for (float y = a.y0 + o; y < a.y1 && n < MAX_REPEATS; y += step, ++n) g.line(ImVec2(a.x0, y), ImVec2(a.x1, y), a.s, grid);
    g.line(ImVec2(a.x0, a.y1 - 1), ImVec2(a.x1, a.y1 - 1), 2 * a.s, hex(0x50DCFF));
}

void aurora(Painter& g, const PlateArgs& a) {
    fill_vertical_gradient(g, a.min(), a.max(), hex(0x081828), hex(0x060C18));
    const std::array<Rgba, 3> colors{Rgba{32, 102, 68, 102}, Rgba{68, 44, 102, 102}, Rgba{24, 80, 102, 102}};
    for (int k = 0; k < 3; ++k) {
        const float fk = static_cast<float>(k);
        // Band tops sit at 0.2, 0.38 and 0.56 of the height and each band is 0.45 deep, so
        // neighbours overlap and the last ends at 1.01, just below the plate.
        const float yk = a.y0 + (0.2f + 0.18f * fk) * a.h;
        float curve[33];
        for (int j = 0; j <= 32; ++j)
            curve[j] = yk + 5 * a.s * std::sin(6 * static_cast<float>(j) / 32 + (0.5f + 0.2f * fk) * a.t + 2 * fk);
        fill_wave_strip(g, curve, a.x0, a.w, yk + 0.45f * a.h, colors[k], Rgba{});
    }
}

void code_rain(Painter& g, const PlateArgs& a) {
    g.rounded_rect(a.min(), a.max(), 0, hex(0x040C08));
    const float c = 5 * a.s;
    // `step32` turns an infinite quotient into the largest integer, which the cap then brings down
    // to 1024 columns.
    const U n = std::min<U>(step32(a.w / (1.6f * c)), MAX_REPEATS);
    for (U f = 0; f < n; ++f) {
        const float x = a.x0 + static_cast<float>(f) * 1.6f * c;
        // The head falls as far as 1.92 heights before wrapping, which gives the tail above it
        // time to follow it out.
        const float y = a.y0 + 1.2f * a.h * std::fmod(unit_random(f + 99) + (0.5f + 0.8f * unit_random(f)) * a.t, 1.6f);
        for (int k = 0; k < 8; ++k) {
            const float top = y - 1.3f * c * static_cast<float>(k);
            if (top < a.y0 - c || top > a.y1) continue;
            // The head is pale green; the tail fades by an eighth per cell, from 7/8 at k = 1 to
            // 1/8 at k = 7.
            const Rgba color = k == 0 ? hex(0xC8FFD2) : times(Rgba{40, 220, 90, 255}, 1 - static_cast<float>(k) / 8);
            g.rounded_rect(ImVec2(x, top), ImVec2(x + c, top + c), 1, color);
        }
    }
}

void constellation(Painter& g, const PlateArgs& a) {
    fill_vertical_gradient(g, a.min(), a.max(), hex(0x181446), hex(0x08061A));
    std::array<ImVec2, 9> stars;
    for (U i = 0; i < 9; ++i)
        stars[i] = ImVec2(a.x0 + (0.35f + 0.62f * unit_random(i)) * a.w, a.y0 + (0.15f + 0.7f * unit_random(30 + i)) * a.h);
    // Joining neighbours in x order makes the chain run left to right without doubling back. The
    // positions don't depend on time, so the order is stable between frames.
    std::sort(stars.begin(), stars.end(), [](ImVec2 p, ImVec2 q) { return p.x < q.x; });
    for (int j = 0; j < 8; ++j) g.line(stars[j], stars[j + 1], 0.8f * a.s, Rgba{80, 90, 128, 128});
    for (int j = 0; j < 9; ++j)
        paint_sparkle(g, stars[j].x, stars[j].y, (3 + 2 * (0.6f + 0.4f * std::sin(2.2f * a.t + static_cast<float>(j)))) * a.s,
                      hex(0xDCE6FF));
    for (U i = 0; i < 20; ++i)
        g.disc(ImVec2(a.x0 + unit_random(60 + i) * a.w, a.y0 + unit_random(90 + i) * a.h), 0.6f * a.s,
               Rgba{153, 153, 153, 153});
}

void gold(Painter& g, const PlateArgs& a) {
    fill_vertical_gradient(g, a.min(), a.max(), hex(0x78500A), hex(0x3C2404));
    // The peak travels from -0.3 to 1.3 widths. Two gradients meet there, rising to the sheen
    // colour and falling away from it, so both must use the same xs.
    const float xs = a.x0 + (std::fmod(0.35f * a.t, 1.6f) - 0.3f) * a.w;
    const Rgba sheen{140, 132, 99, 140};
    fill_horizontal_gradient(g, ImVec2(xs - 30 * a.s, a.y0), ImVec2(xs, a.y1), Rgba{}, sheen);
    fill_horizontal_gradient(g, ImVec2(xs, a.y0), ImVec2(xs + 30 * a.s, a.y1), sheen, Rgba{});
    const Rgba rule{221, 176, 62, 230};
    g.line(ImVec2(a.x0, a.y0 + 1.5f), ImVec2(a.x1, a.y0 + 1.5f), a.s, rule);
    g.line(ImVec2(a.x0, a.y1 - 1.5f), ImVec2(a.x1, a.y1 - 1.5f), a.s, rule);
    for (U i = 0; i < 6; ++i) {
        // One pulse drives size and brightness together: at 0 a sparkle is 2 units times the scale
        // and faded out, at 1 it is 6 and at full colour.
        const float l = 0.5f + 0.5f * std::sin(1.4f * static_cast<float>(i) + 2 * a.t);
        paint_sparkle(g, a.x0 + (0.45f + 0.55f * unit_random(i)) * a.w, a.y0 + (0.2f + 0.6f * unit_random(i + 4)) * a.h,
                      (2 + 4 * l) * a.s, times(Rgba{255, 236, 160, 255}, clamp01(l)));
    }
}

}  // namespace
}  // namespace plates_second

// Returns false, with nothing drawn, for a kind outside this group. A new case must return true
// itself, or it falls through into the next painter.
bool paint_plate_10_201(Painter& g, int kind, const PlateArgs& a) {
    using namespace plates_second;
    switch (kind) {
    case 10: arcade(g, a); return true;
    case 11: candy(g, a); return true;
    case 12: lava_lamp(g, a); return true;
    case 13: your_colors(g, a); return true;
    case 14: mint(g, a); return true;
    case 15: galaxy(g, a); return true;
    case 16: carbon(g, a); return true;
    case 17: neon_grid(g, a); return true;
    case 18: aurora(g, a); return true;
    case 19: code_rain(g, a); return true;
    case 200: constellation(g, a); return true;
    case 201: gold(g, a); return true;
    default: return false;
    }
}

}  // namespace tolvenar::decor::plates
