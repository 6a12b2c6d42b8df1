/*
 * Collects symbol values in a small bit buffer and writes out a byte whenever eight bits are
 * there. Callers must check the text length first: a single symbol of value 0 with an empty `out`
 * would pass here.
 */
#include "encoding/bit_unpack.h"

#include "secret/secure_bytes.h"

namespace tolvenar::encoding::detail {

Result<void, DecodeError> unpack_symbols(std::string_view text, int bits_per_symbol, const SymbolValues& values,
                                         std::span<std::uint8_t> out) {
    std::uint32_t buffer = 0;
    int bits = 0;
    std::size_t at = 0;
    auto failed = [&](DecodeError error) -> Result<void, DecodeError> {
        secure_zero(out.data(), out.size());
        buffer = 0;
        return fail(error);
    };
    for (char c : text) {
        const int value = values[static_cast<unsigned char>(c)];
        // Tested before the general negative check, since -2 would otherwise count as a bad
        // character.
        if (value == -2) continue;
        if (value < 0) return failed(DecodeError::BadCharacter);
        buffer = (buffer << bits_per_symbol) | static_cast<std::uint32_t>(value);
        bits += bits_per_symbol;
        if (bits >= 8) {
            bits -= 8;
            if (at == out.size()) return failed(DecodeError::BadLength);
            out[at++] = static_cast<std::uint8_t>(buffer >> bits);
            buffer &= (1u << bits) - 1;
        }
    }
    if (at != out.size()) return failed(DecodeError::BadLength);
    // The buffer now holds just the unused bits. "Zh" leaves 0001 after its byte, so it is
    // refused.
    if (buffer != 0) return failed(DecodeError::BadPadding);
    return {};
}

}  // namespace tolvenar::encoding::detail
