// Shared bit packing of the two Base32 alphabets: five bits per character,
// most significant first, no padding, unused low bits of the last character
// zero. Internal to the encoding module.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "encoding/bit_unpack.h"
#include "encoding/encoding_error.h"
#include "result/result.h"

namespace tolvenar::encoding::detail {

using Base32Values = SymbolValues;

constexpr Base32Values base32_values(std::string_view symbols) {
    Base32Values values{};
    for (auto& v : values) v = -1;
    for (std::size_t i = 0; i < symbols.size(); ++i)
        values[static_cast<unsigned char>(symbols[i])] = static_cast<std::int8_t>(i);
    return values;
}

constexpr std::size_t base32_encoded_size(std::size_t byte_count) { return (byte_count * 8 + 4) / 5; }

// The byte count a text of this length decodes to, or an error when no whole
// number of bytes gives that length.
Result<std::size_t, DecodeError> base32_decoded_size(std::size_t text_length);

void base32_encode_into(std::span<const std::uint8_t> bytes, std::span<char> out, const char* symbols);

// `out` must already have the size base32_decoded_size gives for the text.
// On failure `out` is zeroed, so no partial secret is left behind.
Result<void, DecodeError> base32_decode_into(std::string_view text, std::span<std::uint8_t> out,
                                             const Base32Values& values);

}  // namespace tolvenar::encoding::detail
