// The own backdrop: the picture other members of a room see behind the own
// card, built from the settings' backdrop (none, the card's colours, the
// banner or a picture of its own, with a blur) and sent as a 720 × 450 JPEG.
#pragma once

#include "avatar/card_colors.h"
#include "gui/gui_shell.h"
#include "settings_store/stored.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace tolvenar::avatar {

using Bytes = std::vector<std::uint8_t>;

inline constexpr int BACKDROP_WIDTH = 720, BACKDROP_HEIGHT = 450;
// The settings' preview of the same backdrop.
inline constexpr int BACKDROP_PREVIEW_WIDTH = 240, BACKDROP_PREVIEW_HEIGHT = 150;

// What a backdrop is built from, small enough to compare every frame: the
// pictures' version stands in for their bytes.
struct BackdropInputs {
    settings_store::BackdropKind kind = settings_store::BackdropKind::None;
    std::uint8_t blur = 0;          // 0..100; more counts as 100
    CardColors colors = 0;          // the pair a card backdrop runs between
    std::uint64_t version = 0;      // grows with each change of the banner or the own picture
    bool hidden = false;            // a restriction in force hides the profile
    bool operator==(const BackdropInputs&) const = default;
};

// The card theme's pair: a preset for 1..8 (above 8: 8), else the pair
// worked out from the own banner or picture.
CardColors backdrop_colors(std::uint8_t card_theme, CardColors own_colors);

// The backdrop at width × height, opaque RGBA: none for kind None, or when
// the banner or own picture it needs is missing or does not decode. A
// card backdrop is a diagonal gradient; a picture is cropped to the aspect,
// resized and blurred by up to 28 px at 720 wide, in proportion to the width.
std::optional<gui::Picture> backdrop_picture(const BackdropInputs& inputs, const std::optional<Bytes>& banner_jpeg,
                                             const std::optional<Bytes>& own_jpeg, int width, int height);

// The 720 × 450 JPEG of at most 131,072 bytes for the room; none while the
// profile is hidden, without a picture, or when no quality fits.
std::optional<Bytes> backdrop_jpeg(const BackdropInputs& inputs, const std::optional<Bytes>& banner_jpeg,
                                   const std::optional<Bytes>& own_jpeg);

}  // namespace tolvenar::avatar
