// Short codes: 6 or 8 Crockford Base32 characters derived from a 32-byte key,
// read out by one person and typed by another to find what the first published.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tolvenar::codes {

// The length setting as the settings store keeps it.
enum class CodeLength : std::uint8_t {
    Six = 0,
    Eight = 1,
};

// The family of a code; it selects the derivation context and the stretching
// salt, so one key or text gives unrelated results in the two families.
enum class CodeMode : std::uint8_t {
    Room = 0,  // room codes, the codes of community channel rooms included
    Link = 1,  // phone-linking codes
};

constexpr std::size_t code_characters(CodeLength length) { return 2 * static_cast<std::size_t>(length) + 6; }

// Exactly 6 or 8 upper-case symbols of "0123456789ABCDEFGHJKMNPQRSTVWXYZ", no
// separator. It is shown to people, so it is an ordinary text; the secret is
// the code key stretched from it.
using ShortCode = std::string;

// The leading 30 or 40 bits of BLAKE3-derive-key(context of mode, key), five
// bits per character, most significant first.
ShortCode derive_short_code(std::span<const std::uint8_t, 32> key, CodeLength length, CodeMode mode);

// True when the room code of room_key with that length is exactly `presented`
// (already normalised: upper case, no "-").
bool verify_short_code(std::span<const std::uint8_t, 32> room_key, std::string_view presented, CodeLength length);

// Reads a typed code: white space trimmed, either case, blanks and "-"
// skipped, "I" and "L" as "1", "O" as "0"; anything else refuses the text.
// Gives the normalised code of exactly 6 or 8 characters, or nothing.
std::optional<ShortCode> parse_code_text(std::string_view text);

}  // namespace tolvenar::codes
