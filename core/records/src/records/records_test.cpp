/*
 * Follows a code record from plain bytes to a signed packet and back. The tests begin with the
 * inner layers, which are sealing, the member preview, and the split into numbered TXT strings,
 * and end with whole records that are published and fetched again. Tables of rows hold the limits,
 * usually with the last accepted value beside the first refused one. Nothing here waits or uses
 * the network: the fetch tests work out the current time from a packet's own stamp, so ages are
 * exact to the microsecond.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "codec/compact.h"
#include "codes/short_code.h"
#include "crypto/random.h"
#include "encoding/base64.h"
#include "records/code_record.h"
#include "records/member_preview.h"
#include "records/sealed_record.h"

namespace tolvenar::records {
namespace {

using Clock = std::chrono::system_clock;

// Both halves are random and unrelated to any short code. That works because fetching takes the
// code and the code key separately, so a test can pair them freely.
codes::CodeKey random_code_key() {
    return codes::CodeKey(crypto::Ed25519KeyPair::generate(), crypto::random_secret<32>());
}

// The addresses are fixed but the room key is random on each call, so two invites lead to
// different room keys and can stand for two rooms.
invite::RoomInvite sample_invite() {
    invite::RoomInvite invite;
    invite.addr.id.fill(9);
    invite.addr.addrs.insert(invite::RelayUrl{"https://relay.tolvenar.example/"});
    invite.addr.addrs.insert(invite::IpAddr::v4({192, 0, 2, 7}, 4433));
    invite.key = crypto::random_secret<32>();
    return invite;
}

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// Turns the packet's microsecond count since the epoch into a clock time. The cast is needed
// because the tick of system_clock differs between platforms.
Clock::time_point stamp_time(const p2p::records::SignedPacket& packet) {
    return Clock::time_point(std::chrono::duration_cast<Clock::duration>(
        std::chrono::microseconds(packet.timestamp_us())));
}

TEST(SealedRecord, SealingTwiceDiffersAndBothOpen) {
    const auto key = crypto::random_secret<32>();
    const auto plaintext = bytes_of("the host's address and its key");
    const auto a = seal_code_record(key, plaintext);
    const auto b = seal_code_record(key, plaintext);
    EXPECT_EQ(a.size(), plaintext.size() + SEALED_OVERHEAD_BYTES);
    // Equal results would mean that sealing draws nothing fresh per call, and two records under
    // one key would then share their keystream.
    EXPECT_NE(a, b);
    for (const auto* sealed : {&a, &b}) {
        auto opened = open_code_record(key, *sealed);
        ASSERT_TRUE(opened.has_value());
        EXPECT_TRUE(std::equal(opened->bytes().begin(), opened->bytes().end(), plaintext.begin(), plaintext.end()));
    }
    // A different sealing key opens nothing.
    EXPECT_FALSE(open_code_record(crypto::random_secret<32>(), a).has_value());
}

TEST(SealedRecord, AnyChangedByteOrCutOpensNothing) {
    const auto key = crypto::random_secret<32>();
    // Long enough that the keystream spans several 64-byte blocks.
    std::vector<std::uint8_t> plaintext(150);
    for (std::size_t i = 0; i < plaintext.size(); ++i) plaintext[i] = static_cast<std::uint8_t>(i);
    const auto sealed = seal_code_record(key, plaintext);
    // Visits the whole sealed text, the added 48 bytes as well as the encrypted part, so no
    // position may go unchecked by the opening. Flipping one bit with XOR is certain to change the
    // byte.
    for (std::size_t i = 0; i < sealed.size(); ++i) {
        auto changed = sealed;
        changed[i] ^= 0x01;
        EXPECT_FALSE(open_code_record(key, changed).has_value()) << "byte " << i;
    }
    // Runs from the empty input up to 197 of the 198 bytes (150 of plaintext and 48 of overhead).
    // The full length is left out because it does open.
    for (std::size_t cut = 0; cut < sealed.size(); ++cut) {
        std::span<const std::uint8_t> prefix(sealed.data(), cut);
        EXPECT_FALSE(open_code_record(key, prefix).has_value()) << "cut to " << cut;
    }
}

TEST(SealedRecord, OverheadBoundary) {
    const auto key = crypto::random_secret<32>();
    const auto empty = seal_code_record(key, {});
    // With no plaintext the result is the overhead alone. These 48 bytes are the shortest input
    // that can open; the 47 below must be refused for their length.
    ASSERT_EQ(empty.size(), 48u);
    auto opened = open_code_record(key, empty);
    ASSERT_TRUE(opened.has_value());
    EXPECT_TRUE(opened->empty());
    EXPECT_FALSE(open_code_record(key, std::span(empty).first(47)).has_value());
}

TEST(SealedRecord, CipherIsItsOwnInverse) {
    const auto key = crypto::random_secret<32>();
    std::array<std::uint8_t, 16> nonce{};
    // Encrypting zeros leaves the bare keystream in the buffer, since XOR with zero changes
    // nothing. That makes the prefix comparison below a comparison of keystreams.
    std::vector<std::uint8_t> buffer(200, 0);
    code_cipher(key, nonce, buffer);
    EXPECT_NE(buffer, std::vector<std::uint8_t>(200, 0));
    // The keystream is a prefix stream: a shorter buffer sees the same start.
    std::vector<std::uint8_t> shorter(70, 0);
    code_cipher(key, nonce, shorter);
    EXPECT_TRUE(std::equal(shorter.begin(), shorter.end(), buffer.begin()));
    // The same key and nonce give the same keystream, so the second pass cancels the first and the
    // zeros return. Opening a record relies on this.
    code_cipher(key, nonce, buffer);
    EXPECT_EQ(buffer, std::vector<std::uint8_t>(200, 0));
}

TEST(MemberPreview, WrittenForms) {
    std::vector<std::string> many;
    // The longest of these names has 11 characters, below the limit of 16, so cleaning leaves them
    // unchanged and they can be compared directly after reading.
    for (int i = 0; i < 300; ++i) many.push_back("persona " + std::to_string(i));
    const std::vector<std::string> two = {"Ana", "Bo"};
    struct Row {
        const char* name;
        std::size_t count;
        std::vector<std::string> names;
        std::uint8_t written_count;
        std::size_t written_names;
    };
    // The member count has a single byte and stops at 255 instead of wrapping: 300 would otherwise
    // be written as 44. The names stop at five, whatever the count says.
    const Row rows[] = {
        {"300 people", 300, many, 255, 5},
        {"two people", 2, two, 2, 2},
        {"nobody", 0, {}, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto bytes = member_preview_bytes(row.count, row.names);
        ASSERT_GE(bytes.size(), 3u);
        EXPECT_EQ(bytes[0], 0x4C);
        EXPECT_EQ(bytes[1], row.written_count);
        EXPECT_EQ(bytes[2], row.written_names);
        auto read = read_member_preview(bytes);
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(read->member_count, row.written_count);
        // Compares with the first names of the input, so the cap must keep the earliest names and
        // their order.
        EXPECT_EQ(read->names, std::vector<std::string>(row.names.begin(), row.names.begin() + row.written_names));
    }
    EXPECT_EQ(member_preview_bytes(0, {}), (std::vector<std::uint8_t>{0x4C, 0x00, 0x00}));
}

// Writes a preview without the cap and the cleaning of the real writer. The announced number of
// names is passed separately from the names, so a row can announce more than it holds.
std::vector<std::uint8_t> raw_preview(std::uint8_t count, std::uint64_t n, const std::vector<std::string>& names) {
    codec::CompactWriter w;
    w.write_u8(0x4C);
    w.write_u8(count);
    w.write_seq_len(n);
    for (const auto& name : names) w.write_text(name);
    return w.take();
}

TEST(MemberPreview, Reading) {
    const std::vector<std::string> seven = {"a", "b", "c", "d", "e", "f", "g"};
    const std::vector<std::string> six = {"a", "b", "c", "d", "e", "f"};
    auto trailing = raw_preview(2, 2, {"x", "y"});
    trailing.push_back(0xFF);
    struct Row {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::optional<MemberPreview> expected;
    };
    // The first two rows belong together: only five names are kept, yet all seven announced ones
    // must be readable, or the whole preview is refused. In the huge count, the bytes FF FF FF FF
    // 0F decode seven bits at a time to 4294967295, which the input cannot hold. In the invalid
    // name, C3 opens a two-byte character that 28 cannot continue. In the last row, the blanks
    // fold and the zero-width space disappears before the cut at 16 characters.
    const Row rows[] = {
        {"seven readable names give five", raw_preview(7, 7, seven), MemberPreview{7, {"a", "b", "c", "d", "e"}}},
        {"seven announced, six present", raw_preview(7, 7, six), std::nullopt},
        {"bytes after the last name ignored", trailing, MemberPreview{2, {"x", "y"}}},
        {"empty", {}, std::nullopt},
        {"wrong marker", {0x4D, 0, 0}, std::nullopt},
        {"no member count", {0x4C}, std::nullopt},
        {"no name count", {0x4C, 3}, std::nullopt},
        {"huge name count", {0x4C, 3, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0}, std::nullopt},
        {"invalid UTF-8", {0x4C, 1, 1, 2, 0xC3, 0x28}, std::nullopt},
        {"names cleaned", raw_preview(1, 1, {"  Ana   Lucía\u200b Fernández Ruiz"}), MemberPreview{1, {"Ana Lucía Fernán"}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(read_member_preview(row.bytes), row.expected);
    }
}

TEST(MemberPreview, CleanName16) {
    struct Row {
        const char* name;
        const char* in;
        const char* out;
    };
    // Blanks are trimmed and folded before the cut, so the two leading ones in the first row do
    // not use up any of the 16 characters. Each ñ takes two bytes in UTF-8; a limit in bytes would
    // keep only eight of them.
    const Row rows[] = {
        {"20 characters after two blanks", "  abcdefghijklmnopqrst", "abcdefghijklmnop"},
        {"runs of white space fold", "Ana\t\n  Bo\u3000Cy", "Ana Bo Cy"},
        {"empty stays empty", "", ""},
        {"blank only", " \t ", ""},
        {"counts characters, not bytes", "ññññññññññññññññññ", "ññññññññññññññññ"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(clean_name_16(row.in), row.out);
    }
}

TEST(CodeRecord, SplitIntoChunks) {
    // An empty text gives no chunk at all, not one empty chunk.
    EXPECT_TRUE(split_into_chunks("", 200).empty());
    EXPECT_EQ(split_into_chunks("abcdefg", 3), (std::vector<std::string_view>{"abc", "def", "g"}));
    EXPECT_EQ(split_into_chunks("abcdef", 3), (std::vector<std::string_view>{"abc", "def"}));
    EXPECT_EQ(split_into_chunks(std::string(800, 'a'), 200).size(), 4u);
    // The two characters over 800 form a short fifth chunk. 802 is also the unpadded base64 length
    // of 601 bytes, the first size that the packing test sees refused.
    EXPECT_EQ(split_into_chunks(std::string(802, 'a'), 200).size(), 5u);
}

TEST(CodeRecord, PackingLimits) {
    const auto key = crypto::Ed25519KeyPair::generate();
    struct Row {
        const char* name;
        std::size_t sealed_bytes;
        std::size_t chunk;
        bool fits;
        std::size_t records;
    };
    // Base64 turns three bytes into four characters, and a record holds at most four chunks. So
    // 600 bytes give 800 characters and exactly four chunks of 200, while 601 give 802 and need a
    // fifth. With chunks of 212 the limit moves to 636 bytes, or 848 characters; 637 give 850. The
    // 48 bytes of an empty sealed record give 64 characters in one chunk.
    const Row rows[] = {
        {"600 bytes in four chunks of 200", 600, ROOM_CHUNK_CHARS, true, 4},
        {"601 bytes need a fifth", 601, ROOM_CHUNK_CHARS, false, 0},
        {"636 bytes in four chunks of 212", 636, COMMUNITY_CHUNK_CHARS, true, 4},
        {"637 bytes with chunks of 212", 637, COMMUNITY_CHUNK_CHARS, false, 0},
        {"48 bytes in one chunk", 48, ROOM_CHUNK_CHARS, true, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::uint8_t> sealed(row.sealed_bytes, 0xA5);
        auto packet = pack_room_address(key, std::span<const std::uint8_t>(sealed), row.chunk);
        if (!row.fits) {
            ASSERT_FALSE(packet.has_value());
            EXPECT_EQ(packet.error(), CoreError::protocol(RECORD_DOES_NOT_FIT));
            continue;
        }
        ASSERT_TRUE(packet.has_value()) << to_text(packet.error());
        EXPECT_LE(packet->dns_message().size(), p2p::records::MAX_DNS_MESSAGE_BYTES);
        EXPECT_EQ(packet->records().size(), row.records);
        // Parsing the serialized bytes again shows that the record survives transport, not just
        // that the object in memory is right.
        auto back = p2p::records::SignedPacket::parse(packet->bytes());
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(read_code_txt_records(*back), sealed);
    }
    // A chunk size whose strings reach 256 bytes is refused by the packet builder.
    std::vector<std::uint8_t> sealed(300, 1);
    // 300 bytes become 400 characters, so only two chunks, and the limit of four is not the cause.
    // The first string has 300 characters plus its index and colon, more than the 255 bytes a DNS
    // character string can hold.
    auto refused = pack_room_address(key, std::span<const std::uint8_t>(sealed), 300);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), CoreError::Kind::Protocol);
    // Without sealed bytes: the empty record.
    auto empty = pack_room_address(key, std::nullopt, ROOM_CHUNK_CHARS);
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->records().empty());
    // Reading the empty record gives no value rather than an empty byte string, so a withdrawn
    // record cannot be taken for one with contents.
    EXPECT_FALSE(read_code_txt_records(*empty).has_value());
}

TEST(CodeRecord, StampsStrictlyIncrease) {
    const auto key = crypto::Ed25519KeyPair::generate();
    std::uint64_t last = 0;
    for (int i = 0; i < 20; ++i) {
        auto packet = pack_room_address(key, std::nullopt, ROOM_CHUNK_CHARS);
        ASSERT_TRUE(packet.has_value());
        // Packets made in a tight loop can fall within the same microsecond, so the clock alone
        // would not do: a stamp must move past the previous one. Without that, a record and its
        // replacement could carry equal stamps and their order would be lost.
        EXPECT_GT(packet->timestamp_us(), last);
        last = packet->timestamp_us();
    }
}

TEST(CodeRecord, ReadingTxtStrings) {
    const auto key_pair = crypto::Ed25519KeyPair::generate();
    const SecretArray<32> seed(key_pair.seed());
    const std::string owner = record_owner_name(key_pair.public_key());
    const std::vector<std::uint8_t> sealed = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    const std::string text = encoding::base64url_encode(sealed);  // "AQIDBAUGBwgJ"
    // Four characters of base64 hold exactly three bytes, so the pieces are AQID, BAUG and BwgJ
    // for the bytes 1 to 3, 4 to 6 and 7 to 9. Any wrong order therefore still decodes, but to
    // different bytes.
    const std::string a = text.substr(0, 4), b = text.substr(4, 4), c = text.substr(8);
    using Strings = std::vector<std::string>;
    struct Row {
        const char* name;
        Strings strings;
        std::optional<std::vector<std::uint8_t>> expected;
    };
    // The strings are sorted by index and joined before decoding. Equal indexes need a stable
    // sort, or 7 to 9 could come before 4 to 6. A string with an unusable index is skipped, and
    // the rest still counts: 18446744073709551616 is one more than 64 bits can hold. Strings that
    // do count are limited to four, even when empty: "3:" and "4:" add no text, yet they make five
    // and the record is refused. Bad base64 in a counted string refuses the whole record.
    const Row rows[] = {
        {"in order", {"0:" + a, "1:" + b, "2:" + c}, sealed},
        {"out of order", {"1:" + b, "0:" + a, "2:" + c}, sealed},
        {"gaps allowed", {"7:" + c, "0:" + a, "3:" + b}, sealed},
        {"leading plus", {"+0:" + a, "+1:" + b, "2:" + c}, sealed},
        {"equal indexes keep record order", {"0:" + a, "1:" + b, "1:" + c}, sealed},
        {"no colon ignored", {"0:" + a, "garbage", "1:" + b, "2:" + c}, sealed},
        {"non-numeric index ignored", {"0:" + a, "x:" + b, "1:" + b, "2:" + c}, sealed},
        {"empty index ignored", {":zz", "0:" + a, "1:" + b, "2:" + c}, sealed},
        {"index beyond 64 bits ignored", {"0:" + a, "18446744073709551616:zz", "1:" + b, "2:" + c}, sealed},
        {"largest 64-bit index kept", {"0:" + a, "1:" + b, "18446744073709551615:" + c}, sealed},
        {"five valid strings", {"0:" + a, "1:" + b, "2:" + c, "3:", "4:"}, std::nullopt},
        {"no valid string", {"hello"}, std::nullopt},
        {"padding refused", {"0:" + text + "="}, std::nullopt},
        {"bad character", {"0:" + a + "*"}, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<p2p::records::TxtRecord> records;
        for (const auto& s : row.strings) records.push_back({owner, 60, {s}});
        auto packet = p2p::records::SignedPacket::build(seed, records, p2p::records::next_packet_timestamp(1));
        ASSERT_TRUE(packet.has_value());
        EXPECT_EQ(read_code_txt_records(*packet), row.expected);
    }
    // Records of another owner are not part of the record.
    std::vector<p2p::records::TxtRecord> mixed = {
        {owner, 60, {"0:" + a}}, {"_other." + owner.substr(10), 60, {"1:" + b}}, {owner, 60, {"2:" + b + c}}};
    // The foreign string with index 1 is correctly formed, so only its owner name keeps it out. If
    // it were read, the bytes 4 to 6 would appear twice and the result would have 12 bytes instead
    // of 9.
    auto packet = p2p::records::SignedPacket::build(seed, mixed, p2p::records::next_packet_timestamp(1));
    ASSERT_TRUE(packet.has_value());
    EXPECT_EQ(read_code_txt_records(*packet), sealed);
}

// The initializers draw new keys for each value, so two of these never stand for the same room or
// the same code key.
struct Published {
    codes::CodeKey code_key = random_code_key();
    invite::RoomInvite invite = sample_invite();
    std::string code;
    p2p::records::SignedPacket packet;
};

// Derives the code from the invite's own room key, as fetching does when it checks the invite, so
// the result is accepted unless a test changes a part of it. A failed packing is reported with
// ADD_FAILURE because the fatal assertions cannot be used in a function that returns a value.
Published publish(std::span<const std::uint8_t> preview, codes::CodeMode mode = codes::CodeMode::Room,
                  codes::CodeLength length = codes::CodeLength::Six) {
    Published p;
    p.code = codes::derive_short_code(p.invite.key.bytes(), length, mode);
    auto packet = publish_room_code(p.code_key, &p.invite, preview);
    if (!packet) ADD_FAILURE() << to_text(packet.error());
    else p.packet = packet.release_value();
    return p;
}

TEST(CodeRecord, FetchAges) {
    using std::chrono::microseconds;
    using std::chrono::seconds;
    const auto preview = member_preview_bytes(2, std::vector<std::string>{"Ana", "Bo"});
    const Published plain = publish({});
    const Published with_preview = publish(preview);
    struct Row {
        const char* name;
        const Published* record;
        Clock::duration age;
        bool accepted;
    };
    // A negative age is a stamp ahead of the reader's clock, accepted up to 300 s. Without a
    // preview a record lasts 900 s; with one it lasts only 330 s, so 331 s is accepted for the
    // plain record and refused for the other. The limits themselves are still accepted, and one
    // microsecond more is not.
    const Row rows[] = {
        {"fresh", &plain, seconds(0), true},
        {"300 s ahead", &plain, -seconds(300), true},
        {"300.000001 s ahead", &plain, -(seconds(300) + microseconds(1)), false},
        {"an hour ahead", &plain, -seconds(3600), false},
        {"preview, 300 s ahead", &with_preview, -seconds(300), true},
        {"exactly 900 s", &plain, seconds(900), true},
        {"900.000001 s", &plain, seconds(900) + microseconds(1), false},
        {"no preview, 331 s", &plain, seconds(331), true},
        {"preview, 330 s", &with_preview, seconds(330), true},
        {"preview, 331 s", &with_preview, seconds(331), false},
        {"preview, 900 s", &with_preview, seconds(900), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The reader's time is built from the stamp, so the time the test itself takes cannot push
        // a row over its limit.
        const auto now = stamp_time(row.record->packet) + row.age;
        auto found = fetch_code_record(row.record->code, codes::CodeMode::Room, row.record->code_key,
                                       row.record->packet, now);
        if (!row.accepted) {
            ASSERT_FALSE(found.has_value());
            EXPECT_EQ(found.error().kind(), CoreError::Kind::NoRoom);
            continue;
        }
        ASSERT_TRUE(found.has_value()) << to_text(found.error());
        EXPECT_EQ(found->invite, row.record->invite);
        // The preview must be absent for the plain record, not present with a count of zero.
        EXPECT_EQ(found->preview.has_value(), row.record == &with_preview);
    }
    auto found = fetch_code_record(with_preview.code, codes::CodeMode::Room, with_preview.code_key,
                                   with_preview.packet, stamp_time(with_preview.packet));
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->preview, (MemberPreview{2, {"Ana", "Bo"}}));
}

TEST(CodeRecord, FetchRefusals) {
    const Published good = publish({});
    // One time serves all rows. The packets made after this one have slightly later stamps, far
    // within the 300 s allowed ahead, so no row fails because of its age.
    const auto now = stamp_time(good.packet);
    const codes::CodeKey other_key = random_code_key();

    // Sealed correctly under the code key, but holding another room's invite.
    Published other_room = publish({});
    // The packet opens with its own code key, but the invite inside derives a different code from
    // the one asked for. Only the comparison of the two codes can refuse it.
    other_room.code = good.code;

    // Sealed bytes that are not an invite payload.
    const std::vector<std::uint8_t> junk = {0xFF, 0xFF, 0xFF};
    // Sealed under the right key, so opening succeeds and the failure comes from decoding the
    // invite. That case has its own error, unlike the other refusals.
    const auto sealed_junk = seal_code_record(good.code_key.sealing_key(), junk);
    auto junk_packet = pack_room_address(good.code_key.signing_key(), std::span<const std::uint8_t>(sealed_junk),
                                         ROOM_CHUNK_CHARS);
    ASSERT_TRUE(junk_packet.has_value());

    // A null invite publishes the empty record, which is how a code is withdrawn.
    auto withdrawn = publish_room_code(good.code_key, nullptr, {});
    ASSERT_TRUE(withdrawn.has_value());

    const Published eight = publish({}, codes::CodeMode::Room, codes::CodeLength::Eight);
    const Published link = publish({}, codes::CodeMode::Link);

    struct Row {
        const char* name;
        std::string code;
        codes::CodeMode mode;
        const codes::CodeKey* key;
        const p2p::records::SignedPacket* packet;
        std::optional<CoreError> error;
    };
    const CoreError no_room(CoreError::Kind::NoRoom);
    // The row with the changed last character shows that all eight are compared: its first seven
    // still match the invite. The replacement depends on the present character, so it is certain
    // to differ. In the row with the other mode the key and packet are right, but the code was
    // derived for a room and not for a link.
    const Row rows[] = {
        {"good", good.code, codes::CodeMode::Room, &good.code_key, &good.packet, std::nullopt},
        {"another room key's invite", other_room.code, codes::CodeMode::Room, &other_room.code_key,
         &other_room.packet, no_room},
        {"wrong sealing key", good.code, codes::CodeMode::Room, &other_key, &good.packet, no_room},
        {"other mode", good.code, codes::CodeMode::Link, &good.code_key, &good.packet, no_room},
        {"withdrawn record", good.code, codes::CodeMode::Room, &good.code_key, &*withdrawn, no_room},
        {"not an invite", good.code, codes::CodeMode::Room, &good.code_key, &*junk_packet,
         CoreError::note(invite::INVITE_FROM_OTHER_VERSION)},
        {"eight characters", eight.code, codes::CodeMode::Room, &eight.code_key, &eight.packet, std::nullopt},
        {"eight characters, last one different", eight.code.substr(0, 7) + (eight.code[7] == 'A' ? "B" : "A"),
         codes::CodeMode::Room,
         &eight.code_key, &eight.packet, no_room},
        {"link mode", link.code, codes::CodeMode::Link, &link.code_key, &link.packet, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto found = fetch_code_record(row.code, row.mode, *row.key, *row.packet, now);
        if (!row.error) {
            EXPECT_TRUE(found.has_value()) << to_text(found.error());
            continue;
        }
        ASSERT_FALSE(found.has_value());
        EXPECT_EQ(found.error(), *row.error);
    }
}

TEST(CodeRecord, PreviewThatDoesNotFitIsRefusedByPacking) {
    const auto code_key = random_code_key();
    const auto invite = sample_invite();
    // 600 bytes of preview and 48 of overhead make 648, already above the 636 that fit with the
    // larger chunk size, before the invite is counted.
    std::vector<std::uint8_t> big_preview(600, 0x4C);
    auto packet = publish_room_code(code_key, &invite, big_preview);
    ASSERT_FALSE(packet.has_value());
    // The caller gets an error; the preview is neither shortened nor left out to make the record
    // fit.
    EXPECT_EQ(packet.error(), CoreError::protocol(RECORD_DOES_NOT_FIT));
}

}  // namespace
}  // namespace tolvenar::records
