// Strict Base64 (RFC 4648): the standard alphabet always with "=" padding,
// and base64url always without. Decoders accept nothing else: no white
// space, no line breaks, no missing or extra "=", unused bits zero.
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

// Standard alphabet ("+", "/"), padded with "=".
std::size_t base64_encoded_size(std::size_t byte_count);
std::string base64_encode(std::span<const std::uint8_t> bytes);
void base64_encode_into(std::span<const std::uint8_t> bytes, std::span<char> out);
Result<std::vector<std::uint8_t>, DecodeError> base64_decode(std::string_view text);
// Decodes into exactly out.size() bytes (WrongSize otherwise); out is zeroed on failure.
Result<void, DecodeError> base64_decode_into(std::string_view text, std::span<std::uint8_t> out);
Result<SecureBytes, DecodeError> base64_decode_secret(std::string_view text);

// URL-safe alphabet ("-", "_"), never padded.
std::size_t base64url_encoded_size(std::size_t byte_count);
std::string base64url_encode(std::span<const std::uint8_t> bytes);
void base64url_encode_into(std::span<const std::uint8_t> bytes, std::span<char> out);
Result<std::vector<std::uint8_t>, DecodeError> base64url_decode(std::string_view text);
Result<void, DecodeError> base64url_decode_into(std::string_view text, std::span<std::uint8_t> out);
Result<SecureBytes, DecodeError> base64url_decode_secret(std::string_view text);

}  // namespace tolvenar::encoding
