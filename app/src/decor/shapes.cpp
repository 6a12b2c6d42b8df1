/*
 * Turns simple parameters into colours and small shapes for the decoration painters. Shapes take
 * one of two routes: outlines and gradients become indexed triangle meshes, mostly through
 * `fill_fan`, while glows, arcs and snowflakes are built from the painter's own discs, rings and
 * lines. Translucent colours carry channels already scaled by alpha, which is why `times` scales
 * all four bytes and `white_alpha` repeats one value. The functions share no mutable state. Mesh
 * data lives in fixed stack arrays, so the point limits and array sizes must change together.
 */
#include "decor/shapes.h"

#include <algorithm>
#include <array>
#include <limits>

namespace tolvenar::decor {

namespace shape_parts {
namespace {

// Halves round up. Truncating the clamped sum is the floor for every value
// that survives the clamp, without a call into the maths library.
std::uint8_t byte_of(float v) { return static_cast<std::uint8_t>(std::clamp(v + 0.5f, 0.f, 255.f)); }

// Takes linear light in 0 to 1. The straight segment near black also keeps negative input away
// from `pow`. Linear 0.5 encodes to about 0.735, or byte 188.
float srgb_encode(float x) { return x <= 0.0031308f ? 12.92f * x : 1.055f * std::pow(x, 1 / 2.4f) - 0.055f; }

}  // namespace
}  // namespace shape_parts
using namespace shape_parts;

float unit_random(std::uint32_t n) {
    std::uint32_t x = n * 0x9E3779B9u;
    // Without this constant, n = 0 would stay zero through every later step.
    x ^= 0x85EBCA6Bu;
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    x *= 0x846CA68Bu;
    // Dropping 8 bits leaves 24, which a float holds exactly, so the largest result is
    // 16777215/16777216. Converting all 32 bits could round up to 1. Changing any constant above
    // rearranges every seeded decoration.
    return static_cast<float>((x ^ (x >> 16)) >> 8) / 16777216.f;
}

Rgba times(Rgba c, float k) { return Rgba{byte_of(c.r * k), byte_of(c.g * k), byte_of(c.b * k), byte_of(c.a * k)}; }

Rgba mix(Rgba a, Rgba b, float u) {
    auto m = [u](std::uint8_t x, std::uint8_t y) { return byte_of(x + (static_cast<float>(y) - x) * u); };
    return Rgba{m(a.r, b.r), m(a.g, b.g), m(a.b, b.b), m(a.a, b.a)};
}

Rgba hsv(float hue, float saturation, float value) {
    const float h = frac(hue) * 6;
    // For a tiny negative hue, `frac` can round to exactly 1 and make h = 6. The cap keeps that in
    // the last sector with f = 1, where q equals p and the colour is the same red as hue 0.
    const int sector = std::min(static_cast<int>(h), 5);
    const float f = h - static_cast<float>(sector);
    const float p = value * (1 - saturation), q = value * (1 - saturation * f), t = value * (1 - saturation * (1 - f));
    float r = value, g = t, b = p;
    // In each sector one channel holds the full value, one the lowest, and the third ramps between
    // them. Hue 0.5 gives sector 3 with f = 0, so q is the full value and the result is cyan.
    switch (sector) {
    case 0: r = value, g = t, b = p; break;
    case 1: r = q, g = value, b = p; break;
    case 2: r = p, g = value, b = t; break;
    case 3: r = p, g = q, b = value; break;
    case 4: r = t, g = p, b = value; break;
    default: r = value, g = p, b = q; break;
    }
    return Rgba{byte_of(255 * srgb_encode(r)), byte_of(255 * srgb_encode(g)), byte_of(255 * srgb_encode(b)), 255};
}

Rgba white_alpha(float a) {
    const std::uint8_t q = byte_of(255 * clamp01(a));
    return Rgba{q, q, q, q};
}

float clamp01(float x) { return std::clamp(x, 0.f, 1.f); }

std::uint32_t step32(float x) {
    // The negated test also catches NaN, which would otherwise reach the cast.
    if (!(x > 0)) return 0;
    // As a float this limit is exactly 2^32. Casting anything that large would be undefined, so it
    // saturates first.
    if (x >= 4294967295.f) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(x);
}

std::uint64_t step64(float x) {
    if (!(x > 0)) return 0;
    // The literal rounds to 2^64 as a float, the first value that does not fit.
    if (x >= 1.8446744e19f) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(x);
}

// Draws n triangles that share the centre as vertex 0, with the outline in vertices 1 to n. Points
// must go round the outline in order, and the centre must see each of them in a straight line, or
// triangles overlap. Points past the fortieth are dropped; fewer than three, or zero alpha, draw
// nothing.
void fill_fan(Painter& painter, ImVec2 centre, std::span<const ImVec2> points, Rgba color) {
    constexpr std::size_t MAX_POINTS = 40;
    const std::size_t n = std::min(points.size(), MAX_POINTS);
    if (n < 3 || color.a == 0) return;
    std::array<ImVec2, MAX_POINTS + 1> positions;
    std::array<Rgba, MAX_POINTS + 1> colors;
    std::array<std::uint16_t, 3 * MAX_POINTS> indices;
    positions[0] = centre;
    for (std::size_t j = 0; j < n; ++j) positions[j + 1] = points[j];
    colors.fill(color);
    std::size_t k = 0;
    for (std::size_t j = 1; j < n; ++j) {
        indices[k++] = 0;
        indices[k++] = static_cast<std::uint16_t>(j);
        indices[k++] = static_cast<std::uint16_t>(j + 1);
    }
    // The closing triangle joins the last outline point back to the first, so callers need not
    // repeat it.
    indices[k++] = 0;
    indices[k++] = static_cast<std::uint16_t>(n);
    indices[k++] = 1;
    // These spans point into local arrays and are valid only during the call.
    painter.mesh(std::span(positions.data(), n + 1), std::span(colors.data(), n + 1), std::span(indices.data(), k));
}

void paint_sparkle(Painter& painter, float x, float y, float size, Rgba color) {
    if (size <= 0.3f) return;
    std::array<ImVec2, 8> points;
    for (int k = 0; k < 8; ++k) {
        // Starts straight up, as y grows downward, and alternates long tips with inner points at
        // 0.22 of the size.
        const float a = -PI / 2 + PI / 4 * static_cast<float>(k);
        points[k] = pt(ImVec2(x, y), k % 2 == 0 ? size : 0.22f * size, a);
    }
    fill_fan(painter, ImVec2(x, y), points, color);
}

void paint_glow_dot(Painter& painter, float x, float y, float a, Rgba c, float k) {
    const ImVec2 at(x, y);
    // Discs go from widest and faintest to the core, and their overlap brightens the middle. With
    // k = 0.6 the strengths are 0.015, 0.02, 0.03, 0.06 and 0.6.
    painter.disc(at, 3.2f * a, times(c, clamp01(0.025f * k)));
    painter.disc(at, 2.65f * a, times(c, clamp01(k / 30)));
    painter.disc(at, 2.1f * a, times(c, clamp01(0.05f * k)));
    painter.disc(at, 1.55f * a, times(c, clamp01(0.1f * k)));
    painter.disc(at, a, times(c, clamp01(k)));
}

void paint_glow_ring(Painter& painter, float x, float y, float radius, float w, Rgba c, float k) {
    const ImVec2 at(x, y);
    // All five rings share one radius and differ only in width, so the glow spreads to both sides
    // of the line. The sharp core goes on last.
    painter.ring(at, radius, 1.8f * w, times(c, clamp01(0.09f * k)));
    painter.ring(at, radius, 2.7f * w, times(c, clamp01(0.045f * k)));
    painter.ring(at, radius, 3.6f * w, times(c, clamp01(0.03f * k)));
    painter.ring(at, radius, 4.5f * w, times(c, clamp01(0.0225f * k)));
    painter.ring(at, radius, w, times(c, clamp01(k)));
}

void paint_leaf(Painter& painter, float x, float y, float length, float width, float angle, Rgba color) {
    std::array<ImVec2, 16> points;
    const ImVec2 base(x, y);
    for (int j = 0; j < 16; ++j) {
        const float phi = TAU * static_cast<float>(j) / 16;
        // u runs from the base at j = 0 to the tip at j = 8 and back, while the sine puts the two
        // passes on opposite sides. (x, y) is therefore the stem end, not the middle.
        const float u = length * (1 - std::cos(phi)) / 2;
        // A zero length would make this 0/0, and the NaN would spread to every point.
        const float ratio = length != 0 ? u / length : 0;
        const float v = width / 2 * std::sin(phi) * (1 - std::fabs(ratio - 0.45f));
        points[j] = base + rot(angle, ImVec2(u, v));
    }
    fill_fan(painter, pt(base, 0.45f * length, angle), points, color);
}

void paint_snowflake(Painter& painter, float x, float y, float s, float angle, Rgba color) {
    // The floor of 0.8 keeps the arms of very small flakes from thinning away.
    const float w = std::max(0.16f * s, 0.8f);
    const ImVec2 at(x, y);
    for (int i = 0; i < 6; ++i) {
        const float a = angle + static_cast<float>(i) * PI / 3;
        painter.line(at, pt(at, s, a), w, color);
        const ImVec2 m = pt(at, 0.55f * s, a);
        painter.line(m, pt(m, 0.3f * s, a - 0.8f), w, color);
        painter.line(m, pt(m, 0.3f * s, a + 0.8f), w, color);
    }
}

void paint_heart(Painter& painter, float x, float y, float s, float angle, Rgba color) {
    // The curve below is 32 units wide, so this makes s the heart's width. At tau = 0 it gives y =
    // -3, the notch, and at pi y = 19, the tip, which points down on screen; the fan's centre lies
    // between them.
    const float q = s / 32;
    std::array<ImVec2, 28> points;
    for (int j = 0; j < 28; ++j) {
        const float tau = TAU * static_cast<float>(j) / 28;
        const float sn = std::sin(tau);
        const ImVec2 offset(16 * sn * sn * sn * q, (2 - 13 * std::cos(tau) + 5 * std::cos(2 * tau) +
                                                    2 * std::cos(3 * tau) + std::cos(4 * tau)) * q);
        points[j] = ImVec2(x, y) + rot(angle, offset);
    }
    fill_fan(painter, ImVec2(x, y), points, color);
}

void paint_arc(Painter& painter, float x, float y, float radius, float from, float to, float width, Rgba color) {
    // Aims at one segment per 3 units of arc length, held to 6 to 96. A quarter circle of radius
    // 40 is about 62.8 long and gets 20 segments. Limiting the value before the cast keeps huge
    // input in integer range, and 96 segments need the 97 points below.
    const float raw = std::fabs(to - from) * radius / 3;
    int n = raw > 0 ? static_cast<int>(std::min(raw, 1000.f)) : 0;
    n = std::clamp(n, 6, 96);
    std::array<ImVec2, 97> points;
    for (int j = 0; j <= n; ++j)
        points[j] = pt(ImVec2(x, y), radius, from + (to - from) * static_cast<float>(j) / static_cast<float>(n));
    painter.polyline(std::span(points.data(), static_cast<std::size_t>(n + 1)), width, color);
}

void paint_orbit(Painter& painter, float x, float y, float rx, float ry, float width, Rgba color, ImVec2 occluder,
                 float rho) {
    std::array<ImVec2, 73> run;
    std::size_t count = 0;
    // Ends the current visible stretch. A lone point makes no line and is dropped.
    auto flush = [&] {
        if (count >= 2) painter.polyline(std::span(run.data(), count), width, color);
        count = 0;
    };
    for (int j = 0; j <= 72; ++j) {
        const float tau = TAU * static_cast<float>(j) / 72;
        const float u = rx * std::cos(tau), v = ry * std::sin(tau);
        // The two constants are the cosine and sine of 0.32 radians, a fixed tilt that raises the
        // right-hand end.
        const ImVec2 p(x + u * 0.94923544f + v * 0.31456655f, y + v * 0.94923544f - u * 0.31456655f);
        // A negative sine marks the far half. Only its points inside the disc are skipped, and
        // each gap splits the outline, so no line is drawn across the disc.
        if (std::sin(tau) < 0 && length(p - occluder) < rho) {
            flush();
            continue;
        }
        run[count++] = p;
    }
    flush();
}

void paint_gear(Painter& painter, float x, float y, float radius, int teeth, float angle, Rgba color) {
    // The angle from one tooth to the next. Each tooth spans 0.56 of it at the root and 0.36 at
    // the tip: with 12 teeth, 16.8 and 10.8 degrees.
    const float e = TAU / static_cast<float>(teeth);
    const ImVec2 q(x, y);
    for (int i = 0; i < teeth; ++i) {
        const float a = static_cast<float>(i) * e + angle;
        const std::array<ImVec2, 4> tooth{pt(q, 0.98f * radius, a - 0.28f * e), pt(q, 1.16f * radius, a - 0.18f * e),
                                          pt(q, 1.16f * radius, a + 0.18f * e), pt(q, 0.98f * radius, a + 0.28f * e)};
        painter.convex_fill(tooth, color, 0, Rgba{});
    }
    painter.ring(q, radius, 0.1f * radius, color);
}

void paint_ellipse(Painter& painter, float x, float y, float a, float b, float angle, Rgba color) {
    std::array<ImVec2, 24> points;
    for (int j = 0; j < 24; ++j) {
        const float tau = TAU * static_cast<float>(j) / 24;
        points[j] = ImVec2(x, y) + rot(angle, ImVec2(a * std::cos(tau), b * std::sin(tau)));
    }
    fill_fan(painter, ImVec2(x, y), points, color);
}

RibbonEdges ribbon_edges(ImVec2 p0, ImVec2 p1, ImVec2 p2, ImVec2 p3, float f, float g, ImVec2 base_normal, int first,
                         int last) {
    auto bezier = [&](float h) {
        const float u = 1 - h;
        return u * u * u * p0 + 3 * u * u * h * p1 + 3 * u * h * h * p2 + h * h * h * p3;
    };
    RibbonEdges edges;
    // Clamping to 0 to 18 keeps the result within 19 entries. Samples depend only on i, so pieces
    // drawn separately that share an index meet exactly; `first` above `last` gives a count of 0.
    for (int i = std::max(first, 0); i <= std::min(last, 18); ++i) {
        const float h = static_cast<float>(i) / 18;
        const ImVec2 d = bezier(std::min(h + 0.02f, 1.f)) - bezier(std::max(h - 0.02f, 0.f));
        ImVec2 n = base_normal;
        // The first three samples use the caller's normal as given, so its length scales the width
        // there. Later ones use the curve's direction, and coinciding probe points leave a zero
        // normal, which closes the ribbon to a point.
        if (h >= 0.15f) {
            n = ImVec2(-d.y, d.x);
            const float len = length(d);
            if (len != 0) n = n * (1 / len);
        }
        // This is the half-width. With f = 10 and g = 1 it falls from 8.7 at the root to 0.5 at
        // the end.
        const float w = 0.05f * f + 0.82f * f * g * std::pow(1 - h, 1.15f);
        edges.left[edges.count] = bezier(h) - w * n;
        edges.right[edges.count] = bezier(h) + w * n;
        ++edges.count;
    }
    return edges;
}

void fill_ribbon(Painter& painter, std::span<const ImVec2> left, std::span<const ImVec2> right, Rgba color) {
    constexpr std::size_t MAX = 19;
    const std::size_t m = std::min({left.size(), right.size(), MAX});
    if (m < 2 || color.a == 0) return;
    std::array<ImVec2, 2 * MAX> positions;
    std::array<Rgba, 2 * MAX> colors;
    std::array<std::uint16_t, 6 * MAX> indices;
    for (std::size_t k = 0; k < m; ++k) {
        positions[2 * k] = left[k];
        positions[2 * k + 1] = right[k];
    }
    colors.fill(color);
    std::size_t n = 0;
    // Left and right points alternate in the vertex list, so each step joins two pairs into two
    // triangles. Nineteen pairs make 18 steps and 108 indices.
    for (std::size_t k = 0; k + 1 < m; ++k) {
        const auto b = static_cast<std::uint16_t>(2 * k);
        for (const std::uint16_t index : {b, std::uint16_t(b + 1), std::uint16_t(b + 2), std::uint16_t(b + 1),
                                          std::uint16_t(b + 3), std::uint16_t(b + 2)})
            indices[n++] = index;
    }
    painter.mesh(std::span(positions.data(), 2 * m), std::span(colors.data(), 2 * m), std::span(indices.data(), n));
}

namespace shape_parts {
namespace {
void fill_quad(Painter& painter, ImVec2 min, ImVec2 max, Rgba tl, Rgba tr, Rgba bl, Rgba br) {
    // Corners run top-left, top-right, bottom-left, bottom-right. The colours and the indices rely
    // on this order.
    const std::array<ImVec2, 4> positions{min, ImVec2(max.x, min.y), ImVec2(min.x, max.y), max};
    const std::array<Rgba, 4> colors{tl, tr, bl, br};
    static constexpr std::array<std::uint16_t, 6> INDICES{0, 1, 2, 1, 3, 2};
    painter.mesh(positions, colors, INDICES);
}
}  // namespace
}  // namespace shape_parts
using namespace shape_parts;

void fill_vertical_gradient(Painter& painter, ImVec2 min, ImVec2 max, Rgba top, Rgba bottom) {
    fill_quad(painter, min, max, top, top, bottom, bottom);
}

void fill_horizontal_gradient(Painter& painter, ImVec2 min, ImVec2 max, Rgba left, Rgba right) {
    fill_quad(painter, min, max, left, right, left, right);
}

void fill_wave_strip(Painter& painter, const float (&curve)[33], float x0, float width, float lower, Rgba upper_color,
                     Rgba lower_color) {
    std::array<ImVec2, 66> positions;
    std::array<Rgba, 66> colors;
    std::array<std::uint16_t, 6 * 32> indices;
    // Each of the 33 columns adds a vertex on the curve and one on the flat lower edge, so even
    // entries take the upper colour and odd ones the lower. The 32 gaps between columns become the
    // quads.
    for (int k = 0; k <= 32; ++k) {
        const float x = x0 + width * static_cast<float>(k) / 32;
        positions[2 * k] = ImVec2(x, curve[k]);
        positions[2 * k + 1] = ImVec2(x, lower);
        colors[2 * k] = upper_color;
        colors[2 * k + 1] = lower_color;
    }
    std::size_t n = 0;
    for (int k = 0; k < 32; ++k) {
        const auto b = static_cast<std::uint16_t>(2 * k);
        for (const std::uint16_t index : {b, std::uint16_t(b + 1), std::uint16_t(b + 2), std::uint16_t(b + 1),
                                          std::uint16_t(b + 3), std::uint16_t(b + 2)})
            indices[n++] = index;
    }
    painter.mesh(positions, colors, indices);
}

}  // namespace tolvenar::decor
