// Crockford's Base32 ("0123456789ABCDEFGHJKMNPQRSTVWXYZ"): five bits per
// character most significant first, no padding. The short codes use its symbols.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "encoding/encoding_error.h"
#include "result/result.h"
#include "secret/secure_bytes.h"

namespace tolvenar::encoding {

inline constexpr std::string_view CROCKFORD_ALPHABET = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";

std::size_t crockford_encoded_size(std::size_t byte_count);
std::string crockford_encode(std::span<const std::uint8_t> bytes);
// Writes into a buffer of exactly crockford_encoded_size characters (for texts
// that must not end up in a std::string).
void crockford_encode_into(std::span<const std::uint8_t> bytes, std::span<char> out);

// Reads as Crockford's rules ask: either case, "I" and "L" as "1", "O" as "0",
// "-" skipped; then strict on length and on the unused low bits.
Result<std::vector<std::uint8_t>, DecodeError> crockford_decode(std::string_view text);
// Decodes into exactly out.size() bytes (WrongSize otherwise); out is zeroed on failure.
Result<void, DecodeError> crockford_decode_into(std::string_view text, std::span<std::uint8_t> out);
Result<SecureBytes, DecodeError> crockford_decode_secret(std::string_view text);

// The symbol one typed character stands for under those rules ("i" → '1',
// "o" → '0', "b" → 'B'), or 0 when it stands for none. "-" is not a symbol.
char crockford_symbol(char typed);

}  // namespace tolvenar::encoding
