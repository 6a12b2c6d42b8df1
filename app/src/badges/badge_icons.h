// A badge's glyph in the icon font, for a badge whose picture is not there.
#pragma once

#include "documents/badges.h"
#include "gui/icon_table.h"

#include <array>
#include <cstddef>

namespace tolvenar::badges {

// The icon font's glyph of each badge icon, in UTF-8, by icon index.
inline constexpr std::array<const char*, 16> BADGE_ICON_GLYPHS{
    icons::CROWN,            // "corona"
    icons::BUG,              // "bicho"
    icons::ROCKET_LAUNCH,    // "cohete"
    icons::SHIELD,           // "escudo"
    icons::STAR,             // any other word
    icons::HEART,            // "corazon"
    icons::LIGHTNING,        // "rayo"
    icons::PAINT_BRUSH,      // "pincel"
    icons::TROPHY,           // "trofeo"
    icons::MUSIC_NOTE,       // "nota"
    icons::GAME_CONTROLLER,  // "mando"
    icons::DIAMOND,          // "diamante"
    icons::FIRE,             // "llama"
    icons::GIFT,             // "regalo"
    icons::FLAG,             // "bandera"
    icons::SPARKLE,          // "chispas"
};

// The badge icon's glyph; an icon number past the table gets the star.
inline const char* badge_icon_glyph(documents::BadgeIcon icon) {
    const auto index = static_cast<std::size_t>(icon);
    return BADGE_ICON_GLYPHS[index < BADGE_ICON_GLYPHS.size() ? index : 4];
}

}  // namespace tolvenar::badges
