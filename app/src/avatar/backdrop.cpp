/*
 * Builds the backdrop as pixels and, for the room, as a JPEG. The kind chooses between nothing, a
 * gradient of the card's colours and a stored picture, which is decoded, fitted, made opaque and
 * then blurred. The JPEG path draws at the room's fixed size and is the one place here that heeds
 * the hidden flag.
 */
#include "avatar/backdrop.h"

#include "pictures/blur.h"
#include "pictures/jpeg.h"
#include "pictures/picture_file.h"
#include "pictures/resample.h"

#include <algorithm>
#include <cmath>

namespace tolvenar::avatar {

namespace {

using settings_store::BackdropKind;

// Decoded pictures of a backdrop stay small: the stored ones are 720 × 450
// and 600 × 240.
constexpr pictures::DecodeLimits BACKDROP_SOURCE_LIMITS{1440, 1440, 16'777'216};
// The blur radius in pixels for strength 100 at 720 wide; 240 wide gets a third of it, about 9.3.
constexpr float STRONGEST_BLUR_AT_720 = 28;

// Shift 0 gives red, 8 green and 16 blue, since red is packed in the lowest byte.
std::uint8_t backdrop_channel(std::uint32_t color, int shift) { return static_cast<std::uint8_t>(color >> shift); }

gui::Picture backdrop_gradient(CardColors colors, int width, int height) {
    gui::Picture out{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4)};
    const std::uint32_t first = first_card_color(colors), second = second_card_color(colors);
    // x + y reaches at most width + height - 2, so the last pixel stops just short of the second
    // colour.
    const double span = width + height;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t* px = &out.rgba[(static_cast<std::size_t>(y) * width + x) * 4];
            for (int c = 0; c < 3; ++c) {
                const double a = backdrop_channel(first, 8 * c), b = backdrop_channel(second, 8 * c);
                px[c] = static_cast<std::uint8_t>(std::clamp(std::round(a + (b - a) * (x + y) / span), 0.0, 255.0));
            }
            px[3] = 255;
        }
    return out;
}

std::optional<gui::Picture> backdrop_from_jpeg(const std::optional<Bytes>& jpeg, std::uint8_t blur, int width,
                                            int height) {
    if (!jpeg) return std::nullopt;
    auto decoded = pictures::decode_picture(*jpeg, BACKDROP_SOURCE_LIMITS);
    if (!decoded) return std::nullopt;
    gui::Picture out = pictures::fit_picture(*decoded, width, height, pictures::Filter::Triangle);
    // Byte 3 of each pixel is its alpha.
    for (std::size_t i = 3; i < out.rgba.size(); i += 4) out.rgba[i] = 255;
    const float strength = static_cast<float>(std::min<int>(blur, 100)) / 100.f * STRONGEST_BLUR_AT_720;
    const float radius = static_cast<float>(width) * strength / 720.f;
    // A radius under half a pixel is skipped. At 240 wide, strength 5 (about 0.47) stays sharp and
    // 6 (0.56) is blurred.
    if (radius >= 0.5f) pictures::gaussian_blur(out, radius);
    return out;
}

}  // namespace

CardColors backdrop_colors(std::uint8_t card_theme, CardColors own_colors) {
    // A preset does not depend on pixels, so none are passed.
    return card_theme == 0 ? own_colors : card_colors(card_theme, std::nullopt);
}

std::optional<gui::Picture> backdrop_picture(const BackdropInputs& inputs, const std::optional<Bytes>& banner_jpeg,
                                             const std::optional<Bytes>& own_jpeg, int width, int height) {
    switch (inputs.kind) {
    case BackdropKind::None: return std::nullopt;
    case BackdropKind::Banner: return backdrop_from_jpeg(banner_jpeg, inputs.blur, width, height);
    case BackdropKind::Image: return backdrop_from_jpeg(own_jpeg, inputs.blur, width, height);
    // The card kind lands here, as would a value without a case of its own. The gradient ignores
    // the blur.
    default: return backdrop_gradient(inputs.colors, width, height);
    }
}

std::optional<Bytes> backdrop_jpeg(const BackdropInputs& inputs, const std::optional<Bytes>& banner_jpeg,
                                   const std::optional<Bytes>& own_jpeg) {
    // Checked first, so a hidden profile costs no decoding or encoding. backdrop_picture does not
    // look at this flag.
    if (inputs.hidden) return std::nullopt;
    auto picture = backdrop_picture(inputs, banner_jpeg, own_jpeg, BACKDROP_WIDTH, BACKDROP_HEIGHT);
    if (!picture) return std::nullopt;
    auto jpeg =
        pictures::encode_jpeg_ladder(*picture, pictures::BACKGROUND_QUALITIES, pictures::BACKGROUND_JPEG_MAX_BYTES);
    if (!jpeg) return std::nullopt;
    return jpeg.release_value();
}

}  // namespace tolvenar::avatar
