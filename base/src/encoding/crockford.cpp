/*
 * Adds Crockford's reading rules to the shared Base32 code by way of the value table alone:
 * aliases, lower case and hyphens are all entries in it, so the unpack loop needs no special
 * cases. Decoders first compute the byte count from the text without its hyphens, then unpack the
 * full text.
 */
#include "encoding/crockford.h"

#include <algorithm>

#include "encoding/base32_core.h"

namespace tolvenar::encoding {
namespace {

constexpr detail::Base32Values make_values() {
    detail::Base32Values values = detail::base32_values(CROCKFORD_ALPHABET);
    // Only letters of the alphabet get a lower-case twin, so "U" and "u" stay at -1 and are
    // refused.
    for (char c : CROCKFORD_ALPHABET)
        if (c >= 'A' && c <= 'Z') values[static_cast<unsigned char>(c - 'A' + 'a')] = values[static_cast<unsigned char>(c)];
    for (char c : {'I', 'i', 'L', 'l'}) values[static_cast<unsigned char>(c)] = 1;
    for (char c : {'O', 'o'}) values[static_cast<unsigned char>(c)] = 0;
    values['-'] = -2;
    return values;
}

constexpr detail::Base32Values CROCKFORD_VALUES = make_values();

Result<std::size_t, DecodeError> decoded_size(std::string_view text) {
    // Hyphens carry no bits and must not count towards the length: "CSQPY-RKiE8" has 11 characters
    // but 10 symbols, which give 6 bytes.
    auto symbols = static_cast<std::size_t>(text.size() - std::count(text.begin(), text.end(), '-'));
    return detail::base32_decoded_size(symbols);
}

}  // namespace

char crockford_symbol(char typed) {
    int value = CROCKFORD_VALUES[static_cast<unsigned char>(typed)];
    // Both negative marks, outside the alphabet and skipped, end up as NUL. Going through the
    // value gives the canonical symbol: "l" has value 1 and returns '1'.
    return value < 0 ? '\0' : CROCKFORD_ALPHABET[static_cast<std::size_t>(value)];
}

std::size_t crockford_encoded_size(std::size_t byte_count) { return detail::base32_encoded_size(byte_count); }

void crockford_encode_into(std::span<const std::uint8_t> bytes, std::span<char> out) {
    // Only the pointer is passed on; the encoder masks its index to 0–31, which fits the 32
    // symbols.
    detail::base32_encode_into(bytes, out, CROCKFORD_ALPHABET.data());
}

std::string crockford_encode(std::span<const std::uint8_t> bytes) {
    std::string out(crockford_encoded_size(bytes.size()), '\0');
    crockford_encode_into(bytes, out);
    return out;
}

Result<void, DecodeError> crockford_decode_into(std::string_view text, std::span<std::uint8_t> out) {
    std::size_t size = TRY(decoded_size(text));
    if (size != out.size()) return fail(DecodeError::WrongSize);
    return detail::base32_decode_into(text, out, CROCKFORD_VALUES);
}

Result<std::vector<std::uint8_t>, DecodeError> crockford_decode(std::string_view text) {
    std::vector<std::uint8_t> out(TRY(decoded_size(text)));
    TRY(detail::base32_decode_into(text, out, CROCKFORD_VALUES));
    return out;
}

Result<SecureBytes, DecodeError> crockford_decode_secret(std::string_view text) {
    SecureBytes out(TRY(decoded_size(text)));
    TRY(detail::base32_decode_into(text, out.mutable_bytes(), CROCKFORD_VALUES));
    return out;
}

}  // namespace tolvenar::encoding
