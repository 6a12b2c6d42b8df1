/*
 * Packs bytes into five-bit symbols for whichever alphabet the caller passes in. A decoder first
 * derives the byte count from the text length, then unpacks into a buffer of that size.
 */
#include "encoding/base32_core.h"

namespace tolvenar::encoding::detail {

Result<std::size_t, DecodeError> base32_decoded_size(std::size_t text_length) {
    // Remainders of 1, 3 and 6 characters are lengths no byte count encodes to.
    std::size_t bytes = text_length * 5 / 8;
    // Three characters give 15 / 8 = 1 byte, but one byte encodes to 2 characters, so 3 is
    // refused.
    if (base32_encoded_size(bytes) != text_length) return fail(DecodeError::BadLength);
    return bytes;
}

void base32_encode_into(std::span<const std::uint8_t> bytes, std::span<char> out, const char* symbols) {
    if (out.size() != base32_encoded_size(bytes.size())) fatal("base32: output size does not match");
    std::uint32_t buffer = 0;
    int bits = 0;
    std::size_t at = 0;
    for (std::uint8_t byte : bytes) {
        buffer = (buffer << 8) | byte;
        bits += 8;
        while (bits >= 5) {
            bits -= 5;
            out[at++] = symbols[(buffer >> bits) & 31];
        }
        buffer &= (1u << bits) - 1;
    }
    // Zeros fill the last symbol from below: after 0x66 the bits 110 remain and become 11000 = 24.
    if (bits > 0) out[at++] = symbols[(buffer << (5 - bits)) & 31];
    buffer = 0;
}

Result<void, DecodeError> base32_decode_into(std::string_view text, std::span<std::uint8_t> out,
                                             const Base32Values& values) {
    return unpack_symbols(text, 5, values, out);
}

}  // namespace tolvenar::encoding::detail
