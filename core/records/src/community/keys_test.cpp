// Community keys: the derivations and the two texts against b3sum and
// basenc, and the readers' refusals.
#include <gtest/gtest.h>

#include <string>

#include "community/keys.h"
#include "encoding/hex.h"

namespace tolvenar::community {
namespace {

// Counts up from the given byte: 0x20 gives 20 to 3f, so a swapped or shifted half of a payload
// shows at once.
std::array<std::uint8_t, 32> bytes_from(std::uint8_t first) {
    std::array<std::uint8_t, 32> out;
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(first + i);
    return out;
}

// The Ed25519 base point as the id (a valid key), bytes 00..1f as the secret.
CommunityKeys sample_keys() {
    CommunityKeys keys;
    keys.id.fill(0x66);
    keys.id[0] = 0x58;
    const auto secret = bytes_from(0);
    keys.secret = SecretArray<32>(std::span<const std::uint8_t, 32>(secret));
    return keys;
}

// Fixed texts made outside this code, so a mistake shared by writer and reader cannot cancel
// itself out.
constexpr const char* SAMPLE_INVITE =
    "tolvenar://comunidad/WGZmZmZmZmZmZmZmZmZmZmZmZmZmZmZmZmZmZmZmZmYAAQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eH744paE";
constexpr const char* SAMPLE_OWNER_KEY =
    "tolvenar-llave:ICEiIyQlJicoKSorLC0uLzAxMjM0NTY3ODk6Ozw9Pj8AAQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eH-IV3UI";

// Pins contexts, byte order and layout. A change to one of them still compiles, but members would
// derive keys that no longer match those of others.
TEST(CommunityKeys, DerivationsMatchB3sum) {
    // b3sum --derive-key "<context>" over the material each one names.
    const CommunityKeys keys = sample_keys();
    const ChannelRoomKeys room = channel_room_keys(keys, 0x0201);  // the id enters low byte first: 01 02
    EXPECT_EQ(encoding::hex_encode(room.room_key.bytes()),
              "e9af35bff35aa9b3c7aa717b0a997d35568f0fb001beaff2986ec1ae347e13a8");
    EXPECT_EQ(encoding::hex_encode(room.identity_seed.bytes()),
              "2ba8a0964637acc03d9d8630edf973a120b85d2d291293ae000da1660fa98f53");
    EXPECT_EQ(encoding::hex_encode(community_board_keys(keys).cipher.bytes()),
              "7f3b35b206a349cf4b8f543b0a496a2e6705ef247e6fa6d97b4fe45ff70ad2f5");
    const auto seed = bytes_from(0x20);
    EXPECT_EQ(encoding::hex_encode(community_identity_key(seed, keys.id).seed()),
              "2c47cb2bad80092c144b6ef446e78a56d34ec12d82ade5b2dda01edbfa059f19");
    EXPECT_EQ(encoding::hex_encode(member_mark(keys.id)), "86eb031ac93cfd5f");
    // The zero mark in front makes the search go past its first entry; the next line shows that it
    // does not match by itself.
    EXPECT_TRUE(marks_contain_member({MemberMark{}, member_mark(keys.id)}, keys.id));
    EXPECT_FALSE(marks_contain_member({MemberMark{}}, keys.id));
}

TEST(CommunityKeys, TextsMatchBasencAndReadBack) {
    // basenc --base64url of the payload and the first 4 bytes of its b3sum.
    const CommunityKeys keys = sample_keys();
    EXPECT_EQ(invite::community_invite_text(keys), SAMPLE_INVITE);
    const auto seed = bytes_from(0x20);
    const auto owner = crypto::Ed25519KeyPair::from_seed(seed);
    EXPECT_EQ(owner_key_text(owner, keys.secret), SAMPLE_OWNER_KEY);

    // Reading the fixed text, not the one just written, tests the parser apart from the writer.
    auto invite = parse_community_invite(SAMPLE_INVITE);
    ASSERT_TRUE(invite);
    EXPECT_TRUE(*invite == keys);
    auto owner_key = parse_owner_key_text(SAMPLE_OWNER_KEY);
    ASSERT_TRUE(owner_key);
    EXPECT_EQ(owner_key->keys.id, owner.public_key());
    EXPECT_TRUE(owner_key->keys.secret == keys.secret);
    EXPECT_EQ(owner_key->owner.public_key(), owner.public_key());
}

TEST(CommunityKeys, ReadersAcceptTheFormsPeopleCopy) {
    // The invite prefix is 21 characters long and the owner prefix 15, so these cuts leave the
    // bare payloads. The same offsets are used in the next test.
    const std::string payload = std::string(SAMPLE_INVITE).substr(21);
    const std::string owner_payload = std::string(SAMPLE_OWNER_KEY).substr(15);
    // The first form has outer white space, mixed case and trailing slashes; the second is the web
    // link, which carries the app path behind the #.
    const std::string invites[] = {
        "  TolVenar://COMUNIDAD/" + payload + "///\n",
        "https://tolvenar.example/unirse#//comunidad/" + payload,
    };
    for (const std::string& text : invites) {
        SCOPED_TRACE(text);
        EXPECT_TRUE(is_community_invite_link(text));
        EXPECT_TRUE(parse_community_invite(text));
    }
    // The two blanks after the colon survive the outer trim and are removed only by the decoder's
    // own.
    EXPECT_TRUE(parse_owner_key_text(" TOLVENAR-Llave:  " + owner_payload + " "));
}

TEST(CommunityKeys, ReadersRefuseWithTheirMessage) {
    const std::string invite = SAMPLE_INVITE;
    const std::string owner = SAMPLE_OWNER_KEY;
    std::string changed = invite;
    // Index 40 lies behind the 21-character prefix, so a payload character changes. The text stays
    // valid base64url and only the check can fail. The conditional makes sure that the new
    // character differs.
    changed[40] = changed[40] == 'A' ? 'B' : 'A';
    std::string owner_changed = owner;
    owner_changed[30] = owner_changed[30] == 'A' ? 'B' : 'A';
    // One byte below and one above the required 64, both framed with a matching check later, so
    // that only the length test can refuse them.
    std::vector<std::uint8_t> short_payload(63, 7), long_payload(65, 7);
    // With byte 31 set to 7f, the first half reads as 2^255 - 1 in little endian, while the field
    // prime is 2^255 - 19.
    std::vector<std::uint8_t> bad_point(64, 0xff);
    bad_point[31] = 0x7f;  // y above the field prime
    const std::string community = "tolvenar://comunidad/";

    struct Row {
        std::string text;
        KeyTextError error;
    };
    // NotAnInvite covers a wrong path, an empty or extended body, and payloads whose check matches
    // but whose content does not fit. InviteDamaged is left for text that fails to decode or to
    // match its check. Three trailing slashes are accepted in the test above, 500 are not.
    const Row invites[] = {
        {"tolvenar://sala/" + invite.substr(21), KeyTextError::NotAnInvite},
        {community, KeyTextError::NotAnInvite},
        {invite + "/x", KeyTextError::NotAnInvite},
        {invite + std::string(500, '/'), KeyTextError::NotAnInvite},
        {changed, KeyTextError::InviteDamaged},
        {invite + "=", KeyTextError::InviteDamaged},
        {community + checked_base64url(short_payload), KeyTextError::NotAnInvite},
        {community + checked_base64url(long_payload), KeyTextError::NotAnInvite},
        {community + checked_base64url(bad_point), KeyTextError::NotAnInvite},
    };
    for (const Row& row : invites) {
        SCOPED_TRACE(row.text);
        auto parsed = parse_community_invite(row.text);
        // Must stop the test here, since error() is meaningful only on a failed result.
        ASSERT_FALSE(parsed);
        EXPECT_EQ(parsed.error(), row.error);
    }
    // The x behind the 500 blanks keeps them from being trimmed, which makes 106 + 500 + 1 = 607
    // bytes, over the limit of 512. The second row lacks the colon and is one byte shorter than
    // the prefix.
    const Row owners[] = {
        {"tolvenar-clave:" + owner.substr(15), KeyTextError::NotAnOwnerKey},
        {"tolvenar-llave", KeyTextError::NotAnOwnerKey},
        {owner + std::string(500, ' ') + "x", KeyTextError::NotAnOwnerKey},
        {owner_changed, KeyTextError::OwnerKeyDamaged},
        {"tolvenar-llave:" + checked_base64url(short_payload), KeyTextError::NotAnOwnerKey},
        {invite, KeyTextError::NotAnOwnerKey},
    };
    for (const Row& row : owners) {
        SCOPED_TRACE(row.text);
        auto parsed = parse_owner_key_text(row.text);
        ASSERT_FALSE(parsed);
        EXPECT_EQ(parsed.error(), row.error);
    }
    EXPECT_STREQ(key_text_error_text(KeyTextError::InviteDamaged), "the invite is incomplete or was copied wrong");
}

}  // namespace
}  // namespace tolvenar::community
