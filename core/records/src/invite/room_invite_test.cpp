/*
 * Checks both kinds of invite text, room links and community links, against bytes built or decoded
 * independently in the test. Fixed sample invites and keys make the expected layouts predictable.
 * Table rows cover the link forms people paste, and SCOPED_TRACE names the row that fails. The
 * room tests go from the raw payload to the checked link and then to the parsing of pasted text;
 * the community tests cover layout, length limits and key comparison.
 */
#include "invite/room_invite.h"

#include <gtest/gtest.h>

#include "crypto/blake3_modes.h"
#include "crypto/ed25519.h"
#include "encoding/base64.h"
#include "invite/community_invite.h"

namespace tolvenar::invite {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A fixed seed gives the same endpoint id on each run, and two kinds of address, relay and IPv4,
// put more than one entry in the wire form.
RoomInvite sample_invite() {
    std::array<std::uint8_t, 32> seed{};
    seed[0] = 9;
    RoomInvite invite;
    invite.addr.id = crypto::Ed25519KeyPair::from_seed(seed).public_key();
    invite.addr.addrs.insert(RelayUrl{"https://relay.test/"});
    invite.addr.addrs.insert(IpAddr::v4({10, 1, 2, 3}, 50000));
    // Key bytes run from 0xA0 to 0xBF, all different, so a shifted or reordered key would not
    // compare equal.
    for (std::size_t i = 0; i < 32; ++i) invite.key.mutable_bytes()[i] = static_cast<std::uint8_t>(0xA0 + i);
    return invite;
}

TEST(RoomInvite, PayloadIsTheAddressThenTheKey) {
    const RoomInvite invite = sample_invite();
    SecureBytes payload = encode_invite(invite);
    // The expected bytes come from a separate writer plus the raw key, so the test pins the order
    // of the parts rather than comparing encode_invite with itself.
    codec::CompactWriter w;
    write_endpoint_addr(w, invite.addr);
    Bytes expected = w.take();
    expected.insert(expected.end(), invite.key.bytes().begin(), invite.key.bytes().end());
    EXPECT_EQ(Bytes(payload.bytes().begin(), payload.bytes().end()), expected);

    // Two extra bytes after the key must not make decoding fail; they come back in rest.
    Bytes with_rest = expected;
    with_rest.insert(with_rest.end(), {0x01, 0x02});
    auto decoded = decode_room_invite(with_rest);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->invite, invite);
    EXPECT_EQ(Bytes(decoded->rest.begin(), decoded->rest.end()), (Bytes{0x01, 0x02}));

    // Dropping one byte leaves 31 key bytes after a complete address, so it is the key read that
    // fails, with the same note as a bad address.
    expected.pop_back();
    auto short_key = decode_room_invite(expected);
    ASSERT_TRUE(short_key.is_error());
    EXPECT_EQ(to_text(short_key.error()), "that invite is from another version of Tolvenar");
}

TEST(RoomInvite, LinkIsTheCheckedPayloadInBase64url) {
    const RoomInvite invite = sample_invite();
    const std::string link = invite_link_text(invite);
    ASSERT_EQ(link.rfind("tolvenar://sala/", 0), 0u);
    auto bytes = encoding::base64url_decode(std::string_view(link).substr(16));
    ASSERT_TRUE(bytes.has_value());
    ASSERT_GT(bytes->size(), 4u);
    const std::span<const std::uint8_t> all(*bytes);
    // The last four bytes are the check, computed over everything before them. Only the part in
    // front is handed to decode_room_invite.
    const auto payload = all.first(all.size() - 4);
    const auto check = invite_check(payload);
    EXPECT_TRUE(std::equal(check.begin(), check.end(), all.last(4).begin()));
    EXPECT_EQ(decode_room_invite(payload).value().invite, invite);
}

TEST(RoomInvite, WebLinksBecomeAppLinks) {
    struct Row {
        const char* text;
        const char* expected;
    };
    // Rows that change cover scheme case, leading slashes after "#" and a second "#". Rows that
    // must stay as they are have no fragment, an empty one, another scheme, or too few bytes.
    const Row rows[] = {
        {"https://tolvenar.test/unirse#/sala/QUJD", "tolvenar://sala/QUJD"},
        {"HTTPS://tolvenar.test/#sala/QUJD", "tolvenar://sala/QUJD"},
        {"http://x/#///sala/Ab", "tolvenar://sala/Ab"},
        {"hTTp://x/a#b#c", "tolvenar://b#c"},
        {"https://tolvenar.test/sala/QUJD", "https://tolvenar.test/sala/QUJD"},
        {"https://tolvenar.test/#", "https://tolvenar.test/#"},
        {"ftp://x/#sala/QUJD", "ftp://x/#sala/QUJD"},
        {"https:/", "https:/"},
        {"https://\xC3\xA9#a", "tolvenar://a"},
        {"http://\xC3\xA9#a", "http://\xC3\xA9#a"},  // the 9th byte is inside a character
        {"tolvenar://sala/QUJD", "tolvenar://sala/QUJD"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(web_link_to_app_link(row.text), row.expected);
    }
}

TEST(RoomInvite, PayloadSegmentOfAppLinks) {
    struct Row {
        const char* text;
        std::optional<std::string_view> segment;
    };
    const Row rows[] = {
        {"tolvenar://sala/ABCD-EFGH/", "ABCD-EFGH"},
        {"TOLVENAR://SALA/abc//", "abc"},
        {"tolvenar://abc", "abc"},
        {"tolvenar://a/b/c", "c"},
        {"tolvenar://sala/", "sala"},
        {"tolvenar://", std::nullopt},
        {"tolvenar:///", std::nullopt},
        {"tolvenar2:abc", std::nullopt},
        {"https://sala/abc", std::nullopt},
        {"xtolvenar://sala/abc", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(link_payload_segment(row.text), row.segment);
    }
}

CommunityKeys sample_keys(std::uint8_t fill) {
    CommunityKeys keys;
    keys.id.fill(fill);
    // XOR with 0x5A makes each secret byte differ from the id byte for any fill: 0x00 gives 0x5A
    // and 0xFF gives 0xA5. Swapped halves would therefore be noticed.
    for (auto& b : keys.secret.mutable_bytes()) b = static_cast<std::uint8_t>(fill ^ 0x5A);
    return keys;
}

TEST(CommunityInvite, TextIsPrefixAndNinetyOneCharacters) {
    for (std::uint8_t fill : {0x00, 0x7F, 0xFF}) {
        const CommunityKeys keys = sample_keys(fill);
        const std::string text = community_invite_text(keys);
        // The prefix takes 21 characters. The body is 68 bytes, a 32-byte id, a 32-byte secret and
        // a 4-byte check, and unpadded base64url needs 91 characters for that, so 21 + 91 = 112.
        ASSERT_EQ(text.size(), 112u);
        ASSERT_EQ(text.rfind("tolvenar://comunidad/", 0), 0u);
        auto body = community_invite_body(text);
        ASSERT_TRUE(body);
        EXPECT_EQ(body->size(), 91u);
        auto bytes = encoding::base64url_decode(*body);
        ASSERT_TRUE(bytes.has_value());
        ASSERT_EQ(bytes->size(), 68u);
        EXPECT_TRUE(std::equal(keys.id.begin(), keys.id.end(), bytes->begin()));
        EXPECT_TRUE(std::equal(keys.secret.bytes().begin(), keys.secret.bytes().end(), bytes->begin() + 32));
        // The check is the start of the BLAKE3 hash over id and secret together, stored at offset
        // 64.
        const auto digest = crypto::blake3_hash(std::span(*bytes).first(64));
        EXPECT_TRUE(std::equal(digest.begin(), digest.begin() + 4, bytes->begin() + 64));
    }
}

TEST(CommunityInvite, BodyIsFoundOnlyInCommunityLinks) {
    // The prefix of 21 plus 491 letters makes 512 bytes, the longest text still accepted. The
    // string must outlive the rows because one expected body is a view into it.
    const std::string long_link = "tolvenar://comunidad/" + std::string(491, 'a');  // 512 bytes
    struct Row {
        const char* name;
        std::string text;
        std::optional<std::string_view> body;
    };
    // Unlike link_payload_segment, which takes the last segment of a longer path,
    // community_invite_body refuses a slash inside the body; only trailing ones are dropped.
    const Row rows[] = {
        {"plain", "tolvenar://comunidad/abc", "abc"},
        {"mixed case", "ToLvEnAr://COMUNIDAD/aBc", "aBc"},
        {"trailing slashes", "tolvenar://comunidad/abc///", "abc"},
        {"at the limit", long_link, std::string_view(long_link).substr(21)},
        {"above the limit", long_link + "a", std::nullopt},
        {"slash inside", "tolvenar://comunidad/ab/c", std::nullopt},
        {"nothing after", "tolvenar://comunidad/", std::nullopt},
        {"room link", "tolvenar://sala/abc", std::nullopt},
        {"other scheme", "tolvenarx://comunidad/abc", std::nullopt},
        {"leading space", " tolvenar://comunidad/abc", std::nullopt},
        {"no slash after the name", "tolvenar://comunidadabc", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(community_invite_body(row.text), row.body);
    }
}

TEST(CommunityInvite, KeysCompareAllSixtyFourBytes) {
    EXPECT_EQ(sample_keys(1), sample_keys(1));
    CommunityKeys other = sample_keys(1);
    // Flipping the lowest bit of the last secret byte leaves the other 63 bytes equal, so a
    // comparison that stopped early would miss it.
    other.secret.mutable_bytes()[31] ^= 1;
    EXPECT_FALSE(other == sample_keys(1));
}

}  // namespace
}  // namespace tolvenar::invite
