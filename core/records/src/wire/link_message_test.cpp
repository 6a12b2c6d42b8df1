/*
 * Pins the link protocol's byte form from both sides: values must encode to fixed bytes and come
 * back equal, and malformed bodies must give a particular error. The leading tag is the
 * alternative's index in LinkMessage or LinkReply, so reordering either variant, or a record's
 * fields, makes these tests fail. The last test covers the diagnostic texts.
 */
#include "wire/link_message.h"

#include <gtest/gtest.h>

#include "wire/test_support.h"

namespace tolvenar::wire {
namespace {

using testing::concat;
using testing::hex;

// ASSERT_TRUE cannot be used in a function that returns a value, so a failed encode is recorded
// and the writer's bytes are still returned for the caller to compare.
Bytes encode(const LinkMessage& message) {
    codec::CompactWriter writer;
    EXPECT_TRUE(encode_link_message(writer, message).has_value());
    return writer.take();
}

TEST(LinkMessage, EveryVariantRoundTrips) {
    testing::round_trip_every_variant<LinkMessage>(
        [](codec::CompactWriter& w, const LinkMessage& m) { return encode_link_message(w, m); },
        [](std::span<const std::uint8_t> b) { return decode_link_message(b); });
    testing::round_trip_every_variant<LinkReply>(
        [](codec::CompactWriter& w, const LinkReply& m) { return encode_link_reply(w, m); },
        [](std::span<const std::uint8_t> b) { return decode_link_reply(b); });
}

// Strings and byte runs carry their length first, and an optional starts with 00 or 01. So
// "profile2 open" reads as tag 05, 03 and "Ana", 01 for a room being present, 00 for Open, then 01
// 78 for "x".
TEST(LinkMessage, Examples) {
    struct Row {
        const char* name;
        LinkMessage message;
        Bytes bytes;
    };
    const Row rows[] = {
        {"ask pc state", link::AskPcState{}, hex("01")},
        {"ask pictures", link::AskPictures{}, hex("0A")},
        {"ask animated picture", link::AskAnimatedPicture{}, hex("0F")},
        {"knock", link::Knock{"Ana"}, hex("06 03 41 6E 61")},
        {"profile2 no room", Profile2{"Ana", std::nullopt}, hex("05 03 41 6E 61 00")},
        {"profile2 private", Profile2{"Ana", friend_room::Private{}}, hex("05 03 41 6E 61 01 01")},
        {"profile2 closed", Profile2{"Ana", friend_room::Closed{}}, hex("05 03 41 6E 61 01 02")},
        {"profile2 open", Profile2{"Ana", friend_room::Open{"x"}}, hex("05 03 41 6E 61 01 00 01 78")},
        {"profile3 away", Profile3{"Ana", std::nullopt, {Availability::Away, std::nullopt}},
         hex("08 03 41 6E 61 00 01 00")},
        {"call answer", link::CallAnswer{1, CallReply::GaveUp}, hex("0D 01 02")},
        {"gift room", link::GiftRoom{"A", "R", SecureBytes(Bytes{1, 2}), true}, hex("09 01 41 01 52 02 01 02 01")},
    };
    // Each row is checked in both directions, so an encoder and decoder that drift together are
    // still caught by the fixed bytes. The ASSERT guards the dereference below it and ends the
    // whole test, leaving later rows unrun.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(encode(row.message), row.bytes);
        auto decoded = decode_link_message(row.bytes);
        ASSERT_TRUE(decoded.has_value()) << codec::compact_error_text(decoded.error());
        EXPECT_TRUE(*decoded == row.message);
    }
}

// Most rows go one step past a valid value: request tags end at 15, so 10 (16) is refused, and
// answer tags end at 11, so 0C (12) is. In "pictures cut short", answer tag 09 is Profile4 and its
// eight-byte digest has only five bytes left.
TEST(LinkMessage, Refusals) {
    struct Row {
        const char* name;
        Bytes bytes;
        // The same tag means different things on each side: 09 is GiftRoom in a request but
        // Profile4 in an answer.
        bool reply;  // decoded as an answer rather than a request
        codec::CompactError error;
    };
    const Row rows[] = {
        {"room index 3", hex("05 03 41 6E 61 01 03"), false, codec::CompactError::BadValue},
        {"room option 2", hex("05 03 41 6E 61 02"), false, codec::CompactError::BadOption},
        {"availability 3 in an answer", hex("07 03 41 6E 61 00 03 00"), true, codec::CompactError::BadValue},
        {"pictures cut short", hex("09 01 41 00 00 00 00 00 00 00 01 01 02 03 04 05"), true,
         codec::CompactError::UnexpectedEnd},
        {"answer tag 12", hex("0C"), true, codec::CompactError::BadValue},
        {"empty answer", {}, true, codec::CompactError::UnexpectedEnd},
        {"mutual 2", hex("03 01 41 02"), true, codec::CompactError::BadBool},
        {"gift private 2", hex("09 01 41 01 52 00 02"), false, codec::CompactError::BadBool},
        {"call answer 3", hex("0D 01 03"), false, codec::CompactError::BadValue},
        {"request tag 16", hex("10"), false, codec::CompactError::BadValue},
        {"status text not utf8", concat({hex("0E"), Bytes(16, 0), hex("01 01 FF 00")}), false,
         codec::CompactError::BadUtf8},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        codec::CompactError error{};
        // The two decoders return different Result types, so each branch copies its error out for
        // the shared comparison. The error may be read only once is_error has held.
        if (row.reply) {
            auto decoded = decode_link_reply(row.bytes);
            ASSERT_TRUE(decoded.is_error());
            error = decoded.error();
        } else {
            auto decoded = decode_link_message(row.bytes);
            ASSERT_TRUE(decoded.is_error());
            error = decoded.error();
        }
        EXPECT_EQ(error, row.error);
    }
}

TEST(LinkMessage, Replies) {
    auto denied = decode_link_reply(hex("02"));
    ASSERT_TRUE(denied.has_value());
    EXPECT_TRUE(std::holds_alternative<link::Denied>(*denied));
    // Delivered has no fields, so tag 05 is the whole value and both 99 bytes are left over.
    auto trailing = decode_link_reply(hex("05 99 99"));
    ASSERT_TRUE(trailing.has_value());
    EXPECT_TRUE(std::holds_alternative<link::Delivered>(*trailing));
}

TEST(LinkMessage, DiagnosticTextHidesGiftedKeys) {
    // One repeated byte gives a single number to search for, should the keys be printed as a list
    // of decimals.
    Bytes keys(64, 0xEE);  // 238
    const std::string text = fmt_link_message(link::GiftRoom{"Ana", "Sala", SecureBytes(keys), false});
    EXPECT_EQ(text.find("238"), std::string::npos);
    // Finding the room name shows that the text describes the gift, so the check above cannot pass
    // merely because the text is empty.
    EXPECT_NE(text.find("\"Sala\""), std::string::npos);
    EXPECT_EQ(fmt_link_reply(link::FriendAnswer{"Bo", true}), "FriendAnswer { name: \"Bo\", mutual: true }");
}

}  // namespace
}  // namespace tolvenar::wire
