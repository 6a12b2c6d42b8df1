/*
 * Tests the reading and writing of saved rooms' keys, the choice of how to open a room, the search
 * for friends in it and the ordering of IDs. The key tests start from one fixed hexadecimal text
 * whose bytes all differ, so a swapped or shifted half shows. The friend tests share a fixture
 * that makes a room with random keys, fills a map of profiles with announcements, and asks both
 * the plain function and one matcher kept for the whole test; the two must agree.
 */
#include "social/saved_rooms.h"

#include "codes/short_code.h"
#include "crypto/ed25519.h"
#include "crypto/random.h"
#include "encoding/zbase32.h"
#include "invite/room_invite.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace tolvenar::social {
namespace {

// 32 bytes of 0x01.., then 32 of 0x81..
std::string keys_hex() {
    std::string text;
    static const char* digits = "0123456789abcdef";
    for (int i = 0; i < 64; ++i) {
        // For i from 0 to 31 the byte is 1 to 32 (0x01 to 0x20); i = 32 gives 0x80 + 1 = 0x81 and
        // i = 63 gives 0x80 + 32 = 0xa0. The first and last bytes expected below come from this.
        const int byte = i < 32 ? i + 1 : 0x80 + i - 31;
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

settings_store::SavedRoom with_keys(std::optional<std::string> keys) {
    settings_store::SavedRoom room;
    room.name = "Casa";
    if (keys) room.keys = settings_store::SecretText(*keys);
    return room;
}

TEST(SavedRoomKeys, DecodeOnlyExactlySixtyFourHexadecimalBytes) {
    const std::string good = keys_hex();
    std::string upper = good;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    std::string bad_digit = good;
    bad_digit[7] = 'g';
    struct Row {
        const char* name;
        std::optional<std::string> keys;
        bool decodes;
    } rows[] = {
        {"lower case", good, true},
        {"upper case", upper, true},
        {"absent", std::nullopt, false},
        {"126 digits", good.substr(0, 126), false},
        {"130 digits", good + "00", false},
        {"odd length", good.substr(0, 127), false},
        {"not a digit", bad_digit, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto keys = saved_room_keys(with_keys(row.keys));
        ASSERT_EQ(keys.has_value(), row.decodes);
        if (!keys) continue;
        EXPECT_EQ(keys->identity_secret.bytes()[0], 0x01);
        // Byte 0 of the room key is byte 32 of the decoded text and its byte 31 is byte 63, so the
        // two ends pin the split at exactly half.
        EXPECT_EQ(keys->room_secret.bytes()[0], 0x81);
        EXPECT_EQ(keys->room_secret.bytes()[31], 0xa0);
        // The endpoint is the identity's public key, so the room keeps its
        // address whoever hosts it.
        const auto pair = crypto::Ed25519KeyPair::from_seed(keys->identity_secret.bytes());
        EXPECT_EQ(keys->endpoint_id, pair.public_key());
        // The room engine's and the join's forms carry the same bytes.
        const session::RoomKeySet set = keys->key_set();
        EXPECT_TRUE(set.endpoint_secret == keys->identity_secret);
        EXPECT_TRUE(set.room_key == keys->room_secret);
        EXPECT_FALSE(set.large);
        const guest::SavedRoomKeys join = keys->join_keys();
        EXPECT_TRUE(join.room_key == keys->room_secret);
        EXPECT_EQ(join.flags, 0);
        // The text form is lower case whatever was read.
        EXPECT_EQ(saved_room_keys_text(keys->identity_secret.bytes(), keys->room_secret.bytes()).view(), good);
    }
    // A stored value this user cannot unprotect has no keys.
    settings_store::SavedRoom opaque;
    // The text inside is good, so the refusal comes from the opaque mark alone.
    opaque.keys = settings_store::SecretText::opaque(good);
    EXPECT_FALSE(saved_room_keys(opaque));
}


// Builds the keys inside a local buffer, so that the memory outlives the object and can be looked
// at after the destructor has run.
TEST(SavedRoomKeys, DecodedKeysLeaveZerosBehind) {
    alignas(RoomKeys) unsigned char storage[sizeof(RoomKeys)];
    auto* keys = new (storage) RoomKeys(*saved_room_keys(with_keys(keys_hex())));
    const std::uint8_t* identity = keys->identity_secret.data();
    const std::uint8_t* secret = keys->room_secret.data();
    // Shows that the secret was there first; memory that was zero all along would pass the check
    // below.
    ASSERT_EQ(identity[0], 0x01);
    keys->~RoomKeys();
    const std::uint8_t zeros[32] = {};
    EXPECT_EQ(std::memcmp(identity, zeros, 32), 0);
    EXPECT_EQ(std::memcmp(secret, zeros, 32), 0);
}

// Each room covers one step of the choice: own has good keys beside an invite, friends has an
// invite beside keys that do not decode, and neither has nothing.
TEST(SavedRoomTarget, ByKeysThenByInviteElseNone) {
    settings_store::SavedRoom own = with_keys(keys_hex());
    own.invite = settings_store::SecretText("ABCDEF");  // the keys win
    settings_store::SavedRoom friends = with_keys("zz");  // damaged keys count as none
    friends.invite = settings_store::SecretText("  https://example.com/#sala/x ");
    const settings_store::SavedRoom neither = with_keys(std::nullopt);
    EXPECT_EQ(saved_room_target(3, own), RoomRequest(room_request::OpenSaved{3}));
    EXPECT_EQ(saved_room_target(0, friends),
              RoomRequest(room_request::OpenInvite{"  https://example.com/#sala/x "}));
    EXPECT_FALSE(saved_room_target(1, neither));
    // The tags are fixed.
    EXPECT_EQ(RoomRequest(room_request::OpenSaved{}).index(), 0u);
    EXPECT_EQ(RoomRequest(room_request::OpenInvite{}).index(), 1u);
    EXPECT_EQ(RoomRequest(room_request::CreatePermanent{}).index(), 2u);
    EXPECT_EQ(RoomRequest(room_request::AskToJoin{}).index(), 3u);
    EXPECT_EQ(RoomRequest(room_request::GiveRoom{}).index(), 4u);
    EXPECT_EQ(RoomRequest(room_request::CallFriend{}).index(), 5u);
}

// A room, the friends announcing what they are in, and who is found where.
class FriendsInSavedRoom : public ::testing::Test {
protected:
    // The keys go through their text form and back, so keys holds the endpoint the decoder worked
    // out. other_endpoint belongs to an unrelated random identity, for the cases that must not
    // match.
    void SetUp() override {
        auto identity = crypto::random_secret<32>();
        auto secret = crypto::random_secret<32>();
        own.name = "Casa";
        own.keys = saved_room_keys_text(identity.bytes(), secret.bytes());
        keys = saved_room_keys(own);
        auto other_identity = crypto::random_secret<32>();
        other_endpoint = crypto::Ed25519KeyPair::from_seed(other_identity.bytes()).public_key();
    }
    // Endpoint and key are given separately, so a case can pair the right host with a foreign key
    // or the reverse.
    std::string link_of(const std::array<std::uint8_t, 32>& endpoint, const SecretArray<32>& key) const {
        return invite::invite_link_text(invite::RoomInvite{invite::EndpointAddr{endpoint, {}}, key.clone()});
    }
    // Comes from the room secret and takes no part of the identity, so matching by code is tested
    // apart from matching by endpoint.
    std::string code_of(codes::CodeLength length) const {
        return codes::derive_short_code(keys->room_secret.bytes(), length, codes::CodeMode::Room);
    }
    void announce(std::uint8_t n, std::optional<wire::FriendRoom> room) {
        UserId id{};
        // The low bits of this byte reach the second character of the ID text: in z-base-32, n of
        // 1, 2 and 3 gives 'r', 'e' and 'c'. The map goes 1, 2, 3 while the texts go 3, 2, 1, so a
        // missing sort shows.
        id[0] = n;
        id[31] = static_cast<std::uint8_t>(200 - n);  // text order differs from map order
        pairing::FriendProfile profile;
        profile.room = std::move(room);
        profiles[id] = ReceivedProfile{profile, {}};
        ids[n] = id;
    }
    // Both ways of asking must give the same answer.
    std::vector<UserId> found_in(const settings_store::SavedRoom& room) {
        auto plain = friends_in_saved_room(profiles, room);
        EXPECT_EQ(matcher.friends_in(profiles, room), plain);
        EXPECT_EQ(matcher.friends_in(profiles, room), plain);  // from what it kept
        return plain;
    }

    settings_store::SavedRoom own;
    std::optional<RoomKeys> keys;
    std::array<std::uint8_t, 32> other_endpoint{};
    std::map<UserId, ReceivedProfile> profiles;
    std::map<std::uint8_t, UserId> ids;
    SavedRoomMatcher matcher;
};

TEST_F(FriendsInSavedRoom, KeyedRoomsMatchTheirCodesAndTheirIdentity) {
    const auto fresh_key = crypto::random_secret<32>();
    std::string lower_code = code_of(codes::CodeLength::Six);
    for (char& c : lower_code) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    struct Case {
        const char* why;
        std::optional<wire::FriendRoom> room;
        bool found;
    };
    // substr(11) drops the first 11 characters of the app link, and the rest goes after the '#' of
    // the web form. The refused rows include the reverse of the accepted invite: the right key
    // under the wrong host.
    const Case cases[] = {
        {"6-character code", wire::friend_room::Open{code_of(codes::CodeLength::Six)}, true},
        {"8-character code", wire::friend_room::Open{code_of(codes::CodeLength::Eight)}, true},
        {"a typed code in lower case with a dash", wire::friend_room::Open{lower_code.substr(0, 3) + "-" +
                                                                           lower_code.substr(3)}, true},
        {"an invite under the room's identity, any room key", wire::friend_room::Open{link_of(keys->endpoint_id,
                                                                                             fresh_key)}, true},
        {"its web link", wire::friend_room::Open{"https://example.com/#" +
                                                 link_of(keys->endpoint_id, fresh_key).substr(11)}, true},
        {"another host with the room's key", wire::friend_room::Open{link_of(other_endpoint, keys->room_secret)},
         false},
        {"another room's code", wire::friend_room::Open{"ABCDEF"}, false},
        {"not an invite", wire::friend_room::Open{"hola"}, false},
        {"private, even when it is this room", wire::friend_room::Private{}, false},
        {"in a room without an invite", wire::friend_room::Closed{}, false},
        {"in no room", std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // Each case is friend 1 again with another announcement, so the matcher has to notice the
        // change instead of answering from the last case.
        profiles.clear();
        announce(1, c.room);
        const auto found = found_in(own);
        EXPECT_EQ(found.size(), c.found ? 1u : 0u);
    }
    // The same for a group room while the code setting says 6.
    settings_store::SavedRoom group = own;
    group.group = true;
    profiles.clear();
    announce(1, wire::friend_room::Open{code_of(codes::CodeLength::Eight)});
    EXPECT_EQ(found_in(group).size(), 1u);
}

TEST_F(FriendsInSavedRoom, FriendsRoomsMatchTheSameLinkInEitherForm) {
    const std::string app_link = link_of(other_endpoint, keys->room_secret);
    const std::string web_link = "https://example.com/#" + app_link.substr(11);
    std::string other_case = web_link;
    // Becomes 'A', or 'a' when it was 'A' already, so the text differs from web_link whatever key
    // was drawn.
    other_case.back() = other_case.back() == 'A' ? 'a' : 'A';
    struct Case {
        const char* why;
        std::string saved, announced;
        bool found;
    };
    // These rooms have no keys, so normalised texts are compared: the two forms of a link and
    // outer blanks make no difference, letter case does. With keys, a lower-case code matches, as
    // the test above shows.
    const Case cases[] = {
        {"the same app link", app_link, app_link, true},
        {"saved as app link, announced as web link", app_link, web_link, true},
        {"saved as web link with spaces, announced as app link", "  " + web_link + "\n", app_link, true},
        {"letter case after the '#' is another room", web_link, other_case, false},
        {"a code is compared as text", "ABCDEF", "abcdef", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        settings_store::SavedRoom saved;
        saved.invite = settings_store::SecretText(c.saved);
        profiles.clear();
        announce(1, wire::friend_room::Open{c.announced});
        EXPECT_EQ(found_in(saved).size(), c.found ? 1u : 0u);
    }
    // Neither keys nor invite: nobody is in it.
    profiles.clear();
    announce(1, wire::friend_room::Open{app_link});
    EXPECT_TRUE(found_in(settings_store::SavedRoom{}).empty());
}

TEST_F(FriendsInSavedRoom, FoundFriendsInTheOrderOfTheirIdTexts) {
    // Five friends are in the room and a sixth is under another code. By their ID texts the five
    // sort as 3, 2, 4, 1, 5.
    for (std::uint8_t n = 1; n <= 5; ++n) announce(n, wire::friend_room::Open{code_of(codes::CodeLength::Six)});
    announce(6, wire::friend_room::Open{"ABCDEF"});
    const auto found = found_in(own);
    ASSERT_EQ(found.size(), 5u);
    for (std::size_t i = 1; i < found.size(); ++i)
        EXPECT_LT(encoding::zbase32_encode(found[i - 1]), encoding::zbase32_encode(found[i]));
    // A friend whose announcement changed is read again.
    announce(3, wire::friend_room::Private{});
    announce(6, wire::friend_room::Open{code_of(codes::CodeLength::Eight)});
    const auto again = found_in(own);
    // Friend 3 has left and friend 6 has come in, 5 - 1 + 1, so the count alone would not tell and
    // both are looked up by ID.
    EXPECT_EQ(again.size(), 5u);
    EXPECT_EQ(std::count(again.begin(), again.end(), ids[3]), 0);
    EXPECT_EQ(std::count(again.begin(), again.end(), ids[6]), 1);
}

TEST(SortIdsByText, StableByTheTextNotTheBytes) {
    // z-base-32 does not keep byte order: "y" (0) sorts after "b" (1).
    UserId zero{}, one{}, two{};
    one[0] = 0x08;  // the first character's value 1
    two[0] = 0x08;
    // Encoded, the first characters are 'y', 'b', 'b', 'y'. Sorting by the bytes would put the
    // zeros first; sorting by the text puts them last.
    std::vector<UserId> ids{zero, one, two, zero};
    sort_ids_by_text(ids);
    EXPECT_EQ(encoding::zbase32_encode(ids[0]).front(), 'b');
    EXPECT_EQ(ids, (std::vector<UserId>{one, two, zero, zero}));
}

}  // namespace
}  // namespace tolvenar::social
