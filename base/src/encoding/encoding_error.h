// The one error kind of the text codecs (z-base-32, Crockford, base64, hex).
#pragma once

#include <cstdint>

namespace tolvenar::encoding {

enum class DecodeError : std::uint8_t {
    BadCharacter,  // a character outside the alphabet (or "=" where none may be)
    BadLength,     // a length that no whole number of bytes gives
    BadPadding,    // unused trailing bits not zero, or "=" padding malformed
    WrongSize,     // decoded fine, but not the number of bytes the caller needs
};

}  // namespace tolvenar::encoding
