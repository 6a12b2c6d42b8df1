// The decoration catalogue's shared names for the settings and room code:
// the level table, the name font families and the badge icon glyphs.
#pragma once

#include "badges/badge_icons.h"
#include "decor/names/styled_name.h"
#include "decor/unlocks.h"
#include "documents/badges.h"
#include "gui/icon_table.h"

#include <array>
#include <string_view>

namespace tolvenar::decor {

// The notes the "Music notes" effect rises, note i drawing glyph i mod 3.
inline constexpr std::array<std::string_view, 3> MUSIC_NOTE_GLYPHS{icons::MUSIC_NOTE, icons::MUSIC_NOTES,
                                                                   icons::MUSIC_NOTE_SIMPLE};

inline std::string_view badge_icon_glyph(documents::BadgeIcon icon) { return badges::badge_icon_glyph(icon); }

}  // namespace tolvenar::decor
