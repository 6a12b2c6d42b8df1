// PNG bytes for the badge picture tests.
#pragma once

#include "testing/png_write.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace tolvenar::badges::testing {

// One colour is repeated w × h times and encoded with a row stride of w * 4 bytes. The encoder
// allocates its output, so it is copied into the string first and then released with the matching
// STBIW_FREE.
inline std::string png_bytes(int w, int h, std::array<std::uint8_t, 4> rgba) {
    std::vector<std::uint8_t> pixels;
    for (int i = 0; i < w * h; ++i) pixels.insert(pixels.end(), rgba.begin(), rgba.end());
    int size = 0;
    unsigned char* out = stbi_write_png_to_mem(pixels.data(), w * 4, w, h, 4, &size);
    std::string bytes(reinterpret_cast<const char*>(out), static_cast<std::size_t>(size));
    STBIW_FREE(out);
    return bytes;
}

// Works bit by bit without a table: 0u - (crc & 1u) is all ones when the low bit is set and zero
// otherwise, so the polynomial is mixed in without a branch.
inline std::uint32_t crc32(const std::string& data) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char c : data) {
        crc ^= c;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A small file whose header declares w × h pixels.
inline std::string png_declaring(std::uint32_t w, std::uint32_t h) {
    // PNG stores its numbers with the high byte first: 258 becomes 00 00 01 02.
    const auto be = [](std::uint32_t v) {
        return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                           static_cast<char>(v)};
    };
    // The length counts the data alone, while the checksum covers kind and data together.
    const auto chunk = [&](const std::string& kind, const std::string& data) {
        return be(static_cast<std::uint32_t>(data.size())) + kind + data + be(crc32(kind + data));
    };
    std::string header = be(w) + be(h) + std::string{8, 6, 0, 0, 0};
    // The explicit length keeps the zero bytes, at which a plain literal would end. This data is
    // the same for any w and h, so the file stays small however large the header claims to be.
    const std::string idat("\x78\x9c\x03\x00\x00\x00\x00\x01", 8);
    return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunk("IDAT", idat) + chunk("IEND", "");
}

}  // namespace tolvenar::badges::testing
