/*
 * Pins down the byte form of guest messages in both directions. Valid messages go through the
 * `encode` helper and back, with exact bytes compared for a chosen set. Device ID text and broken
 * bodies are instead built byte by byte, since the encoder would not write them. The row tables
 * name their case through SCOPED_TRACE, so a failure tells which row it came from.
 */
#include "wire/guest_message.h"

#include <gtest/gtest.h>

#include "wire/test_support.h"

namespace tolvenar::wire {
namespace {

using testing::concat;
using testing::hex;

Bytes encode(const GuestMessage& message) {
    codec::CompactWriter writer;
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns bytes. After a failure the caller still gets whatever was written.
    EXPECT_TRUE(encode_guest_message(writer, message).has_value());
    return writer.take();
}

TEST(GuestMessage, EveryVariantRoundTrips) {
    testing::round_trip_every_variant<GuestMessage>(
        [](codec::CompactWriter& w, const GuestMessage& m) { return encode_guest_message(w, m); },
        [](std::span<const std::uint8_t> b) { return decode_guest_message(b); });
}

TEST(GuestMessage, Layouts) {
    // The bytes run from 0x40 to 0x5F with no repeats, so a shifted or reversed copy would show in
    // the comparison.
    const Array<32> auth = [] {
        Array<32> a{};
        for (std::size_t i = 0; i < 32; ++i) a[i] = static_cast<std::uint8_t>(0x40 + i);
        return a;
    }();
    const Bytes auth_bytes(auth.begin(), auth.end());
    const DeviceId device = testing::sample_device_id();
    const std::string device_text = device_id_text(device);
    // The friend request row below spells this length out as 0x34, so a different length stops the
    // test here.
    ASSERT_EQ(device_text.size(), 52u);
    struct Row {
        const char* name;
        GuestMessage message;
        Bytes bytes;
    };
    // The first byte is the variant index, and numbers go seven bits at a time, lowest first. 300
    // is 2 * 128 + 44, so it becomes AC (44 with the continuation bit) and 02.
    const Row rows[] = {
        {"stop share", guest::StopShare{}, hex("07")},
        {"chat as older members send it", guest::Chat{"hi"}, hex("03 02 68 69")},
        {"chat with the sender's number after the text", guest::Chat{"hi", 300}, hex("03 02 68 69 AC 02")},
        {"watching none", guest::Watching{}, hex("0B 00")},
        {"watching two", guest::Watching{{1, 300}}, hex("0B 02 01 AC 02")},
        {"take control back", guest::GrantControl{std::nullopt}, hex("15 00")},
        {"hello ends with its profile", guest::Hello{2, auth, {"Ana", std::nullopt}},
         concat({hex("00 02"), auth_bytes, hex("03 41 6E 61 00")})},
        {"resume: scheme, code, slot, profile, voice", guest::Resume{2, auth, 300, {"Ana", std::nullopt}, {false, true}},
         concat({hex("01 02"), auth_bytes, hex("AC 02 03 41 6E 61 00 00 01")})},
        {"friend request", guest::FriendRequest{5, device},
         concat({hex("0E 05 34"), Bytes(device_text.begin(), device_text.end())})},
        {"talking avatar none", guest::TalkingAvatar{std::nullopt}, hex("11 00")},
        {"backdrop", guest::Backdrop{Bytes{0xFF, 0xD8, 0xFF}}, hex("1A 01 03 FF D8 FF")},
        {"juntos to all", guest::Juntos{std::nullopt, Bytes{7}}, hex("22 00 01 07")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(encode(row.message), row.bytes);
        auto decoded = decode_guest_message(row.bytes);
        // Has to be an ASSERT, as the next check dereferences the result.
        ASSERT_TRUE(decoded.has_value()) << codec::compact_error_text(decoded.error());
        EXPECT_TRUE(*decoded == row.message);
    }
}

// Reading an ID is laxer than writing one: case and surrounding spaces are forgiven, while length
// and alphabet are not.
TEST(GuestMessage, DeviceIdText) {
    const DeviceId device = testing::sample_device_id();
    std::string text = device_id_text(device);
    // Two leading spaces here and U+3000 added in the row below put both an ASCII and a wide space
    // around the ID.
    std::string loud = "  ";
    for (char c : text) loud += static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    struct Row {
        const char* name;
        std::string text;
        bool ok;
    };
    // Swapping the first character for "l" keeps the length at 52, so only the alphabet can cause
    // that refusal.
    const Row rows[] = {
        {"as written", text, true},
        {"upper case with spaces", loud + "\u3000", true},
        {"51 characters", text.substr(0, 51), false},
        {"53 characters", text + "y", false},
        {"outside the alphabet", "l" + text.substr(1), false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // One length byte is enough, since varints stay at one byte below 128. The longest row is
        // 57 bytes: 52 letters, two spaces and three bytes for U+3000.
        const Bytes body = concat({hex("0E 05"), Bytes{static_cast<std::uint8_t>(row.text.size())},
                                   Bytes(row.text.begin(), row.text.end())});
        auto decoded = decode_guest_message(body);
        if (row.ok) {
            ASSERT_TRUE(decoded.has_value());
            EXPECT_TRUE(std::get<guest::FriendRequest>(*decoded).device == device);
        } else {
            ASSERT_TRUE(decoded.is_error());
            EXPECT_EQ(decoded.error(), codec::CompactError::BadValue);
        }
    }
    EXPECT_EQ(fmt_guest_message(guest::FriendRequest{5, device}),
              "FriendRequest { to: 5, device: DeviceId(" + text + ") }");
}

TEST(GuestMessage, Refusals) {
    struct Row {
        const char* name;
        Bytes bytes;
        codec::CompactError error;
    };
    // C0 84 3D is 64 + 4 * 128 + 61 * 16384 = 1,000,000, the announced number of sharers.
    Bytes million = hex("0B C0 84 3D");
    // The 36 filler bytes are valid slots of 1, so the body can fail only by running out.
    million.resize(40, 1);
    // Tag 35 is 0x23, one past the last variant index, 34.
    const Row rows[] = {
        {"tag 35", hex("23"), codec::CompactError::BadValue},
        {"empty", {}, codec::CompactError::UnexpectedEnd},
        {"typing active 2", hex("21 00 02"), codec::CompactError::BadBool},
        {"watch option 2", hex("08 02"), codec::CompactError::BadOption},
        {"million sharers in 40 bytes", million, codec::CompactError::UnexpectedEnd},
        {"hello cut in auth", concat({hex("00 02"), Bytes(10, 1)}), codec::CompactError::UnexpectedEnd},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto decoded = decode_guest_message(row.bytes);
        ASSERT_TRUE(decoded.is_error());
        EXPECT_EQ(decoded.error(), row.error);
    }
}

}  // namespace
}  // namespace tolvenar::wire
