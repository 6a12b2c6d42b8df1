/*
 * Reads a picture file into memory and decodes its first frame to RGBA. decode_picture looks at
 * the content: WebP goes to libwebp, anything else to stb_image, which is compiled in here with
 * static linkage and limited to four formats. On both paths the size is learnt first and held
 * against the limits by within, and only then are the pixels decoded. Failures come back as a
 * PictureError whose kind the caller can act on.
 */
#include "pictures/picture_file.h"

#include "platform/data_folder.h"

#include <cerrno>
#include <cstring>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_ONLY_GIF
#define STBI_ONLY_BMP
// The same number as MAX_PICTURE_SIDE. stb_image refuses longer sides by itself, so raising
// DecodeLimits alone does not admit them. It has to be defined before the header is included.
#define STBI_MAX_DIMENSIONS 16384
#define STBI_NO_STDIO
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

#include <webp/decode.h>
#include <webp/demux.h>

namespace tolvenar::pictures {

namespace {

// A RIFF container has a four-byte length between its tag and the form type, hence the offset 8
// and the minimum of 12 bytes.
bool is_webp(std::span<const std::uint8_t> bytes) {
    return bytes.size() >= 12 && std::memcmp(bytes.data(), "RIFF", 4) == 0 &&
           std::memcmp(bytes.data() + 8, "WEBP", 4) == 0;
}

// The sides are tested first, which keeps the product within 64 bits. By default 16384 x 8192 is
// just allowed (536,870,912 bytes), while 16384 x 16384 is too large.
bool within(std::uint64_t width, std::uint64_t height, const DecodeLimits& limits) {
    return width > 0 && height > 0 && width <= static_cast<std::uint64_t>(limits.max_width) &&
           height <= static_cast<std::uint64_t>(limits.max_height) && width * height * 4 <= limits.max_bytes;
}

Failure<PictureError> unreadable(std::string detail) {
    return fail(PictureError{PictureFailure::Unreadable, std::move(detail)});
}
Failure<PictureError> too_large() { return fail(PictureError{PictureFailure::TooLarge, "the picture is too large"}); }

// The first frame of a still or animated WebP.
Result<gui::Picture, PictureError> decode_webp(std::span<const std::uint8_t> bytes, const DecodeLimits& limits) {
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(bytes.data(), bytes.size(), &features) != VP8_STATUS_OK)
        return unreadable("the WebP picture could not be read");
    // An animation's canvas may be larger than its first frame: the limits
    // apply to the canvas, which is what gets allocated.
    WebPData data{bytes.data(), bytes.size()};
    WebPAnimDecoderOptions options;
    if (!WebPAnimDecoderOptionsInit(&options)) return unreadable("the WebP decoder could not start");
    options.color_mode = MODE_RGBA;
    options.use_threads = 0;
    // This demuxer serves just to learn the canvas size, and is deleted before the size check can
    // return.
    WebPDemuxer* demux = WebPDemux(&data);
    if (!demux) return unreadable("the WebP picture could not be read");
    const auto w = WebPDemuxGetI(demux, WEBP_FF_CANVAS_WIDTH), h = WebPDemuxGetI(demux, WEBP_FF_CANVAS_HEIGHT);
    WebPDemuxDelete(demux);
    if (!within(w, h, limits)) return too_large();
    // The decoder reads from the caller's bytes without copying them, so they must stay in place
    // until it is deleted.
    WebPAnimDecoder* decoder = WebPAnimDecoderNew(&data, &options);
    if (!decoder) return unreadable("the WebP picture could not be decoded");
    std::uint8_t* frame = nullptr;
    int timestamp = 0;
    // Starts as the failure, so that both outcomes pass the one delete below.
    Result<gui::Picture, PictureError> out = unreadable("the WebP picture could not be decoded");
    if (WebPAnimDecoderGetNext(decoder, &frame, &timestamp) && frame) {
        const std::size_t n = static_cast<std::size_t>(w) * h * 4;
        // The frame buffer belongs to the decoder and covers the whole canvas; it has to be copied
        // before the decoder goes.
        out = gui::Picture{static_cast<int>(w), static_cast<int>(h), std::vector<std::uint8_t>(frame, frame + n)};
    }
    WebPAnimDecoderDelete(decoder);
    return out;
}

}  // namespace

bool starts_with_jpeg_magic(std::span<const std::uint8_t> bytes) {
    return bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF;
}

bool starts_with_gif_magic(std::span<const std::uint8_t> bytes) {
    // The shared start of GIF87a and GIF89a.
    return bytes.size() >= 4 && std::memcmp(bytes.data(), "GIF8", 4) == 0;
}

Result<std::vector<std::uint8_t>, PictureError> read_picture_file(const std::filesystem::path& path,
                                                                   std::size_t max_file_bytes) {
    auto read = platform::read_whole_file(path, max_file_bytes);
    if (read) return read.release_value();
    const platform::ReadError& error = read.error();
    // Sorts the error numbers into kinds; a missing file, for example, falls to System with the
    // reader's text.
    switch (error.error_number) {
    case EFBIG: return fail(PictureError{PictureFailure::FileTooBig, error.text});
    case EINVAL:
    case EISDIR: return fail(PictureError{PictureFailure::NotAFile, error.text});
    default: return fail(PictureError{PictureFailure::System, error.text});
    }
}

Result<gui::Picture, PictureError> decode_picture(std::span<const std::uint8_t> bytes, const DecodeLimits& limits) {
    if (is_webp(bytes)) return decode_webp(bytes, limits);
    // stb_image takes the length as an int, so a larger one must not reach the cast.
    if (bytes.size() > static_cast<std::size_t>(INT32_MAX)) return too_large();
    const int size = static_cast<int>(bytes.size());
    int w = 0, h = 0, channels = 0;
    if (!stbi_info_from_memory(bytes.data(), size, &w, &h, &channels))
        return unreadable(stbi_failure_reason() ? stbi_failure_reason() : "unknown picture format");
    if (!within(static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h), limits)) return too_large();
    // The final 4 asks for RGBA whatever the file holds; channels still receives the file's own
    // count.
    unsigned char* pixels = stbi_load_from_memory(bytes.data(), size, &w, &h, &channels, 4);
    if (!pixels) return unreadable(stbi_failure_reason() ? stbi_failure_reason() : "the picture could not be decoded");
    gui::Picture picture{w, h, std::vector<std::uint8_t>(pixels, pixels + static_cast<std::size_t>(w) * h * 4)};
    stbi_image_free(pixels);
    return picture;
}

Result<gui::Picture, PictureError> load_picture_file(const std::filesystem::path& path, std::size_t max_file_bytes,
                                                     const DecodeLimits& limits) {
    auto bytes = TRY(read_picture_file(path, max_file_bytes));
    return decode_picture(bytes, limits);
}

}  // namespace tolvenar::pictures
