/*
 * Checks the text codecs against fixed vectors, malformed input and the decoders that fill secret
 * buffers. One table of rows drives the encoders and decoders in both directions, and a second one
 * pairs bad texts with the exact error expected. The later tests cover what such tables do not
 * show: Crockford's aliases, the hex case rule, and what a fixed buffer holds after a failed
 * decode.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "encoding/base64.h"
#include "encoding/crockford.h"
#include "encoding/hex.h"
#include "encoding/zbase32.h"

namespace tolvenar::encoding {
namespace {

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }
// For literals known to be valid hex only, since the result is unwrapped without a check.
std::vector<std::uint8_t> from_hex(std::string_view text) { return hex_decode(text).value(); }

// The Base32 rows are the RFC 4648 test vectors (Python's base64.b32encode)
// with the alphabet translated and the padding removed.
struct Row {
    const char* name;
    std::vector<std::uint8_t> bytes;
    const char* zbase32;
    const char* crockford;
    const char* base64;
    const char* base64url;
};

// The rows from empty to "foobar" go through every remainder of a byte count by 3 and by 5, so
// each possible partial last group of Base64 and Base32 occurs. "high bits" is chosen to give the
// values 62 and 63, the only two symbols in which the Base64 alphabets differ. The 32-byte row
// takes 52 Base32 characters, and 44 or 43 in Base64.
std::vector<Row> rows() {
    std::vector<std::uint8_t> sequence;
    for (int i = 0; i < 32; ++i) sequence.push_back(static_cast<std::uint8_t>(i));
    return {
        {"empty", {}, "", "", "", ""},
        {"f", bytes_of("f"), "ca", "CR", "Zg==", "Zg"},
        {"fo", bytes_of("fo"), "c3zo", "CSQG", "Zm8=", "Zm8"},
        {"foo", bytes_of("foo"), "c3zs6", "CSQPY", "Zm9v", "Zm9v"},
        {"foob", bytes_of("foob"), "c3zs6ao", "CSQPYRG", "Zm9vYg==", "Zm9vYg"},
        {"fooba", bytes_of("fooba"), "c3zs6aub", "CSQPYRK1", "Zm9vYmE=", "Zm9vYmE"},
        {"foobar", bytes_of("foobar"), "c3zs6aubqe", "CSQPYRK1E8", "Zm9vYmFy", "Zm9vYmFy"},
        {"high bits", from_hex("fbffbf"), "9x956", "ZFZVY", "+/+/", "-_-_"},
        {"32 bytes", sequence, "yyyoryarywdyqnyjbefoadeqbhebnrounoktcfaadrpbs8y7daxo",
         "000G40R40M30E209185GR38E1W8124GK2GAHC5RR34D1P70X3RFG",
         "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=", "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8"},
    };
}

TEST(Encoding, KnownVectorsRoundTrip) {
    for (const Row& row : rows()) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(zbase32_encode(row.bytes), row.zbase32);
        EXPECT_EQ(crockford_encode(row.bytes), row.crockford);
        EXPECT_EQ(base64_encode(row.bytes), row.base64);
        EXPECT_EQ(base64url_encode(row.bytes), row.base64url);
        EXPECT_EQ(zbase32_decode(row.zbase32).value(), row.bytes);
        EXPECT_EQ(crockford_decode(row.crockford).value(), row.bytes);
        EXPECT_EQ(base64_decode(row.base64).value(), row.bytes);
        EXPECT_EQ(base64url_decode(row.base64url).value(), row.bytes);
        // Hex has no column in the table, so here it is only checked against itself; fixed hex
        // texts follow in a later test.
        EXPECT_EQ(hex_decode(hex_encode(row.bytes)).value(), row.bytes);
    }
}

TEST(Encoding, StrictDecodersRefuse) {
    using Decode = Result<std::vector<std::uint8_t>, DecodeError> (*)(std::string_view);
    struct Bad {
        const char* name;
        Decode decode;
        const char* text;
        DecodeError error;
    };
    // hex_decode has a second parameter, and a default argument does not make it fit the
    // one-argument pointer type, hence the wrapper. The call inside is qualified because this
    // local name hides the function.
    const Decode hex_decode = [](std::string_view text) { return encoding::hex_decode(text); };
    // The expected error also fixes the order of the checks. The line break makes nine characters,
    // so the length fails before the character is looked at, while the blank in "Zm9v Zm9" keeps
    // the length at eight and is found as a character. For the trailing bits, "cb" has the values
    // 12 and 1, or 01100 00001: the first eight bits form a byte and the remaining 01 is not zero.
    const Bad cases[] = {
        {"zbase32 upper case", zbase32_decode, "CA", DecodeError::BadCharacter},
        {"zbase32 outside alphabet", zbase32_decode, "cl", DecodeError::BadCharacter},
        {"zbase32 length 1", zbase32_decode, "c", DecodeError::BadLength},
        {"zbase32 length 3", zbase32_decode, "c3z", DecodeError::BadLength},
        {"zbase32 length 6", zbase32_decode, "c3zs6a", DecodeError::BadLength},
        {"zbase32 trailing bits", zbase32_decode, "cb", DecodeError::BadPadding},
        {"crockford U", crockford_decode, "CU", DecodeError::BadCharacter},
        {"crockford trailing bits", crockford_decode, "CS", DecodeError::BadPadding},
        {"base64 missing padding", base64_decode, "Zg", DecodeError::BadLength},
        {"base64 one pad short", base64_decode, "Zg=", DecodeError::BadLength},
        {"base64 three pads", base64_decode, "Z===", DecodeError::BadCharacter},
        {"base64 pad inside", base64_decode, "Zg==Zm9v", DecodeError::BadCharacter},
        {"base64 line break", base64_decode, "Zm9v\nYmFy", DecodeError::BadLength},
        {"base64 url alphabet", base64_decode, "-_-_", DecodeError::BadCharacter},
        {"base64 trailing bits", base64_decode, "Zh==", DecodeError::BadPadding},
        {"base64url padded", base64url_decode, "Zg==", DecodeError::BadCharacter},
        {"base64url standard alphabet", base64url_decode, "+/+/", DecodeError::BadCharacter},
        {"base64url lone symbol", base64url_decode, "Zm9vY", DecodeError::BadLength},
        {"base64url trailing bits", base64url_decode, "Zm9", DecodeError::BadPadding},
        {"base64url blank", base64url_decode, "Zm9v Zm9", DecodeError::BadCharacter},
        {"hex odd", hex_decode, "abc", DecodeError::BadLength},
        {"hex non-digit", hex_decode, "0g", DecodeError::BadCharacter},
        {"hex blank", hex_decode, " 0", DecodeError::BadCharacter},
    };
    for (const Bad& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = c.decode(c.text);
        // ASSERT leaves the test at the first text that is wrongly accepted, because error() below
        // needs a failed result.
        ASSERT_TRUE(result.is_error());
        EXPECT_EQ(result.error(), c.error);
    }
}

TEST(Encoding, CrockfordReadsTypedForms) {
    // Lower case, I/L as 1, O as 0, hyphens skipped: all give the same bytes.
    for (const char* text : {"CSQPYRK1E8", "csqpyrk1e8", "CSQPY-RKiE8", "csqpyrkle8", "C-S-Q-P-Y-R-K-1-E-8"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(crockford_decode(text).value(), bytes_of("foobar"));
    }
    // "foobar" has no zero symbol in its text, so the alias "O" needs a case of its own.
    EXPECT_EQ(crockford_decode("o0").value(), crockford_decode("00").value());
    EXPECT_EQ(crockford_symbol('i'), '1');
    EXPECT_EQ(crockford_symbol('o'), '0');
    EXPECT_EQ(crockford_symbol('z'), 'Z');
    // "u" is no symbol at all and "-" is merely skipped when decoding, yet both give NUL here.
    EXPECT_EQ(crockford_symbol('u'), '\0');
    EXPECT_EQ(crockford_symbol('-'), '\0');
}

TEST(Encoding, HexWritesLowerReadsEither) {
    auto bytes = from_hex("00ff10ab");
    EXPECT_EQ(hex_encode(bytes), "00ff10ab");
    EXPECT_EQ(hex_decode("00FF10AB").value(), bytes);
    EXPECT_EQ(hex_decode("00Ff10aB").value(), bytes);
    EXPECT_EQ(hex_decode("00ff10ab", HexCase::LowerOnly).value(), bytes);
    // A single upper-case digit is enough to refuse the text when only lower case is accepted.
    EXPECT_EQ(hex_decode("00fF10ab", HexCase::LowerOnly).error(), DecodeError::BadCharacter);
}

TEST(Encoding, SecretDecodingIntoFixedBuffers) {
    // The bytes run from 0xa0 to 0xbf, so none is zero and a wiped buffer cannot be mistaken for
    // the key.
    std::vector<std::uint8_t> key(32);
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(0xa0 + i);

    SecretArray<32> into;
    ASSERT_TRUE(base64url_decode_into(base64url_encode(key), into.mutable_bytes()).has_value());
    EXPECT_TRUE(std::equal(key.begin(), key.end(), into.data()));

    // A failure half-way leaves no partial secret behind.
    std::string text = hex_encode(key);
    // Character 40 is the high digit of byte 20, so 20 bytes have already been decoded when the
    // error is found.
    text[40] = 'x';
    auto failed = hex_decode_into(text, into.mutable_bytes());
    ASSERT_TRUE(failed.is_error());
    EXPECT_EQ(failed.error(), DecodeError::BadCharacter);
    // `into` still held the whole key from the decode above, so this also shows that the 12 bytes
    // after the bad digit are wiped, not just those written by the failed call.
    EXPECT_EQ(into, SecretArray<32>());

    EXPECT_EQ(zbase32_decode_into(zbase32_encode(key), into.mutable_bytes()).has_value(), true);
    // Both texts are valid in themselves but give 3 and 6 bytes, not 32.
    EXPECT_EQ(base64_decode_into("Zm9v", into.mutable_bytes()).error(), DecodeError::WrongSize);
    EXPECT_EQ(crockford_decode_into("CSQPYRK1E8", into.mutable_bytes()).error(), DecodeError::WrongSize);

    SecureBytes secret = base64_decode_secret(base64_encode(key)).release_value();
    EXPECT_EQ(secret, SecureBytes(key));
    EXPECT_EQ(hex_decode_secret(hex_encode(key)).value(), SecureBytes(key));
    EXPECT_EQ(zbase32_decode_secret("c3zs6aubqe").value(), SecureBytes(bytes_of("foobar")));
    EXPECT_EQ(crockford_decode_secret("CSQPYRK1E8").value(), SecureBytes(bytes_of("foobar")));
    EXPECT_EQ(base64url_decode_secret("Zm9vYg").value(), SecureBytes(bytes_of("foob")));
}

}  // namespace
}  // namespace tolvenar::encoding
