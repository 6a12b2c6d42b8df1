/*
 * Encodes and decodes both Base64 forms with one set of helpers, steered by a Variant (symbols and
 * padding) and a value table built from it at compile time. Encoding sizes the output first, then
 * turns groups of three bytes into four symbols. Decoding first works out from the length and the
 * trailing "=" which symbols carry data and how many bytes they give, then hands those symbols to
 * the shared unpack loop. The public functions only choose the variant and the kind of output
 * buffer.
 */
#include "encoding/base64.h"

#include <array>

#include "encoding/bit_unpack.h"

namespace tolvenar::encoding {
namespace {

struct Variant {
    const char* symbols;
    bool padded;
};

constexpr Variant STANDARD{"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/", true};
constexpr Variant URL{"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_", false};

using Values = detail::SymbolValues;

constexpr Values make_values(const Variant& variant) {
    Values values{};
    for (auto& v : values) v = -1;
    // The loop stops at 64, so the literal's terminating NUL gets no value. "=" keeps -1 in both
    // tables, so one that reaches the unpack loop is a bad character.
    for (int i = 0; i < 64; ++i) values[static_cast<unsigned char>(variant.symbols[i])] = static_cast<std::int8_t>(i);
    return values;
}

constexpr Values STANDARD_VALUES = make_values(STANDARD);
constexpr Values URL_VALUES = make_values(URL);

std::size_t encoded_size(std::size_t n, const Variant& variant) {
    // Padded output rounds up to whole groups of four, unpadded output to whole symbols: one byte
    // takes 4 or (4 + 2) / 3 = 2 characters, two bytes take 4 or 3.
    return variant.padded ? (n + 2) / 3 * 4 : (n * 4 + 2) / 3;
}

void encode_into(std::span<const std::uint8_t> bytes, std::span<char> out, const Variant& variant) {
    // The writes below are not bounds-checked, so a buffer of any other size must stop here.
    if (out.size() != encoded_size(bytes.size(), variant)) fatal("base64: output size does not match");
    const char* s = variant.symbols;
    std::size_t i = 0, at = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        // v holds 24 bits, so the top shift leaves just six and needs no mask. "foo" is 0x666f6f,
        // whose top six bits are 25, "Z".
        out[at++] = s[v >> 18];
        out[at++] = s[(v >> 12) & 63];
        out[at++] = s[(v >> 6) & 63];
        out[at++] = s[v & 63];
    }
    std::size_t rest = bytes.size() - i;
    if (rest == 0) return;
    // The leftover bytes take the same high positions as in a full group, and the absent ones
    // count as zero. That makes the unused low bits of the last symbol zero, as the decoder
    // demands: "f" gives 25 and 32, "Zg".
    std::uint32_t v = std::uint32_t{bytes[i]} << 16;
    if (rest == 2) v |= std::uint32_t{bytes[i + 1]} << 8;
    out[at++] = s[v >> 18];
    out[at++] = s[(v >> 12) & 63];
    if (rest == 2) out[at++] = s[(v >> 6) & 63];
    // One leftover byte gets two "=", two get one, which completes the group of four.
    if (variant.padded) {
        if (rest == 1) out[at++] = '=';
        out[at++] = '=';
    }
}

// The symbols that carry data (padding cut off) and the byte count they give.
struct Shape {
    std::string_view symbols;
    std::size_t bytes;
};

Result<Shape, DecodeError> shape_of(std::string_view text, const Variant& variant) {
    std::string_view symbols = text;
    if (variant.padded) {
        if (text.size() % 4 != 0) return fail(DecodeError::BadLength);
        std::size_t pad = 0;
        // At most two "=" are cut off. A third stays among the symbols and fails later as a bad
        // character, as in "Z===".
        while (pad < 2 && !symbols.empty() && symbols.back() == '=') {
            symbols.remove_suffix(1);
            ++pad;
        }
    }
    // A lone symbol after the last full group carries only six bits: no byte.
    if (symbols.size() % 4 == 1) return fail(DecodeError::BadLength);
    // Rounding down drops the unused bits: the two symbols of "Zg==" give 2 * 3 / 4 = 1 byte.
    return Shape{symbols, symbols.size() * 3 / 4};
}

Result<void, DecodeError> decode_symbols(std::string_view symbols, std::span<std::uint8_t> out, const Values& values) {
    return detail::unpack_symbols(symbols, 6, values, out);  // six bits a symbol
}

Result<void, DecodeError> decode_into(std::string_view text, std::span<std::uint8_t> out, const Variant& variant,
                                      const Values& values) {
    Shape shape = TRY(shape_of(text, variant));
    // The size is judged from the length alone, so WrongSize is reported ahead of any bad
    // character in the text.
    if (shape.bytes != out.size()) return fail(DecodeError::WrongSize);
    return decode_symbols(shape.symbols, out, values);
}

Result<std::vector<std::uint8_t>, DecodeError> decode(std::string_view text, const Variant& variant,
                                                      const Values& values) {
    Shape shape = TRY(shape_of(text, variant));
    std::vector<std::uint8_t> out(shape.bytes);
    TRY(decode_symbols(shape.symbols, out, values));
    return out;
}

Result<SecureBytes, DecodeError> decode_secret(std::string_view text, const Variant& variant, const Values& values) {
    Shape shape = TRY(shape_of(text, variant));
    // The bytes are unpacked straight into the SecureBytes, so no ordinary vector holds the secret
    // on the way.
    SecureBytes out(shape.bytes);
    TRY(decode_symbols(shape.symbols, out.mutable_bytes(), values));
    return out;
}

}  // namespace

std::size_t base64_encoded_size(std::size_t n) { return encoded_size(n, STANDARD); }
void base64_encode_into(std::span<const std::uint8_t> bytes, std::span<char> out) { encode_into(bytes, out, STANDARD); }
std::string base64_encode(std::span<const std::uint8_t> bytes) {
    std::string out(base64_encoded_size(bytes.size()), '\0');
    encode_into(bytes, out, STANDARD);
    return out;
}
Result<std::vector<std::uint8_t>, DecodeError> base64_decode(std::string_view text) {
    return decode(text, STANDARD, STANDARD_VALUES);
}
Result<void, DecodeError> base64_decode_into(std::string_view text, std::span<std::uint8_t> out) {
    return decode_into(text, out, STANDARD, STANDARD_VALUES);
}
Result<SecureBytes, DecodeError> base64_decode_secret(std::string_view text) {
    return decode_secret(text, STANDARD, STANDARD_VALUES);
}

std::size_t base64url_encoded_size(std::size_t n) { return encoded_size(n, URL); }
void base64url_encode_into(std::span<const std::uint8_t> bytes, std::span<char> out) { encode_into(bytes, out, URL); }
std::string base64url_encode(std::span<const std::uint8_t> bytes) {
    std::string out(base64url_encoded_size(bytes.size()), '\0');
    encode_into(bytes, out, URL);
    return out;
}
Result<std::vector<std::uint8_t>, DecodeError> base64url_decode(std::string_view text) {
    return decode(text, URL, URL_VALUES);
}
Result<void, DecodeError> base64url_decode_into(std::string_view text, std::span<std::uint8_t> out) {
    return decode_into(text, out, URL, URL_VALUES);
}
Result<SecureBytes, DecodeError> base64url_decode_secret(std::string_view text) {
    return decode_secret(text, URL, URL_VALUES);
}

}  // namespace tolvenar::encoding
