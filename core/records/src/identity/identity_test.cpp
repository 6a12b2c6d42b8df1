/*
 * Checks ID texts, friend links, phone-linking codes and the key type behind them against one
 * fixed public key and freshly generated ones. The fixed key ties the encoding to a known text,
 * while the generated keys check that writing and reading undo each other. The tables set accepted
 * and refused inputs side by side, and many refused rows differ from a good one in a single
 * detail, which points to the rule that rejects them.
 */
#include <gtest/gtest.h>

#include <string>
#include <unordered_set>

#include "encoding/hex.h"
#include "identity/id_text.h"
#include "identity/user_id.h"

namespace tolvenar::identity {
namespace {

// The public key of RFC 8032's first test and its ID text, and a text that
// differs in its first character and no longer decodes to a curve point
// (both checked with an independent Python implementation).
constexpr std::string_view RFC_KEY = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";
constexpr std::string_view RFC_TEXT = "47pjoycnsrfmxikm95jh13y88e8qnhzu5kungjpxyepgt7a8krpy";
constexpr std::string_view NOT_A_POINT = "yfpjoycnsrfmxikm95jh13y88e8qnhzu5kungjpxyepgt7a8krpy";

UserId rfc_id() {
    auto bytes = encoding::hex_decode(RFC_KEY).value();
    // The span has a fixed extent of 32, so the decoded buffer must hold that many bytes; the 64
    // hex digits of RFC_KEY provide them.
    return UserId::from_bytes(std::span<const std::uint8_t, 32>(bytes.data(), 32)).value();
}

std::string upper(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

TEST(IdText, WritesTheZBase32TextAndItsShortForm) {
    EXPECT_EQ(id_text(rfc_id()), RFC_TEXT);
    EXPECT_EQ(short_id_text(rfc_id()), "47PJ-OYCN");

    // Digits stay as they are; letters are upper-cased.
    auto id = parse_id_or_link("ybndrfg8yyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyy");
    ASSERT_TRUE(id.has_value());
    EXPECT_EQ(short_id_text(*id), "YBND-RFG8");

    // Each round goes from key to text and back, so a bit lost in either direction shows up.
    for (int i = 0; i < 20; ++i) {
        auto key = IdentityKey::generate();
        std::string text = id_text(key.user_id());
        ASSERT_EQ(text.size(), 52u);
        // 52 characters carry 260 bits for a 256-bit key, so the last one holds one key bit and
        // four zero bits: value 0 is "y" and value 16 is "o".
        EXPECT_TRUE(text.back() == 'y' || text.back() == 'o') << text;
        EXPECT_EQ(decode_device_id(text).value(), key.user_id());
    }
}

TEST(IdText, SinkFailureIsPassedBack) {
    std::string seen;
    // A callable that returns a Result selects the template, not the overload that appends to a
    // string.
    auto ok = write_id_text(rfc_id(), [&](std::string_view text) -> Result<void> {
        seen = text;
        return {};
    });
    EXPECT_TRUE(ok.has_value());
    EXPECT_EQ(seen, RFC_TEXT);
    // The sink's error must arrive unchanged, with nothing added on the way.
    auto failed = write_id_text(rfc_id(), [](std::string_view) -> Result<void> { return fail(Error{"disk full"}); });
    ASSERT_TRUE(failed.is_error());
    EXPECT_EQ(failed.error().text, "disk full");
}

TEST(IdText, ReadingPastedTextsAndFriendLinks) {
    const std::string text(RFC_TEXT);
    struct Row {
        std::string name;
        std::string input;
        bool accepted;
    };
    // The ideographic space U+3000 is trimmed like ordinary white space. A web link counts by what
    // follows its "#", with or without a slash there, so a plain path such as "/amigo/" is
    // refused. The row ending in "b" has the right length and alphabet but fails on its padding:
    // "b" has the value 1, so the four spare bits are not zero.
    const Row rows[] = {
        {"plain", text, true},
        {"upper case", upper(text), true},
        {"white space around", " \t\n" + text + "\u3000 ", true},
        {"friend link", "tolvenar://amigo/" + text, true},
        {"friend link all upper case, two trailing slashes", upper("tolvenar://amigo/" + text) + "//", true},
        {"white space after amigo/", "tolvenar://amigo/  " + text, true},
        {"web link", "https://tolvenar.example/#/amigo/" + text, true},
        {"web link, scheme in upper case", "HTTP://x#amigo/" + text, true},
        {"room link", "tolvenar://sala/" + text, false},
        {"friend link without ID", "tolvenar://amigo/", false},
        {"friend link without slash", "tolvenar://amigo", false},
        {"extra segment", "tolvenar://amigo/x/" + text, false},
        {"other scheme", "https://example.com/amigo/" + text, false},
        {"one character in front", "xtolvenar://amigo/" + text, false},
        {"kind with extra letter", "tolvenar://amigos/" + text, false},
        {"51 characters", text.substr(0, 51), false},
        {"53 characters", text + "y", false},
        {"last character neither y nor o", text.substr(0, 51) + "b", false},
        {"not a curve point", std::string(NOT_A_POINT), false},
        {"outside the alphabet", "l" + text.substr(1), false},
        {"blank inside", text.substr(0, 20) + " " + text.substr(21), false},
        {"empty", "", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto id = parse_id_or_link(row.input);
        EXPECT_EQ(id.has_value(), row.accepted);
        if (id) {
            // Comparing the ID also catches a row that is accepted but misread.
            EXPECT_EQ(*id, rfc_id());
        }
    }
}

TEST(IdText, DeviceIdsFromMessages) {
    EXPECT_EQ(decode_device_id(RFC_TEXT).value(), rfc_id());
    EXPECT_EQ(decode_device_id(" " + upper(RFC_TEXT) + " ").value(), rfc_id());
    // Three different causes, a text that is no curve point, one of 51 characters and a bare link,
    // must all give the same message.
    for (std::string_view bad : {NOT_A_POINT, RFC_TEXT.substr(1), std::string_view("tolvenar://amigo/")}) {
        SCOPED_TRACE(bad);
        auto result = decode_device_id(bad);
        ASSERT_TRUE(result.is_error());
        EXPECT_EQ(to_text(result.error()), "that Tolvenar ID is not valid");
    }
    // A link is only read by parse_id_or_link, never from a message.
    EXPECT_TRUE(decode_device_id("tolvenar://amigo/" + std::string(RFC_TEXT)).is_error());
}

TEST(IdText, ReadingPhoneLinkingCodes) {
    struct Row {
        const char* name;
        const char* input;
        std::optional<std::string> expected;
    };
    // Case, hyphens and blanks do not matter, so the five accepted rows give the same code.
    // "ABCD-EFGU" differs from an accepted code only in its last letter, so the U is what refuses
    // it.
    const Row rows[] = {
        {"lower case with hyphen", "abcd-efgh", "ABCDEFGH"},
        {"upper case split by a blank, blanks around", "  ABCD EFGH ", "ABCDEFGH"},
        {"link with trailing slash", "tolvenar://vincular/abcd-efgh/", "ABCDEFGH"},
        {"link in upper case", "TOLVENAR://VINCULAR/ABCDEFGH", "ABCDEFGH"},
        {"web link", "https://tolvenar.example/#vincular/abcdefgh", "ABCDEFGH"},
        {"six characters", "ABC-DEF", std::nullopt},
        {"six in a link", "tolvenar://vincular/ABCDEF", std::nullopt},
        {"friend link", "tolvenar://amigo/ABCDEFGH", std::nullopt},
        {"other scheme", "https://x/vincular/ABCDEFGH", std::nullopt},
        {"link without code", "tolvenar://vincular/", std::nullopt},
        {"bad symbol", "ABCD-EFGU", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(parse_link_code(row.input), row.expected);
    }
}

TEST(UserId, OnlyDecompressiblePointsAndUsableAsKeys) {
    std::array<std::uint8_t, 32> bad;
    // The fixed key with its first byte changed from d7 to 01, after which it no longer
    // decompresses to a curve point.
    auto bytes = encoding::hex_decode("015a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a").value();
    std::copy(bytes.begin(), bytes.end(), bad.begin());
    EXPECT_FALSE(UserId::from_bytes(bad).has_value());

    // Three inserts must leave two entries, because a clone has the same ID as its original. That
    // needs equality and hash to agree.
    std::unordered_set<UserId> set;
    auto a = IdentityKey::generate();
    set.insert(a.user_id());
    set.insert(rfc_id());
    set.insert(a.clone().user_id());
    EXPECT_EQ(set.size(), 2u);
    // Even an empty message can be signed, and the bytes of the ID serve directly as the public
    // key that verifies it.
    auto signature = a.sign(std::span<const std::uint8_t>());
    EXPECT_TRUE(crypto::ed25519_verify(a.user_id().bytes(), {}, signature));
    // The seed alone is enough to restore the same identity.
    EXPECT_EQ(IdentityKey::from_seed(a.seed()).user_id(), a.user_id());
}

}  // namespace
}  // namespace tolvenar::identity
