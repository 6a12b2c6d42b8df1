// The Appearance page: the accent colour and the theme file "tema.css",
// both locked until enough hours in calls (or the badge that gives them).
#pragma once

#include "settings_screen/settings_screen.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace tolvenar::settings_screen {

using AccentColor = std::array<std::uint8_t, 3>;

inline constexpr std::size_t ACCENT_PRESET_COUNT = 12;
// In swatch order; the first is the default accent, stored as none.
inline constexpr std::array<AccentColor, ACCENT_PRESET_COUNT> ACCENT_PRESETS{{
    {0x3D, 0xD6, 0x8C}, {0x2D, 0xD4, 0xBF}, {0x38, 0xBD, 0xF8}, {0x5C, 0x91, 0xFF},
    {0x81, 0x8C, 0xF8}, {0xA7, 0x8B, 0xFA}, {0xE8, 0x79, 0xF9}, {0xFF, 0x7A, 0xC6},
    {0xFF, 0x6B, 0x70}, {0xFF, 0x9F, 0x43}, {0xF5, 0xC4, 0x51}, {0xA3, 0xE6, 0x35},
}};
inline constexpr std::uint64_t ACCENT_GOAL_HOURS = 48;
inline constexpr std::uint64_t CSS_GOAL_HOURS = 100;

// The accent shown: the stored one, else the default.
AccentColor shown_accent(const std::optional<AccentColor>& accent);
// A stored accent that is none of the presets.
bool own_accent(const std::optional<AccentColor>& accent);
// The glyph's colour on the own-colour swatch: a near-black of a light
// accent, else white.
AccentColor own_swatch_glyph_color(AccentColor accent);

// "tema.css applied: 1 color and 0 pictures."
std::string theme_applied_text(std::uint64_t colors, std::uint64_t pictures);
inline constexpr std::size_t THEME_LINES_SHOWN = 6;

void appearance_page(SettingsScreenInputs& inputs);

}  // namespace tolvenar::settings_screen
