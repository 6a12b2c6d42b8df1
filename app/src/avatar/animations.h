// The animations the widgets draw for talking pictures and animated
// banners: a still as a one-frame animation, decoded GIF frames as textures.
#pragma once

#include "pictures/gif.h"
#include "widgets/animated_image.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tolvenar::avatar {

inline constexpr std::size_t TALKING_PIXELS_BYTES = 96 * 96 * 4;
inline constexpr std::size_t BANNER_GIF_FRAME_BYTES = 400 * 160 * 4;

// 96 × 96 straight RGBA only (36,864 bytes): one texture, delay 0, length 0.
std::optional<widgets::AnimatedImage> single_frame_animation(std::string name, std::span<const std::uint8_t> pixels);

// One texture per frame, "<base>-<index>"; every frame exactly 96 × 96, else none.
std::optional<widgets::AnimatedImage> gif_frames_animation(const std::string& base,
                                                           const std::vector<pictures::GifFrame>& frames);

// A banner GIF of 4..524,288 bytes beginning "GIF8", decoded at 400 × 160.
std::optional<widgets::AnimatedImage> banner_gif_animation(const std::string& base, std::span<const std::uint8_t> gif);

// The own talking picture: the animation when the GIF is usable, else the
// still, else none.
std::optional<widgets::AnimatedImage> own_talking_gif_textures(const std::optional<std::vector<std::uint8_t>>& pixels,
                                                               const std::optional<std::vector<std::uint8_t>>& gif);

// A talking GIF of 4..262,144 bytes beginning "GIF8", decoded at 96 × 96.
std::optional<widgets::AnimatedImage> talking_gif_animation(const std::string& base, std::span<const std::uint8_t> gif);

}  // namespace tolvenar::avatar
