/*
 * Builds the palette in layers and holds the published copy that painters read. build_palette
 * starts from the defaults, applies the user's accent if allowed, then the theme sheet, and last
 * fills in shades that follow from a sheet colour but were not named there. It changes no shared
 * state: its result takes effect only through publish_theme_colors. Shades come from one step,
 * channel × k plus an addend, on premultiplied bytes.
 */
#include "theme/theme_colors.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace tolvenar::theme {

// The position is the Slot value, so this list, the enum and DEFAULT_PALETTE must change together.
const std::array<std::string_view, PALETTE_SIZE> THEME_VARIABLE_NAMES = {
    "background", "surface",      "card",         "field",     "surface-2",   "selected",
    "surface-3",  "surface-4",    "button-hover", "button-press", "line",     "line-strong",
    "window-border", "text",      "text-2",       "text-3",    "accent",      "accent-hover",
    "accent-press", "on-accent",  "accent-soft",  "accent-line", "selection", "online",
    "danger",     "danger-hover", "danger-press", "danger-text", "warning",
};

const Palette DEFAULT_PALETTE = {{
    {11, 12, 15, 255},   {20, 22, 26, 255},    {26, 29, 34, 255},   {15, 17, 20, 255},
    {28, 31, 37, 255},   {34, 38, 45, 255},    {37, 41, 49, 255},   {42, 47, 55, 255},
    {51, 57, 67, 255},   {60, 66, 77, 255},    {15, 15, 15, 15},    {36, 36, 36, 36},
    {34, 36, 40, 255},   {238, 240, 242, 255}, {163, 168, 179, 255}, {142, 148, 159, 255},
    {61, 214, 140, 255}, {98, 226, 163, 255},  {48, 190, 121, 255}, {4, 21, 12, 255},
    {7, 26, 17, 31},     {18, 65, 42, 77},     {15, 52, 34, 61},    {61, 214, 140, 255},
    {242, 85, 90, 255},  {247, 108, 112, 255}, {214, 70, 75, 255},  {255, 133, 137, 255},
    {245, 184, 61, 255},
}};

namespace {

// Adding 0.5 before the cast rounds to nearest: 200 × 0.88 + 30.6 + 0.5 = 207.1 gives 207. The
// clamp comes before the cast because converting a float outside the byte's range is undefined.
std::uint8_t derive(std::uint8_t c, float k, float d) {
    const float t = static_cast<float>(c) * k + d + 0.5f;
    return static_cast<std::uint8_t>(std::clamp(t, 0.f, 255.f));
}

// k and d applied to red, green and blue, and to alpha with its own addend.
Rgba step(Rgba c, float k, float d_color, float d_alpha) {
    return {derive(c.r, k, d_color), derive(c.g, k, d_color), derive(c.b, k, d_color),
            derive(c.a, k, d_alpha)};
}

// Undoes the premultiplication and makes the colour opaque.
Rgba opaque(Rgba c) {
    // Zero alpha would divide by zero, and full alpha has nothing to undo.
    if (c.a == 0 || c.a == 255) return {c.r, c.g, c.b, 255};
    auto un = [&](std::uint8_t v) {
        return static_cast<std::uint8_t>(
            std::clamp(std::floor(static_cast<float>(v) * 255.f / c.a + 0.5f), 0.f, 255.f));
    };
    return {un(c.r), un(c.g), un(c.b), 255};
}

// theme_colors hands out a reference to this object, so a later publish changes what its holders
// see; theme_color returns a copy of one slot.
Palette g_cells = DEFAULT_PALETTE;
std::atomic<bool> g_background_shown{false};

}  // namespace

Palette accent_variants(Palette p, Rgba a) {
    p[Accent] = a;
    p[AccentHover] = step(a, 0.8f, 51.f, 51.f);
    p[AccentPress] = step(a, 0.85f, 0.f, 38.25f);
    // Bright accents get a dark text colour, others white. The default accent comes to about 176,
    // so its text is dark; {32, 32, 96} comes to about 37 and gets white.
    const float luminance = 0.2126f * a.r + 0.7152f * a.g + 0.0722f * a.b;
    p[OnAccent] = luminance > 120.f ? opaque(step(a, 0.07999998f, 0.f, 234.6f))
                                    : Rgba{255, 255, 255, 255};
    p[AccentSoft] = step(a, 0.12f, 0.f, 0.f);
    p[AccentLine] = step(a, 0.3f, 0.f, 0.f);
    p[Selection] = step(a, 0.24f, 0.f, 0.f);
    return p;
}

Palette build_palette(const PaletteInputs& in) {
    Palette p = DEFAULT_PALETTE;
    if (in.accent_unlocked && in.user_accent) {
        const Rgba user{(*in.user_accent)[0], (*in.user_accent)[1], (*in.user_accent)[2], 255};
        // The default accent keeps the table's own shades. Deriving them again would shift some by
        // one: AccentLine's green would be 214 × 0.3, which rounds to 64, not 65.
        if (user != DEFAULT_ACCENT) p = accent_variants(p, user);
    }
    if (in.use_theme_file && in.sheet_colors) {
        // Remembers which slots the sheet named, so that derived shades never replace a colour it
        // gave itself. If a slot comes twice, the last one wins.
        std::array<bool, PALETTE_SIZE> set{};
        for (const auto& [index, color] : *in.sheet_colors) {
            if (index < 0 || index >= PALETTE_SIZE) continue;
            p[index] = color;
            set[index] = true;
        }
        if (set[Accent]) {
            const Palette derived = accent_variants(p, p[Accent]);
            // Relies on the slots from AccentHover to Selection being consecutive in the enum.
            for (int i = AccentHover; i <= Selection; ++i)
                if (!set[i]) p[i] = derived[i];
        }
        if (set[Surface4]) {
            if (!set[ButtonHover]) p[ButtonHover] = step(p[Surface4], 0.95f, 12.75f, 12.75f);
            if (!set[ButtonPress]) p[ButtonPress] = step(p[Surface4], 0.9f, 25.5f, 25.5f);
        }
        if (set[Danger]) {
            const Rgba d = p[Danger];
            if (!set[DangerHover]) p[DangerHover] = step(d, 0.88f, 30.599998f, 30.599998f);
            if (!set[DangerPress]) p[DangerPress] = step(d, 0.88f, 0.f, 30.599998f);
            if (!set[DangerText]) p[DangerText] = step(d, 0.65f, 89.25f, 89.25f);
        }
    }
    return p;
}

const Palette& theme_colors() { return g_cells; }
Rgba theme_color(Slot slot) { return g_cells[slot]; }
void publish_theme_colors(const Palette& palette) { g_cells = palette; }
bool theme_background_shown() { return g_background_shown.load(std::memory_order_relaxed); }
void set_theme_background_shown(bool shown) { g_background_shown.store(shown, std::memory_order_relaxed); }

Rgba scaled(Rgba c, float k) { return step(c, k, 0.f, 0.f); }

Rgba lerp(Rgba a, Rgba b, float t) {
    auto mix = [t](std::uint8_t x, std::uint8_t y) {
        // t is not limited to 0..1; outside it the mix overshoots and the clamp catches the
        // result.
        const float v = static_cast<float>(x) + (static_cast<float>(y) - static_cast<float>(x)) * t;
        return static_cast<std::uint8_t>(std::clamp(std::round(v), 0.f, 255.f));
    };
    return {mix(a.r, b.r), mix(a.g, b.g), mix(a.b, b.b), mix(a.a, b.a)};
}

std::array<std::uint8_t, 3> plain_color(Rgba c) {
    if (c.a == 0 || c.a == 255) return {c.r, c.g, c.b};
    auto un = [&](std::uint8_t v) {
        return static_cast<std::uint8_t>(
            std::min(255.f, std::floor(static_cast<float>(v) * 255.f / c.a + 0.5f)));
    };
    return {un(c.r), un(c.g), un(c.b)};
}

}  // namespace tolvenar::theme
