// The user's own pictures besides the profile picture: the talking picture
// (a still and an optional animation), the banner (a still and an optional
// animation) and the call background. Chosen from a file, fitted,
// re-encoded, stored in the data folder and kept in memory with their
// textures and the card colours.
//
// Every file is written whole through a temporary file and a rename. After
// any change of the banner, memory holds exactly what the next start would
// read from the folder, so a failed write or delete never leaves the two
// disagreeing.
#pragma once

#include "avatar/card_colors.h"
#include "gui/texture.h"
#include "widgets/animated_image.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tolvenar::avatar {

inline constexpr std::size_t MAX_PICKED_FILE_BYTES = 33'554'432;
inline constexpr std::size_t BACKGROUND_JPEG_MAX_BYTES = 131'072;

inline constexpr const char* TALKING_STILL_FILE = "avatar-hablando.rgba";
inline constexpr const char* TALKING_GIF_FILE = "avatar-hablando.gif";
inline constexpr const char* BANNER_JPEG_FILE = "banner.jpg";
inline constexpr const char* BANNER_GIF_FILE = "banner.gif";
inline constexpr const char* BACKGROUND_FILE = "fondo-llamada.jpg";

using Bytes = std::vector<std::uint8_t>;

struct OwnPictures {
    std::optional<gui::Texture> avatar_texture;  // "propio"; the pixels are the settings' picture
    std::optional<Bytes> talking_rgba;
    std::optional<Bytes> talking_gif;
    std::optional<widgets::AnimatedImage> talking_animation;  // "hablando-propio" or "hablando-propio-gif-<i>"
    std::optional<Bytes> banner_jpeg;
    std::shared_ptr<const Bytes> banner_gif;
    std::optional<widgets::AnimatedImage> banner_animation;  // "banner-propio-gif-<i>"
    std::optional<gui::Texture> banner_texture;              // "banner-propio"
    CardColors card_colors = DEFAULT_CARD_COLORS;
    std::optional<Bytes> call_background_jpeg;
    std::uint64_t pictures_version = 0;  // counts changes of pictures the frame logic turns into textures
    bool profile_changed = false;        // the frame logic passes profile changes to friends
};

// Start-up: each file only when it passes its test (the talking animation
// only beside an accepted still, the banner animation only beside an
// accepted banner); textures and card colours made.
OwnPictures read_own_pictures(const std::filesystem::path& folder, const std::optional<Bytes>& avatar_pixels);

// The texture "propio" of 96 × 96 pixels; none for any other size.
std::optional<gui::Texture> own_avatar_texture(const std::optional<Bytes>& pixels);

// A picked file, read once (at most 32 MiB, never blocking) and decoded;
// the error is the text to show.
Result<gui::Picture, std::string> load_picked_picture(const std::filesystem::path& path);
// The same fitted to 96 × 96 (Lanczos-3): the profile or talking still.
Result<Bytes, std::string> load_avatar_picture(const std::filesystem::path& path);

// What an operation leaves to show (each error, translated) and whether the
// pictures changed.
struct PictureOutcome {
    std::vector<std::string> errors;
    bool changed = false;
};

// Stores the talking still and animation (deleting the files of an absent
// one); memory takes them even when a file could not be written.
PictureOutcome save_talking_avatar(OwnPictures& pictures, const std::optional<std::filesystem::path>& folder,
                                   std::optional<Bytes> pixels, std::optional<Bytes> gif);
// The picked file as the talking picture, its animation re-encoded when it
// is a GIF.
PictureOutcome choose_talking_avatar(OwnPictures& pictures, const std::optional<std::filesystem::path>& folder,
                                     const std::filesystem::path& path);

PictureOutcome choose_banner_picture(OwnPictures& pictures, const std::optional<std::filesystem::path>& folder,
                                     const std::filesystem::path& path);
PictureOutcome remove_banner(OwnPictures& pictures, const std::optional<std::filesystem::path>& folder);
// The banner animation and its shared bytes, from a GIF or none.
void set_own_banner_gif(OwnPictures& pictures, std::optional<Bytes> gif);

// The picked file as the call background (720 × 450 JPEG).
PictureOutcome choose_call_background(OwnPictures& pictures, const std::optional<std::filesystem::path>& folder,
                                      const std::filesystem::path& path);

// After a change of the profile picture, banner, bio or theme: the banner
// texture and card colours again, and both change marks.
void refresh_own_pictures(OwnPictures& pictures, const std::optional<Bytes>& avatar_pixels);

}  // namespace tolvenar::avatar
