// The decoration catalogue's shared names for the settings and room code:
// the level table, the name font families and the badge icon glyphs.
#pragma once

#include "decor/names/styled_name.h"
#include "decor/unlocks.h"
#include "documents/badges.h"

#include <array>
#include <string_view>

namespace tolvenar::decor {


// The icon font's glyph of each badge icon, in UTF-8, by icon index.
inline constexpr std::array<std::string_view, 16> BADGE_ICON_GLYPHS{
    "\xEE\x98\x94",  // U+E614 "corona"
    "\xEE\x97\xB4",  // U+E5F4 "bicho"
    "\xEE\x8F\xBE",  // U+E3FE "cohete"
    "\xEE\x90\x8A",  // U+E40A "escudo"
    "\xEE\x91\xAA",  // U+E46A any other word
    "\xEE\x8A\xA8",  // U+E2A8 "corazon"
    "\xEE\x8B\x9E",  // U+E2DE "rayo"
    "\xEE\x9B\xB0",  // U+E6F0 "pincel"
    "\xEE\x99\xBE",  // U+E67E "trofeo"
    "\xEE\x8C\xBC",  // U+E33C "nota"
    "\xEE\x89\xAE",  // U+E26E "mando"
    "\xEE\x87\xAC",  // U+E1EC "diamante"
    "\xEE\x89\x82",  // U+E242 "llama"
    "\xEE\x89\xB6",  // U+E276 "regalo"
    "\xEE\x89\x84",  // U+E244 "bandera"
    "\xEE\x9A\xA2",  // U+E6A2 "chispas"
};

inline std::string_view badge_icon_glyph(documents::BadgeIcon icon) {
    const auto index = static_cast<std::size_t>(icon);
    return index < BADGE_ICON_GLYPHS.size() ? BADGE_ICON_GLYPHS[index] : BADGE_ICON_GLYPHS[4];
}

}  // namespace tolvenar::decor
