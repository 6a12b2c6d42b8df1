#include "social/saved_rooms.h"

#include "crypto/ed25519.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>

namespace tolvenar::social {
namespace {

// 32 bytes of 0x01.., then 32 of 0x81..
std::string keys_hex() {
    std::string text;
    static const char* digits = "0123456789abcdef";
    for (int i = 0; i < 64; ++i) {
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
    opaque.keys = settings_store::SecretText::opaque(good);
    EXPECT_FALSE(saved_room_keys(opaque));
}

}  // namespace
}  // namespace tolvenar::social
