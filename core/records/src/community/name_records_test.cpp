// Community records through a directory on loopback: the charter record,
// the picture in its chunk records and what spoils it, and a channel
// room's code record.
#include <gtest/gtest.h>

#include <algorithm>

#include "community/name_records.h"
#include "community/test_support.h"
#include "records/test_support.h"
#include "task/clock.h"

namespace tolvenar::community {
namespace {

using records::testing::LocalDirectory;
using testing::Community;
using testing::sample_charter;

// Gives 0, 7, 14 and so on modulo 256, so byte 37 is 259 - 256 = 3. The same size yields the same
// bytes on each run, and the tests can compare a fetched picture with the one they published.
std::vector<std::uint8_t> picture_bytes(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
    return bytes;
}

TEST(CommunityRecords, ChunkCountsFollowTheSealedSize) {
    // 588 bytes still fit one chunk and 589 need a second, so these two rows hold the boundary
    // from both sides. The last row is the largest picture allowed.
    const std::pair<std::size_t, std::uint8_t> rows[] = {{1, 1}, {588, 1}, {589, 2}, {3768, 6}};
    for (const auto& [size, chunks] : rows) {
        SCOPED_TRACE(size);
        EXPECT_EQ(picture_chunk_count(size), chunks);
    }
    // The literal ties the constant to the last row: a new limit fails here until the rows are
    // worked out again.
    EXPECT_EQ(MAX_COMMUNITY_PICTURE_BYTES, 3768u);
}

TEST(CommunityRecords, CharterRecordRoundTripsForItsCommunityOnly) {
    LocalDirectory directory;
    const auto client = directory.client();
    Community c, other;
    const SignedCharter sealed = c.seal(sample_charter());
    auto outcome = publish_community_records(client, c.keys(), sealed, std::nullopt);
    ASSERT_TRUE(outcome.charter) << to_text(outcome.charter.error());
    // The picture outcome is an optional around a result. Empty means that no picture was given,
    // which differs from a picture that failed to publish.
    EXPECT_FALSE(outcome.picture);
    auto fetched = fetch_community_charter(client, c.keys(), std::chrono::system_clock::now());
    ASSERT_TRUE(fetched);
    EXPECT_EQ(fetched->charter.body, sealed.body);
    EXPECT_LT(fetched->age, std::chrono::minutes(1));
    // A stamp ahead of the reader's clock is no age at all.
    auto early = fetch_community_charter(client, c.keys(), std::chrono::system_clock::now() - std::chrono::hours(1));
    ASSERT_TRUE(early);
    EXPECT_EQ(early->age, std::chrono::microseconds(0));

    // Another community's charter under this community's board keys.
    const auto foreign = community_charter_record(c.keys(), other.seal(sample_charter()));
    // The record is built with c's keys, and building it does not compare them with the community
    // that sealed the charter. The refusal therefore has to come from the fetch.
    ASSERT_TRUE(foreign);
    ASSERT_TRUE(records::put_code_record(client, *foreign));
    EXPECT_FALSE(fetch_community_charter(client, c.keys(), std::chrono::system_clock::now()));
}

TEST(CommunityRecords, PictureRoundTripsInSixChunks) {
    LocalDirectory directory;
    const auto client = directory.client();
    Community c;
    const auto jpeg = picture_bytes(MAX_COMMUNITY_PICTURE_BYTES);
    Charter charter = sample_charter();
    // The id and the chunk count go into the charter before it is sealed, because readers find and
    // check the picture through these two values alone.
    charter.picture = CharterPicture{community_picture_id(jpeg), picture_chunk_count(jpeg.size())};
    ASSERT_EQ(charter.picture->chunks, 6);
    const SignedCharter sealed = c.seal(charter);
    auto outcome = publish_community_records(client, c.keys(), sealed, std::span<const std::uint8_t>(jpeg));
    // Two layers are tested: that a picture was published at all, then that publishing it
    // succeeded.
    ASSERT_TRUE(outcome.picture && *outcome.picture);
    EXPECT_EQ(fetch_community_picture(client, c.keys(), *charter.picture), jpeg);

    // A charter that claims more chunks than the picture has publishes none.
    CharterPicture claimed = *charter.picture;
    // 3768 bytes need six chunks, so a count of five does not match. The call fails as a whole and
    // returns no packets, not even those that would fit.
    claimed.chunks = 5;
    auto wrong = community_picture_records(c.keys(), claimed, jpeg);
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().detail_text(), PICTURE_DOES_NOT_MATCH);
}

TEST(CommunityRecords, AChunkUnderAnotherKeySpoilsThePicture) {
    LocalDirectory directory;
    const auto client = directory.client();
    Community c;
    const auto jpeg = picture_bytes(2000);
    const CharterPicture picture{community_picture_id(jpeg), picture_chunk_count(jpeg.size())};
    auto packets = community_picture_records(c.keys(), picture, jpeg).value();
    ASSERT_EQ(packets.size(), 4u);
    // Chunk 2's piece, published by someone who does not hold its key.
    const PictureChunkKeys keys = community_picture_keys(c.keys(), picture);
    const auto stranger = crypto::Ed25519KeyPair::generate();
    // Reading the piece back out of the finished packet keeps its content identical, so the key
    // that signs it is all that differs in the stranger's record.
    const auto piece = records::read_code_txt_records(packets[2]).value();
    for (std::size_t i = 0; i < packets.size(); ++i) {
        if (i == 2) {
            // The put itself succeeds, since the stranger's record is valid under the stranger's
            // own key. It just does not stand in for the record under chunk 2's key.
            ASSERT_TRUE(records::put_code_record(client, records::pack_room_address(stranger, piece, RECORD_TXT_CHARS).value()));
        } else {
            ASSERT_TRUE(records::put_code_record(client, packets[i]));
        }
    }
    // Three of the four chunks are in place, yet the fetch gives nothing rather than a partial
    // picture.
    EXPECT_FALSE(fetch_community_picture(client, c.keys(), picture));
    // Adding the genuine chunk is enough to complete the picture, which shows that chunk 2 alone
    // caused the failure and that the failed fetch left nothing behind.
    ASSERT_TRUE(records::put_code_record(client, packets[2]));
    EXPECT_EQ(fetch_community_picture(client, c.keys(), picture), jpeg);
    EXPECT_EQ(keys.chunks.size(), 4u);
}

TEST(CommunityRecords, SevenChunksAskTheDirectoryNothing) {
    LocalDirectory directory;
    const auto client = directory.client();
    Community c;
    // The id is genuine and ten bytes need one chunk; the count of 7, one above the six of the
    // largest picture, is what gets refused. That happens before a lookup, so a charter cannot
    // make its readers send requests for an oversized count.
    const CharterPicture picture{community_picture_id(picture_bytes(10)), 7};
    EXPECT_FALSE(fetch_community_picture(client, c.keys(), picture));
    EXPECT_TRUE(directory.requests().empty());
    // The log does see a lookup that is made.
    EXPECT_FALSE(fetch_community_charter(client, c.keys(), std::chrono::system_clock::now()));
    // A charter that is not there costs exactly one request, with no second try.
    ASSERT_EQ(directory.requests().size(), 1u);
    EXPECT_EQ(directory.requests()[0].method, "GET");
}

TEST(CommunityRecords, ChannelRoomRecordGivesItsPreview) {
    LocalDirectory directory;
    const auto client = directory.client();
    const auto invite = records::testing::sample_invite();
    // The code comes from the same invite that is published below, so the resolver can match the
    // two. The code key is drawn separately and passed alongside the code.
    const std::string code = codes::derive_short_code(invite.key.bytes(), codes::CodeLength::Eight, codes::CodeMode::Room);
    const codes::CodeKey key = records::testing::random_code_key();
    const std::string names[] = {"Ana", "Luis"};
    const auto preview = records::member_preview_bytes(2, names);
    ASSERT_TRUE(records::put_code_record(client, records::publish_room_code(key, &invite, preview).value()));
    auto found = resolve_channel_room(client, code, key, std::chrono::system_clock::now());
    ASSERT_TRUE(std::holds_alternative<records::MemberPreview>(found));
    EXPECT_EQ(std::get<records::MemberPreview>(found).names.size(), 2u);
    // Past the preview's age the record is refused; a code of another room too.
    EXPECT_TRUE(std::holds_alternative<std::monostate>(
        resolve_channel_room(client, code, key, std::chrono::system_clock::now() + std::chrono::seconds(600))));
    // Key and clock are the ones that worked above, so the differing code is the sole reason for
    // the refusal.
    EXPECT_TRUE(std::holds_alternative<std::monostate>(
        resolve_channel_room(client, "ABCDEFGH", key, std::chrono::system_clock::now())));

    // Without a preview the result is the room itself, and the clock 600 seconds ahead that
    // spoiled the preview no longer matters.
    ASSERT_TRUE(records::put_code_record(client, records::publish_room_code(key, &invite, {}).value()));
    EXPECT_TRUE(std::holds_alternative<RoomFound>(
        resolve_channel_room(client, code, key, std::chrono::system_clock::now() + std::chrono::seconds(600))));
}

}  // namespace
}  // namespace tolvenar::community
