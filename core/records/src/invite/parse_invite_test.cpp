/*
 * Feeds pasted texts to parse_invite_text and compares the resulting invite, code or exact refusal
 * text. Three of the tests are tables of rows, with the row's name traced on failure. Payloads
 * come from an encoded invite, or from checked_text when a test needs a correct check over bytes
 * of its own choice.
 */
#include "invite/parse_invite.h"

#include <gtest/gtest.h>

#include "crypto/ed25519.h"
#include "encoding/base64.h"
#include "invite/community_invite.h"
#include "invite/test_support.h"

namespace tolvenar::invite {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::invite_with_custom;
using testing::link_of_size;

// The base64url part of a link.
std::string payload_text(const RoomInvite& invite) { return invite_link_text(invite).substr(ROOM_LINK_PREFIX.size()); }

// A correct check over arbitrary bytes gets a text past the check comparison, so the outcome
// depends on the payload decoder.
std::string checked_text(Bytes payload) {
    const auto check = invite_check(payload);
    payload.insert(payload.end(), check.begin(), check.end());
    return encoding::base64url_encode(payload);
}

TEST(ParseInvite, TextsThatGiveAnInvite) {
    const RoomInvite invite = invite_with_custom(0);
    const std::string payload = payload_text(invite);
    struct Row {
        const char* name;
        std::string text;
    };
    // Scheme and "sala" are matched in either case, and the part after # may start with or without
    // a slash; each form must give the same invite.
    const Row rows[] = {
        {"app link", "tolvenar://sala/" + payload},
        {"app link with spaces and a trailing slash", " \t tolvenar://sala/" + payload + "/\n"},
        {"upper-case scheme", "TOLVENAR://SALA/" + payload},
        {"web link, /sala/ after #", "https://tolvenar.test/unirse#/sala/" + payload},
        {"web link, sala/ after #", "HTTPS://tolvenar.test/#sala/" + payload},
        {"plain text", "tolvenar2:" + payload},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto parsed = parse_invite_text(row.text);
        ASSERT_TRUE(parsed.has_value()) << to_text(parsed.error());
        const auto* got = std::get_if<RoomInvite>(&*parsed);
        ASSERT_TRUE(got);
        EXPECT_EQ(*got, invite);
    }
}

TEST(ParseInvite, TextsThatGiveACode) {
    struct Row {
        const char* name;
        std::string text;
        const char* code;
    };
    // Codes come out in upper case without hyphens. The last row is 11 + 1015 * 2 + 8 = 2049
    // characters, one over the limit for invites, and passes because codes are tried before the
    // limit.
    const Row rows[] = {
        {"link with hyphen and slash", "  tolvenar://sala/ABCD-EFGH/  ", "ABCDEFGH"},
        {"upper-case link", "TOLVENAR://SALA/ABCD-EFGH/", "ABCDEFGH"},
        {"bare code", "abc-def", "ABCDEF"},
        {"web link to a code", "https://tolvenar.test/#/sala/abcd-efgh", "ABCDEFGH"},
        {"long link that is a code", "tolvenar://" + [] {
             std::string dirs;
             for (int i = 0; i < 1015; ++i) dirs += "x/";
             return dirs;
         }() + "ABCDEFGH", "ABCDEFGH"},
    };
    // Guards the length that gives the last row its meaning; the index must follow if rows are
    // moved.
    ASSERT_EQ(rows[4].text.size(), 2049u);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto parsed = parse_invite_text(row.text);
        ASSERT_TRUE(parsed.has_value()) << to_text(parsed.error());
        const auto* code = std::get_if<codes::ShortCode>(&*parsed);
        ASSERT_TRUE(code);
        EXPECT_EQ(*code, row.code);
    }
}

TEST(ParseInvite, RefusalsAndTheirTexts) {
    const std::string payload = payload_text(invite_with_custom(0));
    const std::string community = community_invite_text(CommunityKeys{});
    const std::string limit = link_of_size(2048);
    struct Row {
        const char* name;
        std::string text;
        const char* refusal;
    };
    const Row rows[] = {
        {"phone link", "tolvenar://vincular/ABCDEFGH", "that link is for linking a phone to its PC, not for joining a room"},
        {"phone web link", "https://x.test/#/VINCULAR/abc", "that link is for linking a phone to its PC, not for joining a room"},
        {"community link", community, "that link is for joining a community, not a room"},
        {"community web link", "https://x.test/#/" + community.substr(11), "that link is for joining a community, not a room"},
        {"one byte too long", limit + "/", "that invite is too long"},
        {"web address without #", "https://tolvenar.test/sala/" + payload, "that text is not a Tolvenar invite or code"},
        {"capitalised prefix", "Tolvenar2:" + payload, "that text is not a Tolvenar invite or code"},
        {"empty", "   ", "that text is not a Tolvenar invite or code"},
        {"padding", "tolvenar2:" + payload + "==", "the invite has invalid characters"},
        {"line break inside", "tolvenar2:" + payload.substr(0, 10) + "\n" + payload.substr(10), "the invite has invalid characters"},
        {"four bytes", "tolvenar2:AAAAAA", "the invite is incomplete"},
        {"nothing after the prefix", "tolvenar2:", "the invite is incomplete"},
        {"check does not match", "tolvenar2:" + checked_text(Bytes(40, 1)).replace(0, 1, "B"),
         "the invite is incomplete or was copied wrong"},
        {"payload not an invite", "tolvenar2:" + checked_text(Bytes(40, 1)), "that invite is from another version of Tolvenar"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto parsed = parse_invite_text(row.text);
        ASSERT_TRUE(parsed.is_error());
        EXPECT_EQ(to_text(parsed.error()), row.refusal);
    }
    // The same link without the extra slash passes, so the limit of 2048 is inclusive.
    EXPECT_TRUE(parse_invite_text(limit).has_value());
}

TEST(ParseInvite, ExtraBytesAfterTheKeyAreIgnored) {
    const RoomInvite invite = invite_with_custom(0);
    SecureBytes payload = encode_invite(invite);
    Bytes bytes(payload.bytes().begin(), payload.bytes().end());
    // Added before the check is computed, so the check covers them and the decoder itself has to
    // pass over them.
    bytes.insert(bytes.end(), {1, 2, 3});
    auto parsed = parse_invite_text("tolvenar2:" + checked_text(bytes));
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(std::get<RoomInvite>(*parsed), invite);
}

TEST(ParseInvite, EveryChangedCharacterIsRefused) {
    const std::string payload = payload_text(invite_with_custom(0));
    for (std::size_t i = 0; i < payload.size(); ++i) {
        std::string changed = payload;
        // Puts in A, or B where A already stands, so the character differs yet stays in the
        // base64url alphabet.
        changed[i] = changed[i] == 'A' ? 'B' : 'A';
        auto parsed = parse_invite_text("tolvenar://sala/" + changed);
        ASSERT_TRUE(parsed.is_error()) << i;
        const std::string text = to_text(parsed.error());
        // Two texts are allowed: a changed last character may alter only bits that belong to no
        // byte, which the check cannot see, so the base64 decoder has to refuse it.
        EXPECT_TRUE(text == "the invite is incomplete or was copied wrong" || text == "the invite has invalid characters")
            << i << ": " << text;
    }
}

}  // namespace
}  // namespace tolvenar::invite
