/*
 * Turns stills and GIFs into lists of named textures with delays. The two GIF readers check length
 * and signature, decode under their own limits and pass the frames on to one shared builder. That
 * builder gives either the whole animation or none. The own talking picture tries its GIF first
 * and then its still.
 */
#include "avatar/animations.h"

#include "pictures/picture_file.h"

namespace tolvenar::avatar {

namespace {

std::optional<widgets::AnimatedImage> frames_animation(const std::string& base,
                                                       const std::vector<pictures::GifFrame>& frames, int width,
                                                       int height) {
    widgets::AnimatedImage image;
    // Widening the first factor makes the whole product a size_t; 96 × 96 × 4 gives 36,864.
    const std::size_t bytes = static_cast<std::size_t>(width) * height * 4;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        // The textures made so far go with `image` when one frame is wrong.
        if (frames[i].rgba.size() != bytes) return std::nullopt;
        gui::Picture picture{width, height, frames[i].rgba};
        // The index keeps the texture names of one animation apart.
        image.frames.push_back({gui::Texture::named(base + "-" + std::to_string(i), picture), frames[i].delay_ms});
        image.total_ms += frames[i].delay_ms;
    }
    return image;
}

}  // namespace

std::optional<widgets::AnimatedImage> single_frame_animation(std::string name, std::span<const std::uint8_t> pixels) {
    // The picture below is given a fixed 96 × 96 size, so its pixels must match that exactly.
    if (pixels.size() != TALKING_PIXELS_BYTES) return std::nullopt;
    widgets::AnimatedImage image;
    gui::Picture picture{96, 96, std::vector<std::uint8_t>(pixels.begin(), pixels.end())};
    image.frames.push_back({gui::Texture::named(std::move(name), picture), 0});
    return image;
}

std::optional<widgets::AnimatedImage> gif_frames_animation(const std::string& base,
                                                           const std::vector<pictures::GifFrame>& frames) {
    return frames_animation(base, frames, 96, 96);
}

std::optional<widgets::AnimatedImage> banner_gif_animation(const std::string& base, std::span<const std::uint8_t> gif) {
    // These cheap tests come before decoding, so oversized data or data of another type never
    // reaches the decoder.
    if (gif.size() < 4 || gif.size() > pictures::BANNER_GIF.max_bytes || !pictures::starts_with_gif_magic(gif))
        return std::nullopt;
    const auto frames = pictures::decode_gif_frames(gif, pictures::BANNER_GIF);
    if (!frames) return std::nullopt;
    return frames_animation(base, *frames, 400, 160);
}

std::optional<widgets::AnimatedImage> talking_gif_animation(const std::string& base, std::span<const std::uint8_t> gif) {
    if (gif.size() < 4 || gif.size() > pictures::TALKING_GIF.max_bytes || !pictures::starts_with_gif_magic(gif))
        return std::nullopt;
    const auto frames = pictures::decode_gif_frames(gif, pictures::TALKING_GIF);
    if (!frames) return std::nullopt;
    return gif_frames_animation(base, *frames);
}

std::optional<widgets::AnimatedImage> own_talking_gif_textures(const std::optional<std::vector<std::uint8_t>>& pixels,
                                                               const std::optional<std::vector<std::uint8_t>>& gif) {
    // A GIF that is refused falls through to the still, just as a missing one does. A still of the
    // wrong size then gives none.
    if (gif)
        if (auto animation = talking_gif_animation("hablando-propio-gif", *gif)) return animation;
    if (pixels) return single_frame_animation("hablando-propio", *pixels);
    return std::nullopt;
}

}  // namespace tolvenar::avatar
