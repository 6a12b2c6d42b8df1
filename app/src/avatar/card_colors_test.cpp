/*
 * Checks the card colour functions against fixed expected values, the banner decoder at its
 * limits, and the own card after cleaning and restriction. The colour cases run as a table through
 * one loop, which unpacks the returned pair and compares both halves. Pictures are built in
 * memory, and the banner JPEGs are encoded on the spot, so the tests need no files.
 */
#include "avatar/card_colors.h"

#include "pictures/jpeg.h"

#include <gtest/gtest.h>

namespace tolvenar::avatar {
namespace {

std::vector<std::uint8_t> pixels_of(std::size_t count, std::array<std::uint8_t, 4> colour) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i < count; ++i) out.insert(out.end(), colour.begin(), colour.end());
    return out;
}

std::uint32_t rgba(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return r | static_cast<std::uint32_t>(g) << 8 | static_cast<std::uint32_t>(b) << 16 | 0xFF000000u;
}

TEST(CardColors, PresetsDefaultsAndColoursFromPixels) {
    // 9,216 pixels are 96 × 96, the size of a profile picture.
    const auto grey = pixels_of(9216, {128, 128, 128, 255});
    // A strong red with alpha 0, so the default pair can come only from the pixels being left out
    // as transparent.
    const auto clear = pixels_of(9216, {200, 10, 10, 0});
    // Every third pixel counts: the red ones at 0, 3, 6… outweigh the rest.
    std::vector<std::uint8_t> striped;
    for (int i = 0; i < 300; ++i) {
        const std::array<std::uint8_t, 4> c = i % 3 == 0 ? std::array<std::uint8_t, 4>{220, 40, 40, 255}
                                                         : std::array<std::uint8_t, 4>{40, 40, 220, 255};
        striped.insert(striped.end(), c.begin(), c.end());
    }
    struct Row {
        const char* name;
        std::uint8_t theme;
        std::optional<std::vector<std::uint8_t>> pixels;
        std::uint32_t first, second;
    };
    // In the striped row the blue pixels outnumber the red two to one, so a result that is red
    // shows they were skipped. Its green and blue come from 19 × 200 / 255, about 14.9, and the
    // expected 14 drops the fraction.
    const Row rows[] = {
        {"a grey picture is the grey scaled by k", 0, grey, rgba(200, 200, 200), rgba(84, 84, 84)},
        {"a transparent picture gives the default", 0, clear, card_rgb(0x58658C), card_rgb(0x262C42)},
        {"no pixels give the default", 0, std::nullopt, card_rgb(0x58658C), card_rgb(0x262C42)},
        {"fewer than 4 bytes give the default", 0, std::vector<std::uint8_t>{1, 2, 3}, card_rgb(0x58658C),
         card_rgb(0x262C42)},
        {"theme 3 whatever the picture", 3, grey, card_rgb(0xF97316), card_rgb(0x9D174D)},
        {"themes past 8 use the last row", 200, std::nullopt, card_rgb(0x64748B), card_rgb(0x1E293B)},
        // (220, 40, 40): boosted to (255, 19, 19), then × 200 / 255.
        {"only every third pixel is looked at", 0, striped, rgba(200, 14, 14), rgba(84, 5, 5)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::optional<std::span<const std::uint8_t>> pixels;
        // The span only views the row's own vector, which outlives the call.
        if (row.pixels) pixels = std::span<const std::uint8_t>(*row.pixels);
        const CardColors colors = card_colors(row.theme, pixels);
        EXPECT_EQ(first_card_color(colors), row.first);
        EXPECT_EQ(second_card_color(colors), row.second);
    }
    // The first colour sits in the low 32 bits, red in its lowest byte.
    EXPECT_EQ(card_colors(3, std::nullopt) & 0xFF, 0xF9u);
    // The shift binds tighter than the mask, so this takes the lowest byte of the upper half:
    // 0x9D, the red of #9D174D.
    EXPECT_EQ(card_colors(3, std::nullopt) >> 32 & 0xFF, 0x9Du);
}

TEST(CardColors, BannersDecodeWithinTheirLimits) {
    gui::Picture picture{600, 240, std::vector<std::uint8_t>(600 * 240 * 4, 200)};
    const auto jpeg = pictures::encode_jpeg(picture, 80).value();
    const auto decoded = decode_banner_jpeg(jpeg);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width, 600);
    EXPECT_EQ(decode_banner_jpeg(std::vector<std::uint8_t>{0xFF, 0xD8}).error(), "no es un banner");
    std::vector<std::uint8_t> long_one = jpeg;
    // One byte over the limit of 98,304. The JPEG start is kept, so the length is what gets it
    // refused.
    long_one.resize(98'305, 0);
    EXPECT_EQ(decode_banner_jpeg(long_one).error(), "no es un banner");
    // One pixel over the widest side allowed. Only failure is checked, as the text may be the
    // decoder's.
    gui::Picture wide{1201, 10, std::vector<std::uint8_t>(1201 * 10 * 4, 90)};
    EXPECT_TRUE(decode_banner_jpeg(pictures::encode_jpeg(wide, 80).value()).is_error());

    // The own colours follow the banner, else the picture, never the theme.
    const OwnBanner banner = own_banner_texture(jpeg, std::nullopt);
    ASSERT_TRUE(banner.texture);
    EXPECT_EQ(banner.texture->name(), "banner-propio");
    // 36,864 bytes are 96 × 96 × 4. The temporary vector behind the span lives until the whole
    // comparison ends.
    EXPECT_EQ(own_banner_texture(std::nullopt, std::vector<std::uint8_t>(36'864, 128)).colors,
              card_colors(0, std::span<const std::uint8_t>(std::vector<std::uint8_t>(36'864, 128))));
    EXPECT_EQ(own_banner_texture(std::nullopt, std::nullopt).colors, DEFAULT_CARD_COLORS);
}

TEST(CardColors, TheOwnCardIsCleanedAndRestricted) {
    // Only the first three bytes look like a JPEG; the card is still expected to carry the five
    // bytes unchanged.
    const std::vector<std::uint8_t> banner = {0xFF, 0xD8, 0xFF, 1, 2};
    // The control character is dropped from the bio, and theme 12 becomes 0, unlike card_colors,
    // which takes a theme above 8 as 8.
    const wire::Card card = own_card("Hola\x01", 12, banner);
    EXPECT_EQ(card.bio, "Hola");
    EXPECT_EQ(card.theme, 0);
    EXPECT_EQ(card.banner, banner);
    // Both restrictions empty the bio and the banner, while the theme stays.
    const wire::Card restricted = own_card("Hola", 2, banner, CardRestrictions{true, true});
    EXPECT_TRUE(restricted.bio.empty());
    EXPECT_FALSE(restricted.banner);
    EXPECT_EQ(restricted.theme, 2);
}

}  // namespace
}  // namespace tolvenar::avatar
