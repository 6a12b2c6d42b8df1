/*
 * Turns an image file into the small square JPEG a community carries. prepare_community_picture
 * checks the size, reads and decodes, then hands the pixels to community_picture_from, which
 * scales, flattens and encodes them. Each step can end the work with an error text for the user,
 * and no partial picture is returned.
 */
#include "communities/editor/community_picture.h"

#include <system_error>

#include "i18n/i18n.h"
#include "pictures/jpeg.h"
#include "pictures/picture_file.h"
#include "pictures/resample.h"

namespace tolvenar::communities {

namespace {

Failure<std::string> picture_refusal(std::string_view english) { return fail(std::string(tr(english))); }

}  // namespace

Result<std::vector<std::uint8_t>, std::string> community_picture_from(const gui::Picture& picture,
                                                                      theme::Rgba background) {
    const pictures::CropRect square =
        pictures::fit_crop(picture.width, picture.height, COMMUNITY_PICTURE_SIDE, COMMUNITY_PICTURE_SIDE);
    gui::Picture scaled = pictures::resize(picture, square, COMMUNITY_PICTURE_SIDE, COMMUNITY_PICTURE_SIDE,
                                           pictures::Filter::Lanczos3);
    // A JPEG has no alpha: transparent parts take the colour it is shown on.
    const std::uint8_t under[3] = {background.r, background.g, background.b};
    // Blends each colour by its alpha: 200 at alpha 128 over 40 gives (200 * 128 + 127 * 40) / 255
    // = 120. Alpha is read first because the pixel is made opaque at the end.
    for (std::size_t at = 0; at + 3 < scaled.rgba.size(); at += 4) {
        const unsigned alpha = scaled.rgba[at + 3];
        for (std::size_t c = 0; c < 3; ++c)
            scaled.rgba[at + c] =
                static_cast<std::uint8_t>((scaled.rgba[at + c] * alpha + (255 - alpha) * under[c]) / 255);
        scaled.rgba[at + 3] = 255;
    }
    return pictures::encode_jpeg_ladder(scaled, COMMUNITY_JPEG_QUALITIES, MAX_COMMUNITY_JPEG);
}

Result<std::vector<std::uint8_t>, std::string> prepare_community_picture(const std::filesystem::path& path) {
    // The size is known before the file is opened, so a huge file costs nothing.
    std::error_code error;
    // The error_code overloads report a failed lookup as a value instead of throwing, so it can be
    // returned as text.
    const std::filesystem::file_status status = std::filesystem::status(path, error);
    if (error) return fail(error.message());
    if (std::filesystem::is_regular_file(status)) {
        const std::uintmax_t size = std::filesystem::file_size(path, error);
        if (error) return fail(error.message());
        // A file of exactly 33554432 bytes still passes.
        if (size > MAX_COMMUNITY_PICTURE_FILE) return picture_refusal("the image is too large (32 MB maximum)");
    }
    // A pipe or a device has no size; the read refuses it without waiting.
    auto bytes = pictures::read_picture_file(path, MAX_COMMUNITY_PICTURE_FILE);
    // The read has the same limit, so a file that grew after the size check gets the same message.
    if (!bytes) {
        switch (bytes.error().failure) {
        case pictures::PictureFailure::FileTooBig: return picture_refusal("the image is too large (32 MB maximum)");
        case pictures::PictureFailure::System: return fail(bytes.error().detail);
        default: return picture_refusal("the image could not be read");
        }
    }
    auto decoded = pictures::decode_picture(*bytes, pictures::DecodeLimits{});
    if (!decoded) return picture_refusal("the image could not be read");
    // The theme's colour at this moment is baked into the JPEG; a later theme change does not
    // alter it.
    return community_picture_from(*decoded, theme::theme_color(theme::Surface2));
}

}  // namespace tolvenar::communities
