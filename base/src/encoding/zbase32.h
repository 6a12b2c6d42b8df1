// z-base-32 ("ybndrfg8ejkmcpqxot1uwisza345h769"): lower case only, five bits
// per character most significant first, no padding. The ID texts use it.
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

inline constexpr std::string_view ZBASE32_ALPHABET = "ybndrfg8ejkmcpqxot1uwisza345h769";

std::size_t zbase32_encoded_size(std::size_t byte_count);
std::string zbase32_encode(std::span<const std::uint8_t> bytes);
// Writes into a buffer of exactly zbase32_encoded_size characters (for texts
// that must not end up in a std::string).
void zbase32_encode_into(std::span<const std::uint8_t> bytes, std::span<char> out);

// Strict: lower-case alphabet only, a length some byte count gives, unused
// low bits of the last character zero.
Result<std::vector<std::uint8_t>, DecodeError> zbase32_decode(std::string_view text);
// Decodes into exactly out.size() bytes (WrongSize otherwise); out is zeroed on failure.
Result<void, DecodeError> zbase32_decode_into(std::string_view text, std::span<std::uint8_t> out);
Result<SecureBytes, DecodeError> zbase32_decode_secret(std::string_view text);

}  // namespace tolvenar::encoding
