// Hexadecimal: written in lower case, read in either case, two digits a byte.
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

std::string hex_encode(std::span<const std::uint8_t> bytes);
// Writes exactly 2 × bytes.size() characters.
void hex_encode_into(std::span<const std::uint8_t> bytes, std::span<char> out);

// Some formats accept only lower-case digits ("0"–"9", "a"–"f").
enum class HexCase : std::uint8_t { Either, LowerOnly };

Result<std::vector<std::uint8_t>, DecodeError> hex_decode(std::string_view text, HexCase accepted = HexCase::Either);
// Decodes into exactly out.size() bytes (WrongSize otherwise); out is zeroed on failure.
Result<void, DecodeError> hex_decode_into(std::string_view text, std::span<std::uint8_t> out,
                                          HexCase accepted = HexCase::Either);
Result<SecureBytes, DecodeError> hex_decode_secret(std::string_view text, HexCase accepted = HexCase::Either);

}  // namespace tolvenar::encoding
