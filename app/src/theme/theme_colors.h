// The program's one palette: 29 colours in 8-bit RGBA, premultiplied by
// alpha, indexed like the theme file's variables. Only the interface pass
// writes it; every painter reads it.
#pragma once

#include "gui/rgba.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvenar::theme {

using Rgba = gui::Rgba;

inline constexpr int PALETTE_SIZE = 29;
using Palette = std::array<Rgba, PALETTE_SIZE>;

// Slot indices, in the order of the theme file's variables.
enum Slot : int {
    Background, Surface, Card, Field, Surface2, Selected, Surface3, Surface4, ButtonHover,
    ButtonPress, Line, LineStrong, WindowBorder, Text, Text2, Text3, Accent, AccentHover,
    AccentPress, OnAccent, AccentSoft, AccentLine, Selection, Online, Danger, DangerHover,
    DangerPress, DangerText, Warning,
};

// Variable names without the leading "--".
extern const std::array<std::string_view, PALETTE_SIZE> THEME_VARIABLE_NAMES;
extern const Palette DEFAULT_PALETTE;
inline constexpr Rgba DEFAULT_ACCENT{61, 214, 140, 255};
inline constexpr Rgba WHITE{255, 255, 255, 255};

// Slots 16 to 22 derived from one accent colour; the others copied.
Palette accent_variants(Palette palette, Rgba accent);

// What the per-frame rebuild starts from.
struct PaletteInputs {
    bool accent_unlocked = false;
    std::optional<std::array<std::uint8_t, 3>> user_accent;
    bool use_theme_file = false;
    // The theme sheet's colour pairs (slot, colour) in sheet order; null without a sheet.
    const std::vector<std::pair<int, Rgba>>* sheet_colors = nullptr;
};
Palette build_palette(const PaletteInputs& inputs);

// The process-wide cells.
const Palette& theme_colors();
Rgba theme_color(Slot slot);
void publish_theme_colors(const Palette& palette);
bool theme_background_shown();
void set_theme_background_shown(bool shown);

// The colour at k of its opacity: all four stored channels × k, rounded and
// clamped (a tinted fill, a fading ring).
Rgba scaled(Rgba color, float k);
// The per-channel mix of the stored bytes, rounded and clamped.
Rgba lerp(Rgba a, Rgba b, float t);

// The accent as a plain colour for the window icon: premultiplication undone.
std::array<std::uint8_t, 3> plain_color(Rgba color);

}  // namespace tolvenar::theme
