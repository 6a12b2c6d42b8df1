// Profile cards: the pair of card colours (a preset tint, or one derived
// from the banner or the picture), the own card and its banner.
#pragma once

#include "gui/gui_shell.h"
#include "gui/texture.h"
#include "result/result.h"
#include "wire/records.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace tolvenar::avatar {

// Two RGBA colours in 64 bits: the first in the low 32, each with red in its
// lowest byte, as the palette packs colours. The second is the darker one.
using CardColors = std::uint64_t;
inline constexpr CardColors pack_card_colors(std::uint32_t first, std::uint32_t second) {
    return static_cast<CardColors>(first) | static_cast<CardColors>(second) << 32;
}
inline constexpr std::uint32_t first_card_color(CardColors c) { return static_cast<std::uint32_t>(c); }
inline constexpr std::uint32_t second_card_color(CardColors c) { return static_cast<std::uint32_t>(c >> 32); }
// An opaque colour from #RRGGBB.
inline constexpr std::uint32_t card_rgb(std::uint32_t hex) {
    return ((hex >> 16) & 0xFF) | (hex & 0xFF00) | (hex & 0xFF) << 16 | 0xFF000000u;
}
inline constexpr CardColors DEFAULT_CARD_COLORS = pack_card_colors(card_rgb(0x58658C), card_rgb(0x262C42));

// Theme 1..8 (above 8: 8) is a preset; theme 0 derives the pair from the
// straight RGBA pixels (every third pixel, weighted towards saturated
// mid-bright colours; all in 32-bit floats). No usable pixel gives the
// default pair. Allocates nothing.
CardColors card_colors(std::uint8_t theme, std::optional<std::span<const std::uint8_t>> pixels);

// A banner JPEG of 3..98,304 bytes beginning FF D8 FF, at most 1,200 px a
// side and 16 MiB decoded; "no es un banner" otherwise, or the decoder's text.
Result<gui::Picture, std::string> decode_banner_jpeg(std::span<const std::uint8_t> bytes);

// The texture "banner-propio" of the own banner, and the own card colours:
// from the banner's pixels, else from the profile picture, whatever the own
// theme.
struct OwnBanner {
    std::optional<gui::Texture> texture;
    CardColors colors = DEFAULT_CARD_COLORS;
};
OwnBanner own_banner_texture(const std::optional<std::vector<std::uint8_t>>& banner_jpeg,
                             const std::optional<std::vector<std::uint8_t>>& avatar_pixels);

// What a sanction in force takes off the own card.
struct CardRestrictions {
    bool picture_and_banner = false;
    bool about_me = false;
};

// The own card from the settings' bio and card theme and the banner,
// cleaned as every card is.
wire::Card own_card(const std::string& bio, std::uint8_t card_theme,
                    const std::optional<std::vector<std::uint8_t>>& banner_jpeg, CardRestrictions restrictions = {});

}  // namespace tolvenar::avatar
