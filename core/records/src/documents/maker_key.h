// The maker's Ed25519 public key, which signs the badge list, the status
// documents, the sanctions list and the level certificates. It is chosen at
// build time (the CMake option TOLVENAR_MAKER_KEY) as a 52-character ID text.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tolvenar::documents {

using MakerKey = std::array<std::uint8_t, 32>;

// The built-in key as its ID text.
std::string_view maker_key_text();

// An ID text read as a maker key: trimmed, ASCII letters lowered, 52
// z-base-32 characters that decompress to a curve point.
std::optional<MakerKey> parse_maker_key(std::string_view text);

// The built-in key, parsed once. The build checks its form, so a key that
// does not read is a broken build and ends the program.
const MakerKey& maker_key();

}  // namespace tolvenar::documents
