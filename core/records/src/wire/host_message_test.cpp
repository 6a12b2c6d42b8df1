/*
 * Pins down the byte form of host messages, the errors for broken bodies, and the diagnostic text.
 * Valid messages pass through the `encode` helper and are decoded again, while lax and broken
 * forms are given as raw bytes. For fields that were added at the end of a message, small structs
 * with the shorter field list play the older peer, both as writer and as reader. The last tests
 * check that the text hides the resume key and that a byte limit also bounds the formatting work.
 */
#include "wire/host_message.h"

#include <gtest/gtest.h>

#include "codec/frame.h"
#include "wire/describe.h"
#include "wire/test_support.h"

namespace tolvenar::wire {
// The successor list's private flag, which older hosts do not send.
template <>
inline constexpr bool testing::optional_last_byte<host::Succession> = true;

namespace {

using testing::concat;
using testing::hex;

// A failed encode is recorded without ending the test, since ASSERT cannot be used in a function
// that returns a value.
Bytes encode(const HostMessage& message) {
    codec::CompactWriter writer;
    EXPECT_TRUE(encode_host_message(writer, message).has_value());
    return writer.take();
}

// Encodes to ten bytes: AC 02 for the ID, 03 and "Ana" for the name, then 00 for no avatar, 00 00
// for the voice flags and 00 for no share.
PeerInfo ana_at_300() { return PeerInfo{300, {"Ana", std::nullopt}, {}, std::nullopt}; }

// Succession is marked with `optional_last_byte` above because its body without the final flag is
// still a valid message.
TEST(HostMessage, EveryVariantRoundTrips) {
    testing::round_trip_every_variant<HostMessage>(
        [](codec::CompactWriter& w, const HostMessage& m) { return encode_host_message(w, m); },
        [](std::span<const std::uint8_t> b) { return decode_host_message(b); });
}

TEST(HostMessage, ExamplesEncodeAndDecode) {
    ResumeKey key;
    // Counts from 0 to 31, so a key byte out of place would change the expected bytes.
    for (std::size_t i = 0; i < 32; ++i) key.key().mutable_bytes()[i] = static_cast<std::uint8_t>(i);
    struct Row {
        const char* name;
        HostMessage message;
        Bytes bytes;
    };
    // The wheel is signed and sent zigzag: -3 becomes 5, and -32768 becomes 65535, which is FF FF
    // 03. Move's coordinates are plain varints, as 1920 is 15 * 128 and gives 80 0F. In the three
    // kinds of input the byte after the sender tells them apart: 0 move, 1 button, 2 wheel.
    const Row rows[] = {
        {"welcome", host::Welcome{2, 1, {}}, hex("00 02 01 00")},
        {"peer left", host::PeerLeft{300}, hex("03 AC 02")},
        {"rejected", host::Rejected{JoinRefusal::RoomFull}, hex("01 01")},
        {"chat", host::Chat{2, "hi"}, hex("08 02 02 68 69")},
        {"voice", host::PeerVoice{3, {true, false}}, hex("05 03 01 00")},
        {"controller", host::Controller{7, 300}, hex("1B 07 01 AC 02")},
        {"no controller", host::Controller{7, std::nullopt}, hex("1B 07 00")},
        {"typing stopped", host::PeerTyping{5, std::nullopt, false}, hex("26 05 00 00")},
        {"typing in channel", host::PeerTyping{5, 3, true}, hex("26 05 01 03 01")},
        {"keyframe", host::KeyframeNeeded{}, hex("0A")},
        {"kicked", host::Kicked{}, hex("0B")},
        {"closed", host::RoomClosed{}, hex("0C")},
        {"host leaving", host::HostLeaving{}, hex("0E")},
        {"reconnecting", host::Reconnecting{}, hex("0F")},
        {"peer joined", host::PeerJoined{ana_at_300()}, hex("02 AC 02 03 41 6E 61 00 00 00 00")},
        {"empty succession", host::Succession{key, {}},
         concat({hex("0D"), Bytes(key.key().bytes().begin(), key.key().bytes().end()), hex("00 00")})},
        {"private succession", host::Succession{key, {}, true},
         concat({hex("0D"), Bytes(key.key().bytes().begin(), key.key().bytes().end()), hex("00 01")})},
        {"wheel", host::ControlInput{1, remote::Wheel{-3}}, hex("1C 01 02 05")},
        {"wheel min", host::ControlInput{1, remote::Wheel{-32768}}, hex("1C 01 02 FF FF 03")},
        {"move", host::ControlInput{1, remote::Move{1920, 1080}}, hex("1C 01 00 80 0F B8 08")},
        {"button", host::ControlInput{1, remote::Button{MouseButton::Right, true}}, hex("1C 01 01 01 01")},
        {"slot 65535", host::Viewers{65535}, hex("09 FF FF 03")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(encode(row.message), row.bytes);
        auto decoded = decode_host_message(row.bytes);
        ASSERT_TRUE(decoded.has_value()) << codec::compact_error_text(decoded.error());
        EXPECT_TRUE(*decoded == row.message);
    }
    // One byte of tag, 32 of key, one for the empty order and one for the private flag; an unset
    // merging mark adds none.
    EXPECT_EQ(encode(host::Succession{key, {}}).size(), 35u);
    invite::EndpointAddr bare;
    // Only the ID is filled in; the rest of the address keeps its defaults.
    bare.id = testing::sample_endpoint_addr(0).id;
    const Bytes offer = encode(host::FileOffer{1, {}, "", 104'857'600, bare});
    // The size starts at offset 19, after the tag, the sender, 16 token bytes and the zero length
    // of the name. 104,857,600 is 50 * 2^21, so three groups of zero bits come before 0x32.
    EXPECT_EQ(Bytes(offer.begin() + 19, offer.begin() + 23), hex("80 80 80 32"));
}

// Decodes only, without comparing an encoding: the padded tag and the trailing byte are accepted,
// but `encode` would write shorter bodies for the same messages.
TEST(HostMessage, LaxFormsDecode) {
    struct Row {
        const char* name;
        Bytes bytes;
        HostMessage message;
    };
    // 80 00 is the tag 0 stretched to two bytes. In the card, C8 01 is 200 and 05 is the length of
    // the picture bytes.
    const Row rows[] = {
        {"long tag", hex("80 00 02 01 00"), host::Welcome{2, 1, {}}},
        {"trailing byte", hex("0B FF"), host::Kicked{}},
        {"version mismatch", hex("01 02"), host::Rejected{JoinRefusal::VersionMismatch}},
        {"card theme and png banner kept", hex("15 01 00 C8 01 05 89 50 4E 47 0D"),
         host::PeerCard{1, {"", 200, Bytes{0x89, 0x50, 0x4E, 0x47, 0x0D}}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto decoded = decode_host_message(row.bytes);
        ASSERT_TRUE(decoded.has_value()) << codec::compact_error_text(decoded.error());
        EXPECT_TRUE(*decoded == row.message);
    }
}

TEST(HostMessage, Refusals) {
    struct Row {
        const char* name;
        Bytes bytes;
        codec::CompactError error;
    };
    Bytes million = hex("00 01 02 C0 84 3D");  // Welcome announcing 1,000,000 members
    // 34 bytes remain for a million members, so the announced count must not be believed before
    // the data is there.
    million.resize(40, 0);
    // Tag, key and count take 36 bytes, which leaves four for the million successors.
    Bytes succession = concat({hex("0D"), Bytes(32, 9), hex("C0 84 3D")});
    succession.resize(40, 0);
    // A u16 has 16 bits and two varint bytes carry 14, so the third may be at most 3: FF FF 03 is
    // 65535, and FF FF 04 is refused. FF FF alone still promises another byte, hence
    // UnexpectedEnd. In the UTF-8 row C3 opens a two-byte character that 28 cannot complete.
    const Row rows[] = {
        {"empty", {}, codec::CompactError::UnexpectedEnd},
        {"tag 40", hex("28"), codec::CompactError::BadValue},
        {"tag too long", hex("80 80 80 80 80 00"), codec::CompactError::BadVarint},
        {"refusal 3", hex("01 03"), codec::CompactError::BadValue},
        {"muted 2", hex("05 03 02 00"), codec::CompactError::BadBool},
        {"channel option 2", hex("26 05 02"), codec::CompactError::BadOption},
        {"share tag 2", hex("02 AC 02 03 41 6E 61 00 00 00 02"), codec::CompactError::BadOption},
        {"u16 third byte 4", hex("03 FF FF 04"), codec::CompactError::BadVarint},
        {"u16 cut", hex("03 FF FF"), codec::CompactError::UnexpectedEnd},
        {"u16 four bytes", hex("03 80 80 80 00"), codec::CompactError::BadVarint},
        {"bad utf8", hex("08 02 02 C3 28"), codec::CompactError::BadUtf8},
        {"text past end", hex("08 02 05 68 69"), codec::CompactError::UnexpectedEnd},
        {"remote input 5", hex("1C 01 05"), codec::CompactError::BadValue},
        {"mouse button 3", hex("1C 01 01 03 01"), codec::CompactError::BadValue},
        {"million members in 40 bytes", million, codec::CompactError::UnexpectedEnd},
        {"million successors in 40 bytes", succession, codec::CompactError::UnexpectedEnd},
        {"image past end", hex("11 01 C0 84 3D 00"), codec::CompactError::UnexpectedEnd},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto decoded = decode_host_message(row.bytes);
        // Stops here if the body was accepted, as there would be no error to read on the next
        // line.
        ASSERT_TRUE(decoded.is_error());
        EXPECT_EQ(decoded.error(), row.error);
    }
}

// The private flag came after the order: a host from before it sends none,
// and a member from before it reads the key and order and leaves the flag.
struct OldSuccession { ResumeKey key; std::vector<Successor> order;
    // Stops at `order`, so it writes a body with neither flag and reads only as far as that.
    TOLVENAR_WIRE_FIELDS(OldSuccession, key, order) };

TEST(HostMessage, TheSuccessionsPrivateFlagIsReadAndSkippedByPeersOfEitherAge) {
    ResumeKey key;
    for (auto& b : key.key().mutable_bytes()) b = 0x5A;
    const std::vector<Successor> order{Successor{4, testing::sample_endpoint_addr(1)}};

    codec::CompactWriter old_writer;
    // OldSuccession is not part of the variant, so its tag is written by hand: 13 is the index of
    // Succession in HostMessage.
    old_writer.write_u8(13);
    codec::write_value(old_writer, OldSuccession{key, order});
    auto from_old_host = decode_host_message(old_writer.bytes());
    ASSERT_TRUE(from_old_host.has_value());
    const auto* old_form = std::get_if<host::Succession>(&*from_old_host);
    // The pointer is dereferenced below, so a wrong variant has to end the test.
    ASSERT_NE(old_form, nullptr);
    EXPECT_EQ(old_form->order, order);
    EXPECT_FALSE(old_form->private_room);

    for (const bool private_room : {false, true}) {
        SCOPED_TRACE(private_room);
        const Bytes sent = encode(host::Succession{key, order, private_room});
        codec::CompactReader old_member(sent);
        // Consumes the tag as the decoder would, leaving the reader at the key.
        ASSERT_EQ(*old_member.read_variant_index(std::variant_size_v<HostMessage>), 13u);
        OldSuccession read;
        ASSERT_TRUE(codec::read_value(old_member, read).has_value());
        EXPECT_EQ(read.order, order);
        // The private flag is sent for both values, so one byte stays unread either way.
        EXPECT_EQ(old_member.remaining(), 1u);
    }
    // Junk where the flag goes is refused, as any bool is.
    Bytes junk = encode(host::Succession{key, order, false});
    // The last byte is the private flag, because merging is unset and adds nothing after it.
    junk.back() = 7;
    EXPECT_TRUE(decode_host_message(junk).is_error());
}

// The merging mark trails the private flag and is sent only when set: every
// other successor list is what it was, and a member that reads only the
// flag leaves the mark unread.
struct FlaggedSuccession { ResumeKey key; std::vector<Successor> order; bool private_room = false;
    // Reads up to the private flag and no further, as a member that knows nothing of merging does.
    TOLVENAR_WIRE_FIELDS(FlaggedSuccession, key, order, private_room) };

TEST(HostMessage, TheSuccessionsMergingMarkIsSentOnlyWhenSetAndSkippedByOlderMembers) {
    ResumeKey key;
    for (auto& b : key.key().mutable_bytes()) b = 0x5A;
    const std::vector<Successor> order{Successor{4, testing::sample_endpoint_addr(1)}};
    for (const bool private_room : {false, true}) {
        SCOPED_TRACE(private_room);
        const Bytes plain = encode(host::Succession{key, order, private_room});
        const Bytes merging = encode(host::Succession{key, order, private_room, true});
        // Dropping the final byte gives back the plain form, so the mark changes nothing that
        // comes before it.
        EXPECT_EQ(Bytes(merging.begin(), merging.end() - 1), plain);
        EXPECT_EQ(merging.back(), 1u);

        auto decoded = decode_host_message(merging);
        ASSERT_TRUE(decoded.has_value());
        const auto* read = std::get_if<host::Succession>(&*decoded);
        ASSERT_NE(read, nullptr);
        EXPECT_TRUE(read->merging);
        // Checked for both values, so a merging mark taken for the private flag would show up when
        // the room is not private.
        EXPECT_EQ(read->private_room, private_room);
        auto unmarked = decode_host_message(plain);
        ASSERT_TRUE(unmarked.has_value());
        // The plain body ends after the private flag, and the reader then leaves merging false.
        EXPECT_FALSE(std::get<host::Succession>(*unmarked).merging);

        codec::CompactReader older_member(merging);
        ASSERT_EQ(*older_member.read_variant_index(std::variant_size_v<HostMessage>), 13u);
        FlaggedSuccession older;
        ASSERT_TRUE(codec::read_value(older_member, older).has_value());
        EXPECT_EQ(older.private_room, private_room);
        // The byte left over is the merging mark.
        EXPECT_EQ(older_member.remaining(), 1u);
    }
}

// A chat line's number trails it: a host from before it relays lines
// without one, and a member from before it reads the line and skips it.
struct OldChat { std::uint16_t from = 0; std::string text;
    TOLVENAR_WIRE_FIELDS(OldChat, from, text) };

TEST(HostMessage, TheChatLinesNumberIsReadAndSkippedByPeersOfEitherAge) {
    codec::CompactWriter old_writer;
    // 8 is the index of Chat in HostMessage, written by hand since OldChat is not in the variant.
    old_writer.write_u8(8);
    codec::write_value(old_writer, OldChat{4, "hola"});
    auto from_old_host = decode_host_message(old_writer.bytes());
    ASSERT_TRUE(from_old_host.has_value());
    // A body that ends at the text decodes with number 0.
    EXPECT_TRUE(*from_old_host == HostMessage(host::Chat{4, "hola", 0}));
    // Without a number the line is as it always was.
    const auto old_bytes = old_writer.bytes();
    // The writer's bytes are copied into Bytes so that both sides of the comparison have the same
    // type.
    EXPECT_EQ(encode(host::Chat{4, "hola"}), Bytes(old_bytes.begin(), old_bytes.end()));

    // 70000 does not fit in 16 bits, so a number cut to a u16 would come back wrong.
    const Bytes sent = encode(host::Chat{4, "hola", 70000});
    auto decoded = decode_host_message(sent);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_TRUE(*decoded == HostMessage(host::Chat{4, "hola", 70000}));
    codec::CompactReader old_member(sent);
    ASSERT_EQ(*old_member.read_variant_index(std::variant_size_v<HostMessage>), 8u);
    OldChat read;
    ASSERT_TRUE(codec::read_value(old_member, read).has_value());
    EXPECT_EQ(read.text, "hola");
    // The number takes three bytes: 70000 is 4 * 16384 + 34 * 128 + 112, sent as F0 A2 04.
    EXPECT_EQ(old_member.remaining(), 3u);
}

TEST(HostMessage, DiagnosticTextHidesTheResumeKey) {
    ResumeKey key;
    // Byte arrays are shown in decimal, so a key that leaked into the text would appear as a run
    // of 171, which the search below looks for.
    for (auto& b : key.key().mutable_bytes()) b = 0xAB;  // 171
    host::Succession succession{key, {Successor{4, testing::sample_endpoint_addr(1)}}};
    const std::string text = fmt_host_message(succession);
    EXPECT_NE(text.find("ResumeKey(oculta)"), std::string::npos);
    EXPECT_EQ(text.find("171"), std::string::npos);
    EXPECT_EQ(fmt_host_message(host::Rejected{JoinRefusal::RoomFull}), "Rejected(RoomFull)");
    EXPECT_EQ(fmt_host_message(host::Kicked{}), "Kicked");
    EXPECT_NE(text.find("Relay(\"https://relay.example/\"), Ip(V4, [192, 168, 1, 1], 8916)"), std::string::npos);
    EXPECT_EQ(fmt_host_message(host::Controller{7, std::nullopt}), "Controller { sharer: 7, viewer: None }");
    // Quotes and newlines come out escaped, so a chat text stays on one line and cannot end its
    // own quotes.
    EXPECT_EQ(fmt_host_message(host::Chat{2, "say \"hi\"\n"}), "Chat { from: 2, text: \"say \\\"hi\\\"\\n\" }");
    EXPECT_EQ(fmt_host_message(host::PeerTalkingAvatar{1, Bytes{1, 2}}),
              "PeerTalkingAvatar { peer: 1, avatar: Some([1, 2]) }");
    // PeerInfo is nested here to show that inner structs name their fields too, while PeerJoined
    // wraps its only value in parentheses.
    EXPECT_EQ(fmt_host_message(host::PeerJoined{ana_at_300()}),
              "PeerJoined(PeerInfo { id: 300, profile: Profile { name: \"Ana\", avatar: None }, "
              "voice: VoiceState { muted: false, deafened: false }, share: None })");
}

// A peer can send a whole frame of anything; a bounded text of it stops
// formatting once its budget is spent instead of running to megabytes.
TEST(HostMessage, ABoundedTextFormatsNoFurtherThanItsBudget) {
    constexpr std::size_t budget = 161;
    // The 16 bytes held back leave room for the tag, the sender and the length in front of the
    // content.
    const std::size_t most = codec::MAX_MESSAGE_BYTES - 16;
    host::Welcome crowd{1, 0, {}};
    // At ten bytes a member, 60,000 of them make about 600,000 bytes, close to the largest frame.
    crowd.peers.assign(60'000, ana_at_300());
    host::Succession many_successors{ResumeKey{}, {}};
    many_successors.order.assign(4'000, Successor{4, testing::sample_endpoint_addr(1)});
    struct Row {
        const char* name;
        HostMessage message;
    };
    // Covers both one huge field and long lists of small structs, since formatting has to stop
    // inside either.
    const Row rows[] = {
        {"a picture of a whole frame", host::ChatImage{1, Bytes(most, 0xEE)}},
        {"a text of a whole frame", host::Chat{1, std::string(most, '\x01')}},
        {"a crowd of members", crowd},
        {"a long succession", many_successors},
        {"community data", host::PeerCommunity{2, Bytes(most, 9)}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Uses DescribeOut directly, because the finished string from `fmt_host_message` cannot
        // tell how much was formatted and thrown away.
        DescribeOut out(budget);
        describe(out, row.message);
        // The full text of these rows is far longer than 161 bytes, so the kept part must fill the
        // budget exactly.
        EXPECT_EQ(out.text().size(), budget);
        // What was formatted past the budget: the element under way and the closing brackets.
        EXPECT_LT(out.dropped(), 64u);
        EXPECT_EQ(fmt_host_message(row.message, budget), out.text());
    }

    // The kept text is the start of the whole one, and short texts are whole.
    const HostMessage picture = host::ChatImage{1, Bytes(300, 0xEE)};
    // 300 bytes shown as 238 run well past the budget, yet the whole text is still cheap to build
    // for the comparison.
    EXPECT_EQ(fmt_host_message(picture, budget), fmt_host_message(picture).substr(0, budget));
    // The budget is an upper limit only: shorter texts are neither cut nor padded.
    EXPECT_EQ(fmt_host_message(host::Kicked{}, budget), "Kicked");
    EXPECT_EQ(fmt_host_message(host::Chat{2, "hola"}, budget), "Chat { from: 2, text: \"hola\" }");
}

}  // namespace
}  // namespace tolvenar::wire
