// What every decoration painter shares: the integer hash that seeds their
// variety, the colour arithmetic, and the small shapes (glow dots, leaves,
// hearts, sparkles, arcs, ribbons, gears) they are built from.
#pragma once

#include "gui/painter.h"

#include <cmath>
#include <cstdint>
#include <span>

namespace tolvenar::decor {

using gui::Painter;
using gui::Rgba;

inline constexpr float PI = 3.14159265358979f;
inline constexpr float TAU = 6.28318530717959f;
inline constexpr Rgba WHITE{255, 255, 255, 255};
inline constexpr Rgba BLACK{0, 0, 0, 255};

// A value in [0, 1) from n; every step wraps modulo 2^32.
float unit_random(std::uint32_t n);

// Opaque #RRGGBB.
constexpr Rgba hex(std::uint32_t rgb) {
    return Rgba{static_cast<std::uint8_t>(rgb >> 16), static_cast<std::uint8_t>(rgb >> 8),
                static_cast<std::uint8_t>(rgb), 255};
}
// All four bytes × k, halves rounded up, clamped.
Rgba times(Rgba c, float k);
// Per byte a + (b − a)·u, halves rounded up, clamped.
Rgba mix(Rgba a, Rgba b, float u);
// Hue in turns; the channels are linear light, then sRGB-encoded.
Rgba hsv(float hue, float saturation, float value);
// White at alpha round(255·a), a clamped to 0..1.
Rgba white_alpha(float a);

float clamp01(float x);
inline float frac(float x) { return x - std::floor(x); }
// A non-negative quotient as an unsigned step; negative gives 0, too large the largest.
std::uint32_t step32(float x);
std::uint64_t step64(float x);

inline ImVec2 dir(float a) { return ImVec2(std::cos(a), std::sin(a)); }
inline ImVec2 operator+(ImVec2 a, ImVec2 b) { return ImVec2(a.x + b.x, a.y + b.y); }
inline ImVec2 operator-(ImVec2 a, ImVec2 b) { return ImVec2(a.x - b.x, a.y - b.y); }
inline ImVec2 operator*(ImVec2 a, float k) { return ImVec2(a.x * k, a.y * k); }
inline ImVec2 operator*(float k, ImVec2 a) { return ImVec2(a.x * k, a.y * k); }
// q + d·dir(a).
inline ImVec2 pt(ImVec2 q, float d, float a) { return q + d * dir(a); }
// (dx, dy) turned by φ.
inline ImVec2 rot(float phi, ImVec2 v) {
    const float c = std::cos(phi), s = std::sin(phi);
    return ImVec2(v.x * c - v.y * s, v.x * s + v.y * c);
}
inline float length(ImVec2 v) { return std::sqrt(v.x * v.x + v.y * v.y); }

// A star-shaped outline filled as one fan around the centre.
void fill_fan(Painter& painter, ImVec2 centre, std::span<const ImVec2> points, Rgba color);
// A four-pointed star; nothing at size 0.3 or less.
void paint_sparkle(Painter& painter, float x, float y, float size, Rgba color);
void paint_glow_dot(Painter& painter, float x, float y, float radius, Rgba color, float strength);
void paint_glow_ring(Painter& painter, float x, float y, float radius, float width, Rgba color, float strength);
void paint_leaf(Painter& painter, float x, float y, float length, float width, float angle, Rgba color);
void paint_snowflake(Painter& painter, float x, float y, float size, float angle, Rgba color);
void paint_heart(Painter& painter, float x, float y, float size, float angle, Rgba color);
void paint_arc(Painter& painter, float x, float y, float radius, float from, float to, float width, Rgba color);
// A turned ellipse outline whose far half hides behind a disc.
void paint_orbit(Painter& painter, float x, float y, float rx, float ry, float width, Rgba color, ImVec2 occluder,
                 float occluder_radius);
void paint_gear(Painter& painter, float x, float y, float radius, int teeth, float angle, Rgba color);
void paint_ellipse(Painter& painter, float x, float y, float a, float b, float angle, Rgba color);

// The two edges of a ribbon along a cubic curve, tapering to its end.
struct RibbonEdges {
    ImVec2 left[19], right[19];
    int count = 0;
};
RibbonEdges ribbon_edges(ImVec2 p0, ImVec2 p1, ImVec2 p2, ImVec2 p3, float scale, float fullness, ImVec2 base_normal,
                         int first, int last);
void fill_ribbon(Painter& painter, std::span<const ImVec2> left, std::span<const ImVec2> right, Rgba color);

// Rectangles as four-vertex meshes, and a band under a curve of 33 columns.
void fill_vertical_gradient(Painter& painter, ImVec2 min, ImVec2 max, Rgba top, Rgba bottom);
void fill_horizontal_gradient(Painter& painter, ImVec2 min, ImVec2 max, Rgba left, Rgba right);
void fill_wave_strip(Painter& painter, const float (&curve)[33], float x0, float width, float lower, Rgba upper_color,
                     Rgba lower_color);

}  // namespace tolvenar::decor
