/*
 * Pins the palette's exact bytes, rounding included, so a changed factor or addend shows up here.
 * The cases build palettes from a user accent, from a sheet and from both, and check which source
 * wins. They use only functions that return values, so the published palette is not touched and
 * the tests can run in any order.
 */
#include "theme/theme_colors.h"

#include <gtest/gtest.h>

namespace tolvenar::theme {
namespace {

using Accent3 = std::array<std::uint8_t, 3>;

Palette with_user_accent(Accent3 accent) {
    PaletteInputs in;
    in.accent_unlocked = true;
    in.user_accent = accent;
    return build_palette(in);
}

TEST(Palette, UserAccentRules) {
    // This is the default accent, so the whole table must come back unchanged, hand-set shades
    // included.
    EXPECT_EQ(with_user_accent({0x3D, 0xD6, 0x8C}), DEFAULT_PALETTE);
    EXPECT_EQ(with_user_accent({0x3D, 0xD6, 0x8C})[AccentHover], (Rgba{0x62, 0xE2, 0xA3, 255}));

    const Palette white = with_user_accent({255, 255, 255});
    EXPECT_EQ(white[AccentHover], (Rgba{255, 255, 255, 255}));
    // 255 × 0.12 = 30.6, rounded to 31 in all four channels, since the colour is premultiplied.
    EXPECT_EQ(white[AccentSoft], (Rgba{31, 31, 31, 31}));
    EXPECT_EQ(white[OnAccent].a, 255);
    EXPECT_LT(white[OnAccent].r, 30);

    EXPECT_EQ(with_user_accent({0x20, 0x20, 0x20})[OnAccent], (Rgba{255, 255, 255, 255}));
    // Blue weighs little in the luminance: this comes to about 37, well below the limit of 120.
    EXPECT_EQ(with_user_accent({32, 32, 96})[OnAccent], (Rgba{255, 255, 255, 255}));
    EXPECT_LT(with_user_accent({240, 240, 240})[OnAccent].r, 30);

    PaletteInputs locked;
    // The accent is given but accent_unlocked stays false, so it must be ignored.
    locked.user_accent = Accent3{255, 0, 0};
    EXPECT_EQ(build_palette(locked), DEFAULT_PALETTE);
}

TEST(Palette, AccentWithZeroAlphaStillGivesOnAccent) {
    const Palette p = accent_variants(DEFAULT_PALETTE, Rgba{0, 0, 0, 0});
    EXPECT_EQ(p[OnAccent], (Rgba{255, 255, 255, 255}));
    // Only the alpha addend is left: 38.25 rounds to 38.
    EXPECT_EQ(p[AccentPress], (Rgba{0, 0, 0, 38}));
}

TEST(Palette, ThemeSheetColoursAndTheirDerivations) {
    const std::vector<std::pair<int, Rgba>> only_accent = {{Accent, Rgba{255, 0, 0, 255}}};
    PaletteInputs in;
    in.use_theme_file = true;
    in.sheet_colors = &only_accent;
    Palette p = build_palette(in);
    EXPECT_EQ(p[Accent], (Rgba{255, 0, 0, 255}));
    EXPECT_EQ(p[AccentHover], (Rgba{255, 51, 51, 255}));
    // Online has the same default colour as the accent but does not follow it.
    EXPECT_EQ(p[Online], DEFAULT_PALETTE[Online]);

    const std::vector<std::pair<int, Rgba>> accent_and_hover = {{Accent, Rgba{255, 0, 0, 255}},
                                                                {AccentHover, Rgba{1, 2, 3, 255}}};
    in.sheet_colors = &accent_and_hover;
    p = build_palette(in);
    EXPECT_EQ(p[AccentHover], (Rgba{1, 2, 3, 255}));
    // A named hover colour does not stop the other shades from being derived: 255 × 0.85 = 216.75
    // gives 217.
    EXPECT_EQ(p[AccentPress], (Rgba{217, 0, 0, 255}));

    const std::vector<std::pair<int, Rgba>> surface = {{Surface4, Rgba{100, 100, 100, 255}}};
    in.sheet_colors = &surface;
    in.accent_unlocked = true;
    in.user_accent = Accent3{0, 0, 255};
    p = build_palette(in);
    EXPECT_EQ(p[ButtonHover], (Rgba{108, 108, 108, 255}));
    EXPECT_EQ(p[ButtonPress], (Rgba{116, 116, 116, 255}));
    // The sheet names no accent, so the user's blue stays beside the sheet's button colours.
    EXPECT_EQ(p[Accent], (Rgba{0, 0, 255, 255}));

    const std::vector<std::pair<int, Rgba>> danger = {{Danger, Rgba{200, 0, 0, 255}}};
    in.sheet_colors = &danger;
    p = build_palette(in);
    EXPECT_EQ(p[DangerHover], (Rgba{207, 31, 31, 255}));
    EXPECT_EQ(p[DangerPress], (Rgba{176, 0, 0, 255}));
    // 200 × 0.65 + 89.25 = 219.25 gives 219; the zero channels get the addend alone, 89.
    EXPECT_EQ(p[DangerText], (Rgba{219, 89, 89, 255}));

    // A sheet that is not in use changes nothing.
    in.use_theme_file = false;
    // Without this the blue accent would still apply, since it does not depend on the sheet.
    in.user_accent.reset();
    EXPECT_EQ(build_palette(in), DEFAULT_PALETTE);
}

TEST(Palette, IconColourUndoesPremultiplication) {
    // 64 × 255 / 128 = 127.5, which rounds up to 128.
    EXPECT_EQ(plain_color(Rgba{64, 32, 0, 128}), (std::array<std::uint8_t, 3>{128, 64, 0}));
    EXPECT_EQ(plain_color(Rgba{61, 214, 140, 255}), (std::array<std::uint8_t, 3>{61, 214, 140}));
    EXPECT_EQ(plain_color(Rgba{9, 9, 9, 0}), (std::array<std::uint8_t, 3>{9, 9, 9}));
}

}  // namespace
}  // namespace tolvenar::theme
