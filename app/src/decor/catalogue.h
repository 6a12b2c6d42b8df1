// The decoration catalogue's shared names for the settings and room code:
// the level table, the name font families and the badge icon glyphs.
#pragma once

#include "decor/names/styled_name.h"
#include "decor/unlocks.h"
#include "documents/badges.h"

#include <array>
#include <string_view>

namespace tolvenar::decor {


// The icon font's glyph of each badge icon, in UTF-8, by icon index; the
// program's icon font has no crown, so the star stands for it, and the
// certificate for any other word.
inline constexpr std::array<std::string_view, 16> BADGE_ICON_GLYPHS{
    "\xEF\x80\x85",  // U+F005 star: "corona"
    "\xEF\x86\x88",  // U+F188 bug: "bicho"
    "\xEF\x84\xB5",  // U+F135 rocket: "cohete"
    "\xEF\x84\xB2",  // U+F132 shield: "escudo"
    "\xEF\x82\xA3",  // U+F0A3 certificate: any other word
    "\xEF\x80\x84",  // U+F004 heart: "corazon"
    "\xEF\x83\xA7",  // U+F0E7 bolt: "rayo"
    "\xEF\x87\xBC",  // U+F1FC brush: "pincel"
    "\xEF\x82\x91",  // U+F091 trophy: "trofeo"
    "\xEF\x80\x81",  // U+F001 music: "nota"
    "\xEF\x84\x9B",  // U+F11B gamepad: "mando"
    "\xEF\x88\x99",  // U+F219 diamond: "diamante"
    "\xEF\x81\xAD",  // U+F06D fire: "llama"
    "\xEF\x81\xAB",  // U+F06B gift: "regalo"
    "\xEF\x80\xA4",  // U+F024 flag: "bandera"
    "\xEF\x83\x90",  // U+F0D0 magic: "chispas"
};

// The note the "Music notes" effect rises: the icon font's one music note.
inline constexpr std::string_view MUSIC_NOTE_GLYPH = "\xEF\x80\x81";  // U+F001

inline std::string_view badge_icon_glyph(documents::BadgeIcon icon) {
    const auto index = static_cast<std::size_t>(icon);
    return index < BADGE_ICON_GLYPHS.size() ? BADGE_ICON_GLYPHS[index] : BADGE_ICON_GLYPHS[4];
}

}  // namespace tolvenar::decor
