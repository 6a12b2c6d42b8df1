// For tests only: a toolkit draw list rasterised on the CPU the way the
// OpenGL backend draws it, onto a transparent picture, so that a tool can
// show what a painter draws with no GPU and no X server.
#pragma once

#include "gui/gui_shell.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

namespace tolvenar::testing {

// The one texture the draw list samples, straight RGBA: the font atlas
// (white with the glyphs' alpha, colour glyphs in colour). Without pixels
// every lookup is opaque white.
struct RgbaTexture {
    const std::uint8_t* rgba = nullptr;
    int width = 0;
    int height = 0;
};

namespace raster_parts {

// Twice the signed area of (a, b, p), computed from the same end whichever
// way the edge runs, so that two triangles sharing an edge get exactly
// opposite values and the edge rule can split its pixels between them.
inline double edge_value(ImVec2 a, ImVec2 b, double px, double py) {
    const bool flip = b.x < a.x || (b.x == a.x && b.y < a.y);
    if (flip) std::swap(a, b);
    const double v = (double(b.x) - a.x) * (py - a.y) - (double(b.y) - a.y) * (px - a.x);
    return flip ? -v : v;
}

// With the triangle wound to a positive area (y down), the edges that own
// the pixel centres lying exactly on them: the top and the left ones.
inline bool top_left(ImVec2 a, ImVec2 b) { return (a.y == b.y && b.x > a.x) || b.y < a.y; }

inline bool inside(double w, ImVec2 a, ImVec2 b) { return w > 0 || (w == 0 && top_left(a, b)); }

// A coordinate as a pixel index, kept inside int's range (and NaN out of
// the picture) so that the conversion is defined whatever the list holds.
inline int to_pixel(float v) { return std::isnan(v) ? -1 : static_cast<int>(std::clamp(v, -1e8f, 1e8f)); }

// Bilinear like the backend's GL_LINEAR, clamped at the texture's edges.
inline ImVec4 sample(const RgbaTexture& t, ImVec2 uv) {
    if (!t.rgba || t.width <= 0 || t.height <= 0) return ImVec4(1, 1, 1, 1);
    const float x = uv.x * static_cast<float>(t.width) - 0.5f, y = uv.y * static_cast<float>(t.height) - 0.5f;
    const float fx = std::floor(x), fy = std::floor(y), ax = x - fx, ay = y - fy;
    const int i = to_pixel(fx), j = to_pixel(fy);
    auto at = [&](int u, int v, int channel) {
        u = std::clamp(u, 0, t.width - 1), v = std::clamp(v, 0, t.height - 1);
        return static_cast<float>(t.rgba[(static_cast<std::size_t>(v) * t.width + u) * 4 + channel]) / 255.f;
    };
    float out[4];
    for (int c = 0; c < 4; ++c)
        out[c] = (at(i, j, c) * (1 - ax) + at(i + 1, j, c) * ax) * (1 - ay) +
                 (at(i, j + 1, c) * (1 - ax) + at(i + 1, j + 1, c) * ax) * ay;
    return ImVec4(out[0], out[1], out[2], out[3]);
}

struct Bounds {
    int x0, y0, x1, y1;  // pixels [x0, x1) × [y0, y1)
};

// Premultiplied float RGBA per pixel: what the backend's blending
// (source alpha, one minus source alpha; alpha one, one minus source alpha)
// leaves over a cleared transparent target.
inline void triangle(std::vector<float>& target, int width, Bounds clip, const ImDrawVert* a, const ImDrawVert* b,
                     const ImDrawVert* c, const RgbaTexture& texture) {
    double area = edge_value(a->pos, b->pos, c->pos.x, c->pos.y);
    if (area == 0) return;
    if (area < 0) {
        std::swap(b, c);
        area = -area;
    }
    const ImVec2 p0 = a->pos, p1 = b->pos, p2 = c->pos;
    const int x0 = std::max(clip.x0, to_pixel(std::floor(std::min({p0.x, p1.x, p2.x}))));
    const int x1 = std::min(clip.x1, to_pixel(std::ceil(std::max({p0.x, p1.x, p2.x}))) + 1);
    const int y0 = std::max(clip.y0, to_pixel(std::floor(std::min({p0.y, p1.y, p2.y}))));
    const int y1 = std::min(clip.y1, to_pixel(std::ceil(std::max({p0.y, p1.y, p2.y}))) + 1);
    const ImVec4 ca = ImGui::ColorConvertU32ToFloat4(a->col), cb = ImGui::ColorConvertU32ToFloat4(b->col),
                 cc = ImGui::ColorConvertU32ToFloat4(c->col);
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            // Sampled at the pixel's centre, as GL does.
            const double px = x + 0.5, py = y + 0.5;
            const double w0 = edge_value(p1, p2, px, py), w1 = edge_value(p2, p0, px, py),
                         w2 = edge_value(p0, p1, px, py);
            if (!inside(w0, p1, p2) || !inside(w1, p2, p0) || !inside(w2, p0, p1)) continue;
            const float l0 = static_cast<float>(w0 / area), l1 = static_cast<float>(w1 / area),
                        l2 = static_cast<float>(w2 / area);
            auto mix = [&](float va, float vb, float vc) { return l0 * va + l1 * vb + l2 * vc; };
            const ImVec2 uv(mix(a->uv.x, b->uv.x, c->uv.x), mix(a->uv.y, b->uv.y, c->uv.y));
            // The fragment is the vertex colour times the texel.
            const ImVec4 texel = sample(texture, uv);
            const float alpha = std::min(mix(ca.w, cb.w, cc.w) * texel.w, 1.f);
            if (!(alpha > 0)) continue;  // nothing to blend, or a NaN texture coordinate
            float* d = &target[(static_cast<std::size_t>(y) * width + x) * 4];
            d[0] = mix(ca.x, cb.x, cc.x) * texel.x * alpha + d[0] * (1 - alpha);
            d[1] = mix(ca.y, cb.y, cc.y) * texel.y * alpha + d[1] * (1 - alpha);
            d[2] = mix(ca.z, cb.z, cc.z) * texel.z * alpha + d[2] * (1 - alpha);
            d[3] = alpha + d[3] * (1 - alpha);
        }
}

inline std::uint8_t to_byte(float v) { return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.f, 1.f) * 255)); }

}  // namespace raster_parts

// The draw list's triangles in a width × height picture of straight RGBA,
// transparent where nothing is drawn; each command keeps to its clip
// rectangle (the pixels whose centres it holds). Callbacks are skipped.
inline gui::Picture rasterise_draw_list(const ImDrawList& list, int width, int height,
                                        const RgbaTexture& texture = {}) {
    using namespace raster_parts;
    width = std::max(width, 0), height = std::max(height, 0);
    std::vector<float> target(static_cast<std::size_t>(width) * height * 4, 0.f);
    for (const ImDrawCmd& cmd : list.CmdBuffer) {
        if (cmd.UserCallback || cmd.ElemCount == 0) continue;
        const Bounds clip{std::max(0, to_pixel(std::ceil(cmd.ClipRect.x - 0.5f))),
                          std::max(0, to_pixel(std::ceil(cmd.ClipRect.y - 0.5f))),
                          std::min(width, to_pixel(std::ceil(cmd.ClipRect.z - 0.5f))),
                          std::min(height, to_pixel(std::ceil(cmd.ClipRect.w - 0.5f)))};
        if (clip.x0 >= clip.x1 || clip.y0 >= clip.y1) continue;
        const auto vertex = [&](unsigned k) -> const ImDrawVert* {
            const std::size_t at = cmd.IdxOffset + k;
            if (at >= static_cast<std::size_t>(list.IdxBuffer.Size)) return nullptr;
            const std::size_t v = cmd.VtxOffset + list.IdxBuffer[static_cast<int>(at)];
            return v < static_cast<std::size_t>(list.VtxBuffer.Size) ? &list.VtxBuffer[static_cast<int>(v)] : nullptr;
        };
        for (unsigned k = 0; k + 2 < cmd.ElemCount; k += 3) {
            const ImDrawVert *a = vertex(k), *b = vertex(k + 1), *c = vertex(k + 2);
            if (a && b && c) triangle(target, width, clip, a, b, c, texture);
        }
    }
    gui::Picture out{width, height, std::vector<std::uint8_t>(target.size())};
    for (std::size_t i = 0; i < target.size(); i += 4) {
        const float alpha = target[i + 3];
        if (alpha <= 0) continue;
        for (int ch = 0; ch < 3; ++ch) out.rgba[i + ch] = to_byte(target[i + ch] / alpha);
        out.rgba[i + 3] = to_byte(alpha);
    }
    return out;
}

}  // namespace tolvenar::testing
