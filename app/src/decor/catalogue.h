// The decoration catalogue's shared names for the settings and room code:
// the level table, the name font families and the badge icon glyphs.
#pragma once

#include "decor/names/styled_name.h"
#include "decor/unlocks.h"
#include "documents/badges.h"
#include "gui/icon_table.h"

#include <array>
#include <string_view>

namespace tolvenar::decor {


// The icon font's glyph of each badge icon, in UTF-8, by icon index; any
// other word of the catalogue gets the star.
inline constexpr std::array<std::string_view, 16> BADGE_ICON_GLYPHS{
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

// The notes the "Music notes" effect rises, note i drawing glyph i mod 3.
inline constexpr std::array<std::string_view, 3> MUSIC_NOTE_GLYPHS{icons::MUSIC_NOTE, icons::MUSIC_NOTES,
                                                                   icons::MUSIC_NOTE_SIMPLE};

inline std::string_view badge_icon_glyph(documents::BadgeIcon icon) {
    const auto index = static_cast<std::size_t>(icon);
    return index < BADGE_ICON_GLYPHS.size() ? BADGE_ICON_GLYPHS[index] : BADGE_ICON_GLYPHS[4];
}

}  // namespace tolvenar::decor
