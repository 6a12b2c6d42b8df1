/*
 * Turns clipboard bytes into an RGBA picture, or gives nullopt when they break a rule.
 * decode_clipboard_picture picks the path by format: a bitmap goes to decode_dib, which reads
 * header, masks and rows itself, and the rest must open with the PNG signature before the shared
 * picture decoder gets it. In decode_dib the size, depth and length checks all come before the
 * pixel buffer is allocated, so the row loop can read through plain pointers. No state is kept
 * between calls.
 */
#include "room_screen/chat/clipboard_picture.h"

#include "pictures/picture_file.h"

#include <bit>
#include <cstring>

namespace tolvenar::room_screen::chat {

namespace {

constexpr int MAX_SIDE = 16'384;
constexpr std::uint64_t MAX_PIXEL_BYTES = 1ull << 30;
constexpr std::size_t INFO_HEADER = 40;
constexpr std::size_t V5_HEADER = 124;
constexpr std::uint32_t BI_RGB = 0;
constexpr std::uint32_t BI_BITFIELDS = 3;

// Little-endian read without a bounds check: the caller must already know that at + 4 lies within
// the bytes.
std::uint32_t u32_at(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
           static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
std::uint16_t u16_at(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

// One channel of a pixel through its mask, widened to 8 bits.
struct Channel {
    std::uint32_t mask = 0;
    int shift = 0;
    int bits = 0;
    explicit Channel(std::uint32_t m) : mask(m) {
        // A zero mask keeps shift at 0. countr_zero would give 32, and shifting a 32-bit value by
        // 32 is undefined.
        if (m == 0) return;
        shift = std::countr_zero(m);
        bits = std::popcount(m);
    }
    std::uint8_t operator()(std::uint32_t pixel) const {
        if (mask == 0) return 0;
        const std::uint32_t value = (pixel & mask) >> shift;
        // Wide channels keep their top 8 bits: a 10-bit 1023 becomes 1023 >> 2 = 255.
        if (bits >= 8) return static_cast<std::uint8_t>(value >> (bits - 8));
        // Narrow channels scale with rounding so that full stays full: for 5 bits top is 31, 31
        // gives 255, and 16 gives (4080 + 15) / 31 = 132.
        const std::uint32_t top = (1u << bits) - 1;
        return static_cast<std::uint8_t>((value * 255 + top / 2) / top);
    }
};

}  // namespace

std::optional<gui::Picture> decode_dib(std::span<const std::uint8_t> bytes) {
    // Some owners hand a whole BMP file; its 14-byte file header goes.
    if (bytes.size() >= 14 && bytes[0] == 'B' && bytes[1] == 'M') bytes = bytes.subspan(14);
    // Offsets count from the info header from here on, and 40 bytes cover each fixed field read
    // below.
    if (bytes.size() < INFO_HEADER) return std::nullopt;
    const std::uint32_t header = u32_at(bytes, 0);
    const bool known = header == INFO_HEADER || header == 52 || header == 56 || header == 108 || header == V5_HEADER;
    // The whole declared header must be present, since the masks of the longer headers are read
    // from inside it.
    if (!known || header > bytes.size()) return std::nullopt;
    const auto width = static_cast<std::int32_t>(u32_at(bytes, 4));
    const auto raw_height = static_cast<std::int32_t>(u32_at(bytes, 8));
    const std::uint16_t bit_count = u16_at(bytes, 14);
    std::uint32_t compression = u32_at(bytes, 16);
    const std::uint32_t palette = u32_at(bytes, 32);
    if (width <= 0 || raw_height == 0 || raw_height == INT32_MIN) return std::nullopt;
    // A negative height marks rows stored from the top down. It is widened to 64 bits before the
    // sign is turned.
    const bool top_down = raw_height < 0;
    const std::int64_t height = top_down ? -static_cast<std::int64_t>(raw_height) : raw_height;
    if (width > MAX_SIDE || height > MAX_SIDE) return std::nullopt;
    if (static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) * 4 > MAX_PIXEL_BYTES) return std::nullopt;
    if (bit_count != 24 && bit_count != 32) return std::nullopt;
    if (compression != BI_RGB && !(compression == BI_BITFIELDS && bit_count == 32)) return std::nullopt;

    std::size_t offset = header;
    std::uint32_t masks[4] = {0x00FF0000, 0x0000FF00, 0x000000FF, 0};
    // Only headers of 56 bytes or more have an alpha mask, at byte 52; for the shorter ones it
    // stays 0, which means opaque.
    if (header >= 56) masks[3] = u32_at(bytes, 52);
    // A 32-bit BI_RGB picture that names an alpha mask keeps its alpha.
    if (bit_count == 32 && compression == BI_RGB && masks[3] == 0xFF000000) compression = BI_BITFIELDS;
    else if (compression == BI_RGB) masks[3] = 0;
    if (compression == BI_BITFIELDS) {
        // The colour masks start at byte 40 in both layouts: inside a longer header, or right
        // behind a plain one. Only the second case moves the pixel offset.
        const std::size_t at = 40;
        if (header == INFO_HEADER) {
            // The three masks follow a plain info header.
            if (bytes.size() < offset + 12) return std::nullopt;
            offset += 12;
        }
        const std::uint32_t r = u32_at(bytes, at), g = u32_at(bytes, at + 4), b = u32_at(bytes, at + 8);
        // Three zero masks leave the default order in place, which a BI_RGB picture switched over
        // above may rely on.
        if (r != 0 || g != 0 || b != 0) masks[0] = r, masks[1] = g, masks[2] = b;
    }
    if (palette > 256) return std::nullopt;
    // A colour table may be present even at 24 or 32 bits; its 4-byte entries are skipped, not
    // used.
    offset += static_cast<std::size_t>(palette) * 4;

    // Rows are padded to 4 bytes: 3 pixels of 24 bits are 72 bits, (72 + 31) / 32 = 3 words, so 12
    // bytes.
    const std::uint64_t stride = (static_cast<std::uint64_t>(width) * bit_count + 31) / 32 * 4;
    // The offset is tested first, or the subtraction after it would wrap around.
    if (offset > bytes.size() || stride * static_cast<std::uint64_t>(height) > bytes.size() - offset)
        return std::nullopt;

    const Channel red(masks[0]), green(masks[1]), blue(masks[2]), alpha(masks[3]);
    gui::Picture picture{width, static_cast<int>(height),
                         std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4)};
    for (std::int64_t y = 0; y < height; ++y) {
        // Bottom-up bitmaps store their last row first, so output row 0 reads source row height -
        // 1.
        const std::int64_t source_row = top_down ? y : height - 1 - y;
        const std::uint8_t* row = bytes.data() + offset + static_cast<std::size_t>(source_row * stride);
        std::uint8_t* out = picture.rgba.data() + static_cast<std::size_t>(y) * width * 4;
        for (std::int32_t x = 0; x < width; ++x, out += 4) {
            if (bit_count == 24) {
                const std::uint8_t* p = row + static_cast<std::size_t>(x) * 3;
                out[0] = p[2], out[1] = p[1], out[2] = p[0], out[3] = 255;
                continue;
            }
            const std::uint8_t* p = row + static_cast<std::size_t>(x) * 4;
            const std::uint32_t pixel = static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
                                        static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
            out[0] = red(pixel), out[1] = green(pixel), out[2] = blue(pixel);
            // Without an alpha mask the channel would read 0 and the picture would be fully
            // transparent, so 255 is written instead.
            out[3] = masks[3] ? alpha(pixel) : 255;
        }
    }
    return picture;
}

std::optional<gui::Picture> decode_clipboard_picture(const platform::ClipboardPictureBytes& held) {
    if (held.format == platform::ClipboardPictureFormat::Bitmap) return decode_dib(held.bytes);
    static constexpr std::uint8_t PNG_MAGIC[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (held.bytes.size() < sizeof PNG_MAGIC || std::memcmp(held.bytes.data(), PNG_MAGIC, sizeof PNG_MAGIC) != 0)
        return std::nullopt;
    auto decoded = pictures::decode_picture(held.bytes, pictures::DecodeLimits{MAX_SIDE, MAX_SIDE, MAX_PIXEL_BYTES});
    if (!decoded) return std::nullopt;
    gui::Picture picture = decoded.release_value();
    // Callers get a picture only if its buffer covers width × height × 4 bytes.
    if (picture.width <= 0 || picture.height <= 0 ||
        picture.rgba.size() < static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height) * 4)
        return std::nullopt;
    return picture;
}

}  // namespace tolvenar::room_screen::chat
