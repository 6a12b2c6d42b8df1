/*
 * Encodes RGBA pictures as JPEG bytes in memory, using stb_image_write, whose implementation is
 * compiled in here with static linkage. encode_jpeg makes one attempt at one quality;
 * encode_jpeg_ladder repeats it down a list of qualities until a result fits.
 */
#include "pictures/jpeg.h"

#include "i18n/i18n.h"
#include "pictures/picture_file.h"
#include "pictures/resample.h"

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

namespace tolvenar::pictures {

namespace {

// stb_image_write hands over its output in many small pieces, so each call adds to the end.
void append(void* context, void* data, int size) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(context);
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    out->insert(out->end(), bytes, bytes + size);
}

}  // namespace

Result<std::vector<std::uint8_t>, std::string> encode_jpeg(const gui::Picture& picture, int quality) {
    if (picture.width <= 0 || picture.height <= 0) return fail(std::string("the picture is empty"));
    const std::vector<std::uint8_t> rgb = rgb_of(picture);
    std::vector<std::uint8_t> out;
    // The 3 is the bytes per pixel and must match what rgb_of returns.
    if (!stbi_write_jpg_to_func(append, &out, picture.width, picture.height, 3, rgb.data(), quality))
        return fail(std::string("the JPEG encoder failed"));
    return out;
}

Result<std::vector<std::uint8_t>, std::string> encode_jpeg_ladder(const gui::Picture& picture,
                                                                  std::span<const int> qualities, std::size_t limit) {
    for (int quality : qualities) {
        // An encoder error ends the ladder at once; a result that is too big moves on to the next
        // quality.
        auto encoded = TRY(encode_jpeg(picture, quality));
        if (encoded.size() >= 3 && encoded.size() <= limit && starts_with_jpeg_magic(encoded)) return encoded;
    }
    return fail(std::string(tr("the image is too big")));
}

}  // namespace tolvenar::pictures
