/*
 * Binds the shared Base32 code to the z-base-32 alphabet. Each decoder gets the byte count from
 * the text length before it unpacks, so a bad length is reported ahead of a bad character.
 */
#include "encoding/zbase32.h"

#include "encoding/base32_core.h"

namespace tolvenar::encoding {
namespace {

// Built from the alphabet alone, with no aliases or skipped characters, so upper case and hyphens
// are refused.
constexpr detail::Base32Values ZBASE32_VALUES = detail::base32_values(ZBASE32_ALPHABET);

}  // namespace

std::size_t zbase32_encoded_size(std::size_t byte_count) { return detail::base32_encoded_size(byte_count); }

void zbase32_encode_into(std::span<const std::uint8_t> bytes, std::span<char> out) {
    detail::base32_encode_into(bytes, out, ZBASE32_ALPHABET.data());
}

std::string zbase32_encode(std::span<const std::uint8_t> bytes) {
    std::string out(zbase32_encoded_size(bytes.size()), '\0');
    zbase32_encode_into(bytes, out);
    return out;
}

Result<void, DecodeError> zbase32_decode_into(std::string_view text, std::span<std::uint8_t> out) {
    std::size_t size = TRY(detail::base32_decoded_size(text.size()));
    // 52 characters give 52 * 5 / 8 = 32 bytes; a buffer of another size is refused before
    // unpacking.
    if (size != out.size()) return fail(DecodeError::WrongSize);
    return detail::base32_decode_into(text, out, ZBASE32_VALUES);
}

Result<std::vector<std::uint8_t>, DecodeError> zbase32_decode(std::string_view text) {
    std::vector<std::uint8_t> out(TRY(detail::base32_decoded_size(text.size())));
    TRY(detail::base32_decode_into(text, out, ZBASE32_VALUES));
    return out;
}

Result<SecureBytes, DecodeError> zbase32_decode_secret(std::string_view text) {
    // Sized up front and filled in place, so the secret passes through no ordinary vector.
    SecureBytes out(TRY(detail::base32_decoded_size(text.size())));
    TRY(detail::base32_decode_into(text, out.mutable_bytes(), ZBASE32_VALUES));
    return out;
}

}  // namespace tolvenar::encoding
