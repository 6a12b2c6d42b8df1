/*
 * Checks how short codes are derived, verified and read from typed text, and how a code text
 * becomes a code key. Expected values made with outside tools pin the exact bytes, so a changed
 * context, salt, bit order or Argon2 parameter fails here. Random keys check instead that
 * derivation, parsing and verification agree with each other.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "codes/code_key.h"
#include "codes/short_code.h"
#include "crypto/random.h"
#include "encoding/hex.h"

namespace tolvenar::codes {
namespace {

using encoding::hex_encode;

// Gives the bytes 00, 01 and so on up to 1f, an input that is easy to feed to an outside tool and
// whose unequal bytes expose a wrong order.
std::array<std::uint8_t, 32> sequence_key() {
    std::array<std::uint8_t, 32> key;
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i);
    return key;
}

TEST(ShortCode, DerivationMatchesB3sum) {
    // key = bytes 00..1f; b3sum --derive-key "<context>" gives
    //   room: d9bab60e09bd3d07…, link: bbe25bb08f105b3f…
    // whose leading 30 and 40 bits, in Crockford symbols, are the codes.
    struct Row {
        const char* name;
        CodeLength length;
        CodeMode mode;
        const char* code;
    };
    // The room digest begins d9 ba, in bits 11011 00110 11101 and one more; these are 27, 6 and
    // 29, so the code starts with V6X.
    const Row rows[] = {
        {"room six", CodeLength::Six, CodeMode::Room, "V6XBC3"},
        {"room eight", CodeLength::Eight, CodeMode::Room, "V6XBC3G9"},
        {"link six", CodeLength::Six, CodeMode::Link, "QFH5QC"},
        {"link eight", CodeLength::Eight, CodeMode::Link, "QFH5QC4F"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(derive_short_code(sequence_key(), row.length, row.mode), row.code);
    }
}

TEST(ShortCode, DerivedCodesAgreeOnTheirPrefixAndAlwaysParse) {
    for (int i = 0; i < 50; ++i) {
        auto key = crypto::random_secret<32>();
        ShortCode six = derive_short_code(key.bytes(), CodeLength::Six, CodeMode::Room);
        ShortCode eight = derive_short_code(key.bytes(), CodeLength::Eight, CodeMode::Room);
        ASSERT_EQ(six.size(), 6u);
        ASSERT_EQ(eight.size(), 8u);
        // Both lengths read the same leading bits, so the shorter code is a prefix of the longer
        // one.
        EXPECT_EQ(eight.substr(0, 6), six);
        // A derived code passes the parser unchanged: it has no separators and only symbols that
        // map to themselves.
        EXPECT_EQ(parse_code_text(six), six);
        EXPECT_EQ(parse_code_text(eight), eight);
        EXPECT_TRUE(verify_short_code(key.bytes(), six, CodeLength::Six));
        EXPECT_TRUE(verify_short_code(key.bytes(), eight, CodeLength::Eight));
        // Right leading symbols are not enough, as the size must fit the length setting too.
        EXPECT_FALSE(verify_short_code(key.bytes(), six, CodeLength::Eight));
    }
}

TEST(ShortCode, VerifyComparesExactly) {
    auto key = sequence_key();
    EXPECT_TRUE(verify_short_code(key, "V6XBC3G9", CodeLength::Eight));
    // In order: lower case, a separator, a wrong last symbol, two symbols short and a leading
    // blank. Verification does not normalise, so even the harmless spellings that parse_code_text
    // would accept are refused.
    for (const char* presented : {"v6xbc3g9", "V6XB-C3G9", "V6XBC3G8", "V6XBC3", " V6XBC3G9"}) {
        SCOPED_TRACE(presented);
        EXPECT_FALSE(verify_short_code(key, presented, CodeLength::Eight));
    }
    // Link codes of the same key are unrelated to its room code.
    EXPECT_FALSE(verify_short_code(key, "QFH5QC4F", CodeLength::Eight));
}

TEST(ShortCode, ParsingTypedTexts) {
    struct Row {
        const char* name;
        const char* text;
        std::optional<ShortCode> expected;
    };
    // The look-alike row reads l as 1 and o as 0, keeps the 0, skips the hyphen and reads i, l and
    // 1 as 1, giving 100111. A tab is trimmed at the ends but refused inside, unlike a blank.
    const Row rows[] = {
        {"plain", "ABCDEF", "ABCDEF"},
        {"lower case with hyphen", "abc-def", "ABCDEF"},
        {"upper case, blank inside and around", "  ABC DEF \t", "ABCDEF"},
        {"look-alike letters", "lo0-il1", "100111"},
        {"eight", "abcd-efgh", "ABCDEFGH"},
        {"separators anywhere, any number", "--A B--C  D-E F-", "ABCDEF"},
        {"unicode white space around", "\u3000ABCDEF\u00a0", "ABCDEF"},
        {"five", "ABCDE", std::nullopt},
        {"seven", "ABCDEFG", std::nullopt},
        {"nine", "ABCDEFGHJ", std::nullopt},
        {"U", "ABCDEU", std::nullopt},
        {"underscore", "ABC_DEF", std::nullopt},
        {"tab inside", "ABC\tDEF", std::nullopt},
        {"non-ASCII letter", "ABCDÉF", std::nullopt},
        {"fullwidth letter", "ABCDE\uff26", std::nullopt},
        {"empty", "", std::nullopt},
        {"only separators", " - - ", std::nullopt},
        {"long text", "ABCDEFGHJKMNPQRSTVWXYZ0123456789", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(parse_code_text(row.text), row.expected);
    }
}

TEST(CodeKey, MatchesTheArgon2ToolAndSplitsItsOutput) {
    // printf %s CODE | argon2 "<salt of the mode>" -id -t 3 -m 15 -p 1 -l 64 -r
    // bytes 32..63 are the sealing key; the public key is Ed25519 of bytes
    // 0..31 (computed with Python's cryptography package).
    struct Row {
        const char* name;
        const char* code;
        CodeMode mode;
        const char* public_key;
        const char* sealing_key;
    };
    // Using one text under both modes shows that the salt alone separates the two families.
    const Row rows[] = {
        {"room, six", "ABC123", CodeMode::Room, "4a5534f97b33b63ecea3f418bc29b549646e186b16d9649df0225c355a1d00f6",
         "cbdf2fd11bc363783843ddde94ae5808d2102f6d48fb053edcd24c9f00cffc01"},
        {"link, same text", "ABC123", CodeMode::Link, "b25f2973b89971a113299ed5151b8d920374dd78ce466cefa093a47f65475ee9",
         "d8d54269dda0ac19089b7a2db88cb9afd82575c763418d63637fba2bf43f302f"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CodeKey key = code_key_from_text(row.code, row.mode);
        EXPECT_EQ(hex_encode(key.public_key()), row.public_key);
        EXPECT_EQ(hex_encode(key.sealing_key().bytes()), row.sealing_key);
        // Cloning copies the two keys separately, so both are compared.
        CodeKey copy = key.clone();
        EXPECT_EQ(copy.public_key(), key.public_key());
        EXPECT_EQ(copy.sealing_key(), key.sealing_key());
    }
}

}  // namespace
}  // namespace tolvenar::codes
