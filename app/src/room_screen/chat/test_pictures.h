// For tests only: small PNG files made in memory.
#pragma once

#include <cstdint>
#include <vector>

#include "testing/png_write.h"

namespace tolvenar::room_screen::chat::testing {

// Every channel of every pixel 0x80.
inline std::vector<std::uint8_t> png_bytes(int width, int height) {
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4, 0x80);
    std::vector<std::uint8_t> bytes;
    stbi_write_png_to_func(
        [](void* context, void* data, int size) {
            auto* out = static_cast<std::vector<std::uint8_t>*>(context);
            out->insert(out->end(), static_cast<std::uint8_t*>(data), static_cast<std::uint8_t*>(data) + size);
        },
        &bytes, width, height, 4, pixels.data(), width * 4);
    return bytes;
}

}  // namespace tolvenar::room_screen::chat::testing
