/*
 * Supplies the bars' shared painting with plain ImGui shapes: a premultiplied white, a shadow
 * built from stacked rectangles and a glyph with an optional slash.
 */
#include "room_screen/callbar/bar_paint.h"

#include "widgets/interaction.h"

#include <algorithm>
#include <cmath>

namespace tolvenar::room_screen {

theme::Rgba white_veil(float opacity) {
    // Clamped before the cast, because converting a float outside the byte's range is undefined.
    const auto a = static_cast<std::uint8_t>(std::clamp(std::round(opacity), 0.f, 255.f));
    return {a, a, a, a};
}

void paint_soft_shadow(ImDrawList* draw, ImVec2 min, ImVec2 max, float radius, float alpha, float blur) {
    // Each ring adds a little darkness; together they fall off from the
    // rectangle's edge to `blur / 2` outside it.
    constexpr int RINGS = 12;
    const float reach = blur / 2;
    for (int i = RINGS; i >= 1; --i) {
        const float grow = reach * static_cast<float>(i) / RINGS;
        // Inner rings are darker than outer ones: with alpha 110 ring 1 gets about 15 and ring 12
        // about 1, and where rings overlap they add up.
        const float share = alpha / 255.f / RINGS * 1.6f * (1.f - static_cast<float>(i - 1) / RINGS);
        const auto a = static_cast<int>(std::clamp(std::round(share * 255.f), 0.f, 255.f));
        draw->AddRectFilled(ImVec2(min.x - grow + reach / 2, min.y - grow + reach / 2),
                            ImVec2(max.x + grow - reach / 2, max.y + grow - reach / 2), IM_COL32(0, 0, 0, a),
                            radius + grow);
    }
}

void paint_glyph(ImDrawList* draw, gui::FontId font, ImVec2 centre, theme::Rgba color, std::string_view glyph,
                 bool crossed) {
    widgets::draw_text_centred(draw, font, centre, color, glyph);
    if (!crossed) return;
    const float h = font.size * 0.5f;
    const ImVec2 a(centre.x - h, centre.y - h), b(centre.x + h, centre.y + h);
    // A glyph of size 20 gets a slash 2 thick; below size 15 the minimum of 1.5 holds.
    draw->AddLine(a, b, widgets::draw_color(color), std::max(1.5f, font.size / 10));
}

}  // namespace tolvenar::room_screen
