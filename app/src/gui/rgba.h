// A colour as the painters hand it around: 8-bit sRGB, premultiplied by alpha.
#pragma once

#include <cstdint>

namespace tolvenar::gui {

struct Rgba {
    std::uint8_t r = 0, g = 0, b = 0, a = 0;
    bool operator==(const Rgba&) const = default;
    // The toolkit's packed form: alpha·2^24 + blue·2^16 + green·2^8 + red.
    std::uint32_t packed() const { return r | g << 8 | b << 16 | static_cast<std::uint32_t>(a) << 24; }
};

}  // namespace tolvenar::gui
