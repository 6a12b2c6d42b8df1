/*
 * Works out the card's colour pair, decodes the banner and assembles the card that is sent. The
 * pair is a preset or a weighted mean of a picture's pixels, made more vivid and scaled in
 * brightness, with a darker second colour derived from the first. The own banner supplies both
 * texture and colours; if it is missing or unusable, the avatar supplies colours alone.
 */
#include "avatar/card_colors.h"

#include "pictures/picture_file.h"
#include "wire/sanitize.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace tolvenar::avatar {

namespace {

// Theme n is at index n - 1; theme 0 has no entry, as it means colours from pixels.
constexpr std::array<CardColors, 8> PRESETS = {
    pack_card_colors(card_rgb(0x2563EB), card_rgb(0x172554)), pack_card_colors(card_rgb(0x10B981), card_rgb(0x064E3B)),
    pack_card_colors(card_rgb(0xF97316), card_rgb(0x9D174D)), pack_card_colors(card_rgb(0x8B5CF6), card_rgb(0x4C1D95)),
    pack_card_colors(card_rgb(0xF43F5E), card_rgb(0x881337)), pack_card_colors(card_rgb(0x65A30D), card_rgb(0x365314)),
    pack_card_colors(card_rgb(0xEAB308), card_rgb(0x92400E)), pack_card_colors(card_rgb(0x64748B), card_rgb(0x1E293B)),
};

constexpr std::size_t BANNER_SIDE = 1200;
constexpr std::uint64_t BANNER_DECODE_BYTES = 16'777'216;

// Red goes in the lowest byte and alpha is full: {1, 2, 3} gives 0xFF030201.
std::uint32_t pack(const std::array<std::uint8_t, 3>& c) {
    return static_cast<std::uint32_t>(c[0]) | static_cast<std::uint32_t>(c[1]) << 8 |
           static_cast<std::uint32_t>(c[2]) << 16 | 0xFF000000u;
}

}  // namespace

CardColors card_colors(std::uint8_t theme, std::optional<std::span<const std::uint8_t>> pixels) {
    // Theme 1 reads index 0, and 8 or more reads index 7, so the index stays inside the table.
    if (theme != 0) return PRESETS[std::min<std::size_t>(theme, 8) - 1];
    if (!pixels || pixels->size() < 4) return DEFAULT_CARD_COLORS;
    float sum_r = 0, sum_g = 0, sum_b = 0, sum_w = 0;
    const std::size_t count = pixels->size() / 4;
    // Samples every third pixel, which is 3,072 of the 9,216 in a 96 × 96 picture.
    for (std::size_t i = 0; i < count; i += 3) {
        const std::uint8_t* p = pixels->data() + i * 4;
        // Pixels less than about half opaque do not count.
        if (p[3] < 128) continue;
        const float r = p[0], g = p[1], b = p[2];
        const float mx = std::max({r, g, b}), mn = std::min({r, g, b});
        // Black has no largest channel to divide by, so its saturation is set to 0.
        const float s = mx > 0 ? (mx - mn) / mx : 0.f;
        // Favours saturated pixels whose largest channel is near 0.6 of full. Pure red weighs 0.6
        // × 1 + 0.05 = 0.65 and any grey 0.05, so a grey picture still has a total above zero.
        const float w = (1.f - std::abs(mx / 255.f - 0.6f)) * s * s + 0.05f;
        sum_r += w * r;
        sum_g += w * g;
        sum_b += w * b;
        sum_w += w;
    }
    // Zero when every sampled pixel was too transparent; the mean below would divide by it.
    if (!(sum_w > 0)) return DEFAULT_CARD_COLORS;
    const float mean[3] = {sum_r / sum_w, sum_g / sum_w, sum_b / sum_w};
    const float lightness = (mean[0] + mean[1] + mean[2]) / 3.f;
    float boosted[3];
    // Moves each channel 35% further from the grey of the same lightness: 100, 150, 200 becomes
    // 82.5, 150, 217.5.
    for (int c = 0; c < 3; ++c) boosted[c] = std::clamp(lightness + (mean[c] - lightness) * 1.35f, 0.f, 255.f);
    const float m = std::max({boosted[0], boosted[1], boosted[2], 1.f});
    // Scales the largest channel towards 200, within limits: 217.5 gives about 0.92, while 50
    // stops at 1.8 and reaches only 90. The floor of 1 in m prevents a division by zero for black.
    const float k = std::clamp(200.f / m, 0.6f, 1.8f);
    std::array<std::uint8_t, 3> first{}, second{};
    for (int c = 0; c < 3; ++c) {
        first[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(std::clamp(boosted[c] * k, 0.f, 255.f));
        second[static_cast<std::size_t>(c)] =
            static_cast<std::uint8_t>(std::clamp(static_cast<float>(first[static_cast<std::size_t>(c)]) * 0.42f, 0.f, 255.f));
    }
    return pack_card_colors(pack(first), pack(second));
}

Result<gui::Picture, std::string> decode_banner_jpeg(std::span<const std::uint8_t> bytes) {
    // Size and signature are checked before the decoder runs.
    if (bytes.size() < 3 || bytes.size() > wire::MAX_BANNER_BYTES || !pictures::starts_with_jpeg_magic(bytes))
        return fail(std::string("no es un banner"));
    auto decoded = pictures::decode_picture(
        bytes, pictures::DecodeLimits{static_cast<int>(BANNER_SIDE), static_cast<int>(BANNER_SIDE), BANNER_DECODE_BYTES});
    if (!decoded) return fail(decoded.error().detail);
    return decoded.release_value();
}

OwnBanner own_banner_texture(const std::optional<std::vector<std::uint8_t>>& banner_jpeg,
                             const std::optional<std::vector<std::uint8_t>>& avatar_pixels) {
    OwnBanner out;
    // A banner that does not decode is treated like a missing one, and the avatar is tried next.
    if (banner_jpeg) {
        if (auto decoded = decode_banner_jpeg(*banner_jpeg)) {
            // Theme 0 asks for colours from the pixels, whatever theme the card itself uses.
            out.colors = card_colors(0, std::span<const std::uint8_t>(decoded->rgba));
            out.texture = gui::Texture::named("banner-propio", *decoded);
            return out;
        }
    }
    // Only an avatar of exactly 96 × 96 RGBA counts; otherwise the default pair is used. The
    // texture stays unset on this path.
    if (avatar_pixels && avatar_pixels->size() == 96 * 96 * 4)
        out.colors = card_colors(0, std::span<const std::uint8_t>(*avatar_pixels));
    else
        out.colors = card_colors(0, std::nullopt);
    return out;
}

wire::Card own_card(const std::string& bio, std::uint8_t card_theme,
                    const std::optional<std::vector<std::uint8_t>>& banner_jpeg, CardRestrictions restrictions) {
    wire::Card card;
    card.bio = bio;
    card.theme = card_theme;
    card.banner = banner_jpeg;
    // Cleaned before the restrictions are applied, so that these have the last word on what is
    // removed. The theme is kept under either restriction.
    card = wire::sanitize_card(std::move(card));
    if (restrictions.picture_and_banner) card.banner.reset();
    if (restrictions.about_me) card.bio.clear();
    return card;
}

}  // namespace tolvenar::avatar
