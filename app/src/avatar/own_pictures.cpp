/*
 * Loads, replaces and removes the user's own pictures, keeping the data folder and the OwnPictures
 * in memory in step. A picked file is decoded, fitted to a fixed size, encoded and written before
 * memory changes; the talking picture is the exception, as memory takes it even when writing
 * fails. Banner changes end by reading the files back through load_banner, the same path the start
 * uses. Choosing or removing a banner does not remake its texture or the card colours:
 * refresh_own_pictures must be called afterwards for that.
 */
#include "avatar/own_pictures.h"

#include "avatar/animations.h"
#include "i18n/i18n.h"
#include "pictures/gif.h"
#include "pictures/jpeg.h"
#include "pictures/picture_file.h"
#include "pictures/resample.h"
#include "platform/data_folder.h"
#include "wire/sanitize.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tolvenar::avatar {

namespace fs = std::filesystem;

namespace {

// A file of the folder when it is a regular file of [min, max] bytes
// beginning with `magic`; anything else is absent.
std::optional<Bytes> read_accepted(const fs::path& path, std::size_t min_bytes, std::size_t max_bytes,
                                   std::string_view magic) {
    auto read = platform::read_whole_file(path, max_bytes);
    if (!read) return std::nullopt;
    Bytes bytes = read.release_value();
    // The length is compared with the magic first, so memcmp stays within the bytes read. An empty
    // magic accepts any content of the right size.
    if (bytes.size() < min_bytes || bytes.size() < magic.size() ||
        (!magic.empty() && std::memcmp(bytes.data(), magic.data(), magic.size()) != 0))
        return std::nullopt;
    return bytes;
}

constexpr std::string_view JPEG_MAGIC("\xFF\xD8\xFF", 3);
// The four characters that GIF87a and GIF89a have in common.
constexpr std::string_view GIF_MAGIC("GIF8", 4);

std::optional<Bytes> read_banner_jpeg(const fs::path& folder) {
    return read_accepted(folder / BANNER_JPEG_FILE, 3, wire::MAX_BANNER_BYTES, JPEG_MAGIC);
}

// The banner as the next start reads it: the still, and the animation only
// beside it.
void load_banner(OwnPictures& pictures, const std::optional<fs::path>& folder) {
    pictures.banner_jpeg = folder ? read_banner_jpeg(*folder) : std::nullopt;
    std::optional<Bytes> gif;
    // The folder can be dereferenced here because a banner is present only when there was a folder
    // to read it from.
    if (pictures.banner_jpeg) gif = read_accepted(*folder / BANNER_GIF_FILE, 4, pictures::BANNER_GIF.max_bytes, GIF_MAGIC);
    // Called even without a GIF, so that an animation still in memory from the former banner is
    // dropped.
    set_own_banner_gif(pictures, std::move(gif));
}

// Deleting a file that is not there is no error; a folder in its place is.
std::optional<std::string> delete_file(const fs::path& path) {
    if (::unlink(path.c_str()) == 0 || errno == ENOENT) return std::nullopt;
    return platform::system_error_text(errno);
}

// The result is the error text, so an empty optional means the file was written.
std::optional<std::string> write_file(const fs::path& path, const Bytes& bytes) {
    auto written = platform::write_file_atomic(path, bytes);
    if (written) return std::nullopt;
    return written.error().text;
}

// The folder, made when missing.
Result<fs::path, std::string> ready_folder(const std::optional<fs::path>& folder) {
    if (!folder) return fail(std::string(tr("the data folder was not found")));
    auto made = platform::create_private_dir(*folder);
    if (!made) return fail(made.error().text);
    return *folder;
}

std::string picture_error_text(const pictures::PictureError& error) {
    // System failures and paths that are no regular file show the reader's own detail; other
    // decoding failures share one general text.
    switch (error.failure) {
    case pictures::PictureFailure::FileTooBig: return std::string(tr("the image is too large (32 MB maximum)"));
    case pictures::PictureFailure::NotAFile:
    case pictures::PictureFailure::System: return error.detail;
    default: return std::string(tr("the image could not be read"));
    }
}

bool is_gif(const Bytes& bytes) { return bytes.size() > 3 && pictures::starts_with_gif_magic(bytes); }

}  // namespace

std::optional<gui::Texture> own_avatar_texture(const std::optional<Bytes>& pixels) {
    // The size is checked because the picture is declared as 96 × 96 whatever the vector holds.
    if (!pixels || pixels->size() != TALKING_PIXELS_BYTES) return std::nullopt;
    return gui::Texture::named("propio", gui::Picture{96, 96, *pixels});
}

OwnPictures read_own_pictures(const fs::path& folder, const std::optional<Bytes>& avatar_pixels) {
    OwnPictures pictures;
    pictures.avatar_texture = own_avatar_texture(avatar_pixels);
    // The least and greatest size are the same, so only a file of exactly that size passes. Raw
    // pixels have no header to test, hence the empty magic.
    pictures.talking_rgba = read_accepted(folder / TALKING_STILL_FILE, TALKING_PIXELS_BYTES, TALKING_PIXELS_BYTES, {});
    if (pictures.talking_rgba) {
        // The animation is kept only when it decodes within its limits.
        if (auto gif = read_accepted(folder / TALKING_GIF_FILE, 4, pictures::TALKING_GIF.max_bytes, GIF_MAGIC)) {
            if (auto animation = talking_gif_animation("hablando-propio-gif", *gif)) {
                // Moved only after decoding, which reads the same bytes. The GIF and its animation
                // are set together, so a GIF that fails to decode leaves neither and the still
                // becomes a single frame below.
                pictures.talking_gif = std::move(gif);
                pictures.talking_animation = std::move(animation);
            }
        }
        if (!pictures.talking_animation)
            pictures.talking_animation = single_frame_animation("hablando-propio", *pictures.talking_rgba);
    }
    load_banner(pictures, folder);
    // Must follow load_banner, as the colours come from the banner just read and fall back to the
    // profile picture.
    OwnBanner banner = own_banner_texture(pictures.banner_jpeg, avatar_pixels);
    pictures.banner_texture = std::move(banner.texture);
    pictures.card_colors = banner.colors;
    pictures.call_background_jpeg = read_accepted(folder / BACKGROUND_FILE, 3, BACKGROUND_JPEG_MAX_BYTES, JPEG_MAGIC);
    return pictures;
}

Result<gui::Picture, std::string> load_picked_picture(const fs::path& path) {
    auto picture = pictures::load_picture_file(path, MAX_PICKED_FILE_BYTES);
    if (!picture) return fail(picture_error_text(picture.error()));
    return picture.release_value();
}

Result<Bytes, std::string> load_avatar_picture(const fs::path& path) {
    const gui::Picture picture = TRY(load_picked_picture(path));
    return pictures::fit_picture(picture, 96, 96, pictures::Filter::Lanczos3).rgba;
}

PictureOutcome save_talking_avatar(OwnPictures& pictures, const std::optional<fs::path>& folder,
                                   std::optional<Bytes> pixels, std::optional<Bytes> gif) {
    PictureOutcome outcome;
    auto ready = ready_folder(folder);
    if (!ready) {
        outcome.errors.push_back(ready.error());
    } else {
        const fs::path still = *ready / TALKING_STILL_FILE, animation = *ready / TALKING_GIF_FILE;
        // Absent pixels mean the stored file has to go, so the same step either writes or deletes.
        // If it fails, the animation file is left untouched and a single error is reported.
        auto failed = pixels ? write_file(still, *pixels) : delete_file(still);
        if (failed) {
            outcome.errors.push_back(std::move(*failed));
        } else if (auto gif_failed = gif ? write_file(animation, *gif) : delete_file(animation)) {
            outcome.errors.push_back(std::move(*gif_failed));
        }
    }
    // Built before the two moves below, which empty the arguments it reads.
    pictures.talking_animation = own_talking_gif_textures(pixels, gif);
    pictures.talking_rgba = std::move(pixels);
    pictures.talking_gif = std::move(gif);
    // True even after a failed write, since memory has taken the new picture either way.
    outcome.changed = true;
    return outcome;
}

PictureOutcome choose_talking_avatar(OwnPictures& pictures, const std::optional<fs::path>& folder,
                                     const fs::path& path) {
    auto pixels = load_avatar_picture(path);
    if (!pixels) return {{pixels.error()}, false};
    // The raw bytes are needed besides the decoded still, because the animation is re-encoded from
    // the whole GIF. A failure here still comes before anything is stored.
    auto bytes = pictures::read_picture_file(path, MAX_PICKED_FILE_BYTES);
    if (!bytes) return {{picture_error_text(bytes.error())}, false};
    std::optional<Bytes> gif;
    // May give nothing, as for a GIF of one frame; saving then deletes any older animation file.
    if (is_gif(*bytes)) gif = pictures::reencode_gif(*bytes, pictures::TALKING_GIF);
    return save_talking_avatar(pictures, folder, pixels.release_value(), std::move(gif));
}

PictureOutcome choose_banner_picture(OwnPictures& pictures, const std::optional<fs::path>& folder,
                                     const fs::path& path) {
    auto picture = load_picked_picture(path);
    if (!picture) return {{picture.error()}, false};
    const gui::Picture fitted = pictures::fit_picture(*picture, 600, 240, pictures::Filter::Lanczos3);
    auto jpeg = pictures::encode_jpeg_ladder(fitted, pictures::BANNER_QUALITIES, pictures::BANNER_JPEG_MAX_BYTES);
    if (!jpeg) return {{jpeg.error()}, false};
    auto ready = ready_folder(folder);
    if (!ready) return {{ready.error()}, false};
    // The last step that can refuse the choice. Up to here each failure returns with memory and
    // the old animation as they were; from here on the new still is in place, so later errors are
    // reported but the change stands.
    if (auto failed = write_file(*ready / BANNER_JPEG_FILE, *jpeg)) return {{std::move(*failed)}, false};

    PictureOutcome outcome;
    outcome.changed = true;
    std::optional<Bytes> gif;
    // If this second reading fails, the banner simply has no animation, and no error is added.
    if (auto bytes = pictures::read_picture_file(path, MAX_PICKED_FILE_BYTES); bytes && is_gif(*bytes))
        gif = pictures::reencode_gif(*bytes, pictures::BANNER_GIF);
    const fs::path animation = *ready / BANNER_GIF_FILE;
    if (gif) {
        // A failed write leaves the old animation, which must not stay
        // beside the new still.
        if (auto failed = write_file(animation, *gif)) {
            outcome.errors.push_back(std::move(*failed));
            gif.reset();
        }
    }
    // Covers both a picture without animation and a failed write above. In the second case two
    // errors may be reported, one for writing and one for deleting.
    if (!gif) {
        if (auto failed = delete_file(animation)) outcome.errors.push_back(std::move(*failed));
    }
    // Memory is filled from the folder rather than from the bytes at hand, so it reflects what
    // really got written or deleted.
    load_banner(pictures, folder);
    return outcome;
}

PictureOutcome remove_banner(OwnPictures& pictures, const std::optional<fs::path>& folder) {
    PictureOutcome outcome;
    outcome.changed = true;
    if (folder) {
        // The animation first: left alone it is never read without the still.
        if (auto failed = delete_file(*folder / BANNER_GIF_FILE)) outcome.errors.push_back(std::move(*failed));
        // Tried even when the animation could not be deleted: once the still is gone, load_banner
        // ignores whatever animation remains.
        if (auto failed = delete_file(*folder / BANNER_JPEG_FILE)) outcome.errors.push_back(std::move(*failed));
    }
    // Without a folder this clears the banner from memory; if a delete failed, it brings back what
    // is still readable.
    load_banner(pictures, folder);
    return outcome;
}

void set_own_banner_gif(OwnPictures& pictures, std::optional<Bytes> gif) {
    pictures.banner_animation.reset();
    pictures.banner_gif.reset();
    if (!gif) return;
    // Decoded before the bytes are moved into shared storage. Bytes that give no animation are not
    // kept, so the GIF and the animation are either both present or both absent.
    pictures.banner_animation = banner_gif_animation("banner-propio-gif", *gif);
    if (pictures.banner_animation) pictures.banner_gif = std::make_shared<const Bytes>(std::move(*gif));
}

PictureOutcome choose_call_background(OwnPictures& pictures, const std::optional<fs::path>& folder,
                                      const fs::path& path) {
    auto picture = load_picked_picture(path);
    if (!picture) return {{picture.error()}, false};
    const gui::Picture fitted = pictures::fit_picture(*picture, 720, 450, pictures::Filter::Triangle);
    auto jpeg = pictures::encode_jpeg_ladder(fitted, pictures::BACKGROUND_QUALITIES, pictures::BACKGROUND_JPEG_MAX_BYTES);
    if (!jpeg) return {{jpeg.error()}, false};
    auto ready = ready_folder(folder);
    if (!ready) return {{ready.error()}, false};
    if (auto failed = write_file(*ready / BACKGROUND_FILE, *jpeg)) return {{std::move(*failed)}, false};
    // Memory changes only after the file is written, so every earlier return leaves the old
    // background in use.
    pictures.call_background_jpeg = jpeg.release_value();
    // Tells the frame logic that there is a new picture to turn into a texture.
    ++pictures.pictures_version;
    return {{}, true};
}

void refresh_own_pictures(OwnPictures& pictures, const std::optional<Bytes>& avatar_pixels) {
    // Works from the banner held in memory and does not read the folder, so a banner change must
    // have reached memory first. The profile picture's own texture is not remade here.
    OwnBanner banner = own_banner_texture(pictures.banner_jpeg, avatar_pixels);
    pictures.banner_texture = std::move(banner.texture);
    pictures.card_colors = banner.colors;
    pictures.profile_changed = true;
    ++pictures.pictures_version;
}

}  // namespace tolvenar::avatar
