/*
 * Converts between bytes and pairs of hex digits. The public decoders check the length and provide
 * the buffer, then share one digit loop that relies on that check; encoding likewise goes through
 * one function that insists on the exact output size.
 */
#include "encoding/hex.h"

namespace tolvenar::encoding {
namespace {

constexpr const char* DIGITS = "0123456789abcdef";

// Returns 0 to 15, or -1 for a character that is not accepted; upper case counts only under
// HexCase::Either.
int digit_value(char c, HexCase accepted) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F' && accepted == HexCase::Either) return c - 'A' + 10;
    return -1;
}

// `text` must hold exactly two characters for each byte of `out`, since the indexing is not
// checked here.
Result<void, DecodeError> decode_digits(std::string_view text, std::span<std::uint8_t> out, HexCase accepted) {
    for (std::size_t i = 0; i < out.size(); ++i) {
        int high = digit_value(text[2 * i], accepted);
        int low = digit_value(text[2 * i + 1], accepted);
        if (high < 0 || low < 0) {
            // Wipes all of `out`, including the bytes decoded before the bad digit.
            secure_zero(out.data(), out.size());
            return fail(DecodeError::BadCharacter);
        }
        // "1f" gives 1 << 4 | 15 = 31.
        out[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return {};
}

}  // namespace

void hex_encode_into(std::span<const std::uint8_t> bytes, std::span<char> out) {
    if (out.size() != bytes.size() * 2) fatal("hex: output size does not match");
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        out[2 * i] = DIGITS[bytes[i] >> 4];
        out[2 * i + 1] = DIGITS[bytes[i] & 15];
    }
}

std::string hex_encode(std::span<const std::uint8_t> bytes) {
    std::string out(bytes.size() * 2, '\0');
    hex_encode_into(bytes, out);
    return out;
}

Result<void, DecodeError> hex_decode_into(std::string_view text, std::span<std::uint8_t> out, HexCase accepted) {
    // An odd length must be refused first, because the division below would round it down and
    // could make it match.
    if (text.size() % 2 != 0) return fail(DecodeError::BadLength);
    if (text.size() / 2 != out.size()) return fail(DecodeError::WrongSize);
    return decode_digits(text, out, accepted);
}

Result<std::vector<std::uint8_t>, DecodeError> hex_decode(std::string_view text, HexCase accepted) {
    if (text.size() % 2 != 0) return fail(DecodeError::BadLength);
    std::vector<std::uint8_t> out(text.size() / 2);
    TRY(decode_digits(text, out, accepted));
    return out;
}

Result<SecureBytes, DecodeError> hex_decode_secret(std::string_view text, HexCase accepted) {
    if (text.size() % 2 != 0) return fail(DecodeError::BadLength);
    SecureBytes out(text.size() / 2);
    TRY(decode_digits(text, out.mutable_bytes(), accepted));
    return out;
}

}  // namespace tolvenar::encoding
