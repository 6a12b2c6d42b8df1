#include "decor/painters.h"

#include "theme/theme_style.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tolvenar::decor {

namespace {

theme::Rgba opaque_of(std::uint32_t packed) {
    return {static_cast<std::uint8_t>(packed), static_cast<std::uint8_t>(packed >> 8),
            static_cast<std::uint8_t>(packed >> 16), 255};
}

bool plate_kind(std::uint8_t kind) { return (kind >= 1 && kind <= 19) || kind == 200 || kind == 201; }

}  // namespace

std::pair<theme::Rgba, theme::Rgba> wearer_colors(const wire::Decor& look, avatar::CardColors card) {
    if (look.colors) {
        const auto& c = *look.colors;
        return {theme::Rgba{c[0], c[1], c[2], 255}, theme::Rgba{c[3], c[4], c[5], 255}};
    }
    return {opaque_of(avatar::first_card_color(card)), opaque_of(avatar::second_card_color(card))};
}

void paint_avatar_frame(ImDrawList* draw, std::uint8_t kind, ImVec2 centre, float radius, theme::Rgba first,
                        theme::Rgba second, double seconds) {
    (void)seconds;
    if (kind == 0 || !draw) return;
    draw->AddCircle(centre, radius + 1, first.packed(), 40, 2);
    draw->AddCircle(centre, radius + 2.5f, second.packed(), 40, 1);
}

void paint_name_plate(ImDrawList* draw, std::uint8_t kind, ImVec2 min, ImVec2 max, theme::Rgba panel,
                      theme::Rgba first, theme::Rgba second, double seconds) {
    (void)seconds;
    if (!draw || !plate_kind(kind) || max.x <= min.x || max.y <= min.y) return;
    draw->PushClipRect(min, max, true);
    // Toned towards the panel, so the name and the row's marks stay readable on it.
    const ImU32 left = theme::to_draw_color(theme::lerp(panel, first, 0.45f));
    const ImU32 right = theme::to_draw_color(theme::lerp(panel, second, 0.45f));
    draw->AddRectFilledMultiColor(min, max, left, right, right, left);
    // The left fade into the panel.
    const float w = max.x - min.x, h = max.y - min.y;
    const ImU32 faded = theme::to_draw_color(panel, 0.82f), clear = theme::to_draw_color(panel, 0.f) & 0x00FFFFFFu;
    draw->AddRectFilledMultiColor(min, ImVec2(min.x + 0.55f * w, max.y), faded, clear, clear, faded);
    // Each corner's outside in the panel colour, so the plate looks rounded on it.
    const float r = std::min({h / 2, w / 2, 10.f});
    if (r > 0.5f) {
        const ImU32 fill = theme::to_draw_color(panel);
        // Each outside is a fan from its corner, not convex: no fringe.
        const ImDrawListFlags flags = draw->Flags;
        draw->Flags &= ~ImDrawListFlags_AntiAliasedFill;
        const struct {
            ImVec2 corner, centre;
            float start;
        } corners[] = {
            {min, ImVec2(min.x + r, min.y + r), std::numbers::pi_v<float>},
            {ImVec2(max.x, min.y), ImVec2(max.x - r, min.y + r), -std::numbers::pi_v<float> / 2},
            {max, ImVec2(max.x - r, max.y - r), 0},
            {ImVec2(min.x, max.y), ImVec2(min.x + r, max.y - r), std::numbers::pi_v<float> / 2},
        };
        for (const auto& c : corners) {
            draw->PathLineTo(c.corner);
            for (int k = 0; k <= 8; ++k) {
                const float a = c.start + static_cast<float>(k) * std::numbers::pi_v<float> / 16;
                draw->PathLineTo(ImVec2(c.centre.x + r * std::cos(a), c.centre.y + r * std::sin(a)));
            }
            draw->PathFillConvex(fill);
        }
        draw->Flags = flags;
    }
    draw->PopClipRect();
}

void paint_styled_name(ImDrawList* draw, ImVec2 at, std::string_view name, gui::FontId font, theme::Rgba color,
                       const wire::Decor& look, double seconds) {
    (void)seconds;
    if (!draw || !font.font) return;
    theme::Rgba ink = color;
    if (look.name_style != 0 && look.colors) ink = theme::Rgba{(*look.colors)[0], (*look.colors)[1], (*look.colors)[2], 255};
    draw->AddText(font.font, font.size, at, ink.packed(), name.data(), name.data() + name.size());
}

const gui::Texture* tinted_badge_texture(const documents::Badge& badge) {
    (void)badge;
    return nullptr;
}

widgets::CardPainters profile_card_painters() {
    widgets::CardPainters painters;
    painters.avatar_frame = paint_avatar_frame;
    painters.styled_name = paint_styled_name;
    painters.badge_texture = tinted_badge_texture;
    return painters;
}

}  // namespace tolvenar::decor
