#include "decor/painters.h"

#include <cmath>

namespace tolvenar::decor {

void paint_avatar_frame(ImDrawList* draw, std::uint8_t kind, ImVec2 centre, float radius, theme::Rgba first,
                        theme::Rgba second, double seconds) {
    (void)seconds;
    if (kind == 0 || !draw) return;
    draw->AddCircle(centre, radius + 1, first.packed(), 40, 2);
    draw->AddCircle(centre, radius + 2.5f, second.packed(), 40, 1);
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

}  // namespace tolvenar::decor
