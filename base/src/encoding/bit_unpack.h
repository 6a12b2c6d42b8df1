// The decode loop shared by the bit-packed alphabets (Base32, Base64):
// symbols carry a fixed number of bits, most significant first, and the
// unused low bits of the last one must be zero. Internal to the module.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "encoding/encoding_error.h"
#include "result/result.h"

namespace tolvenar::encoding::detail {

// Symbol → value table; -1 marks a character outside the alphabet, -2 one
// that is skipped.
using SymbolValues = std::array<std::int8_t, 256>;

// Unpacks `bits_per_symbol` bits from each symbol into exactly out.size()
// bytes. On failure `out` is zeroed, so no partial secret is left behind.
Result<void, DecodeError> unpack_symbols(std::string_view text, int bits_per_symbol, const SymbolValues& values,
                                         std::span<std::uint8_t> out);

}  // namespace tolvenar::encoding::detail
