// Making a community's record: the archive read back and cleaned by the
// charter of now (copies, gone channels, expired posts, removed authors,
// the caps, the deletion cap), the cleaned archive written back soon, and
// a removed member refused before any file is touched.
#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <map>
#include <set>

#include "codec/compact.h"
#include "communities/channel_room/community_record.h"
#include "communities/channel_room/driver_test_support.h"
#include "communities/store/archive.h"
#include "contexts/contexts.h"
#include "crypto/blake3_modes.h"
#include "platform/data_folder.h"
#include "platform/temp_home_for_tests.h"
#include "records/sealed_record.h"

namespace tolvenar::communities {
namespace {

using community::SignedDeletion;
using community::SignedMessage;
using community::testing::ALWAYS;
using community::testing::CHAT;
using community::testing::Community;
using community::testing::GENERAL;
using community::testing::sample_charter;
using std::chrono::hours;

constexpr std::uint16_t GONE_CHANNEL = 9;  // a channel the charter no longer has

// Works without the driver: a test writes an archive file by hand, then calls
// create_community_record and looks at the store that comes back.
class CommunityRecord : public tolvenar::testing::TempHome {
protected:
    Community c;
    task::ManualClock clock;
    community::PostStamp stamp;
    identity::IdentityKey identity = identity::IdentityKey::generate();
    crypto::Ed25519KeyPair author = crypto::Ed25519KeyPair::generate();
    crypto::Ed25519KeyPair gone_member = crypto::Ed25519KeyPair::generate();

    std::uint64_t now_ms() const { return community::unix_time_ms(clock); }
    community::StoreNow now() const { return community::store_now(clock, clock); }
    SignedMessage post(const crypto::Ed25519KeyPair& by, std::uint16_t channel, std::string text,
                       std::uint64_t at) {
        community::PostStamp own;  // each post at exactly its time
        return community::sign_community_post(by, c.id(), channel, "Ana", text, at, own).value();
    }
    SignedDeletion deletion(std::uint16_t channel, std::uint32_t n) {
        community::MessageNumber number{};
        // The count goes into the first four bytes, lowest first, and the channel into byte 15.
        // Number 300 in channel 9 begins 44, 1, 0, 0 and ends in 9, so equal counts in two
        // channels stay different keys in the store's map.
        for (int i = 0; i < 4; ++i) number[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(n >> (8 * i));
        number[15] = static_cast<std::uint8_t>(channel);
        return community::sign_message_deletion(author, c.id(), channel, number);
    }
    // An archive as the program writes one: both lists, sealed under the
    // community's archive key, in its file.
    void write_archive(const std::vector<SignedMessage>& messages, const std::vector<SignedDeletion>& deletions) {
        codec::CompactWriter w(codec::CompactWriter::Wipe::No);
        // The order is part of the format: the count of messages, the messages, the count of
        // deletions, the deletions.
        w.write_seq_len(messages.size());
        for (const auto& m : messages) community::write_signed_message(w, m);
        w.write_seq_len(deletions.size());
        for (const auto& d : deletions) community::write_signed_deletion(w, d);
        // The key comes from the community's secret, so only a record made with the same secret
        // can open what is written here.
        const SecretArray<32> key = crypto::blake3_derive_key(contexts::ARCHIVE_SEAL_CONTEXT, c.secret.bytes());
        const auto sealed = records::seal_code_record(key, w.bytes());
        ASSERT_TRUE(write_community_archive(c.id(), std::span<const std::uint8_t>(sealed)));
    }
    // Texts in the order the store holds them. A channel without an entry gives an empty list,
    // which is how a gone channel is seen.
    std::vector<std::string> texts(const CommunityRooms& live, std::uint16_t channel) const {
        std::vector<std::string> out;
        if (auto it = live.store.messages.find(channel); it != live.store.messages.end())
            for (const auto& held : it->second) out.push_back(held.message.text);
        return out;
    }
};

TEST_F(CommunityRecord, TheArchiveLoadsCleanedByTheCharterOfNow) {
    community::Charter charter = sample_charter();
    // In hours: the post of 23 hours ago stays and the one of 25 hours ago has expired.
    charter.channels[0].retention = 24;  // CHAT: a day
    charter.removed = {community::member_mark(gone_member.public_key())};
    const community::SignedCharter state = c.seal(charter, now_ms() - 1000);

    std::vector<SignedMessage> messages;
    const SignedMessage twice = post(author, CHAT, "dos veces", now_ms() - 1000);
    // The same signed post goes in twice, byte for byte, and ahead of the older \"de ayer\", so
    // the load has both a copy to drop and an order to put right.
    messages.push_back(twice);
    messages.push_back(twice);
    messages.push_back(post(author, CHAT, "de ayer", now_ms() - 23 * 3'600'000ull));
    messages.push_back(post(author, CHAT, "caducado", now_ms() - 25 * 3'600'000ull));
    messages.push_back(post(gone_member, CHAT, "de un expulsado", now_ms() - 500));
    messages.push_back(post(author, GONE_CHANNEL, "canal borrado", now_ms() - 500));
    // One millisecond apart, so which are newest is certain: of a0 to a599 the last 500 begin at
    // a100. In the same way the 250 voice posts, cut to 200, begin at v50.
    for (int i = 0; i < 600; ++i)
        messages.push_back(post(author, ALWAYS, "a" + std::to_string(i), now_ms() - 1'000'000 + static_cast<std::uint64_t>(i)));
    for (int i = 0; i < 250; ++i)
        messages.push_back(post(author, GENERAL, "v" + std::to_string(i), now_ms() - 1'000'000 + static_cast<std::uint64_t>(i)));
    std::vector<SignedDeletion> deletions;
    // The gone channel's 300 are written first, ahead of the 900 for CHAT. A cap that simply kept
    // the first ones read would keep these and lose some of CHAT's.
    for (std::uint32_t i = 0; i < 300; ++i) deletions.push_back(deletion(GONE_CHANNEL, i));
    for (std::uint32_t i = 0; i < 900; ++i) deletions.push_back(deletion(CHAT, i));
    write_archive(messages, deletions);

    auto made = create_community_record(&identity, driver_testing::saved_community(c, state), state, now());
    ASSERT_TRUE(made);
    const CommunityRooms& live = *made;

    struct Row {
        const char* name;
        std::uint16_t channel;
        std::size_t count;
        const char* first;
    } rows[] = {
        {"a copy once, the expired and the removed member's gone", CHAT, 2, "de ayer"},
        {"a kept channel cut to its newest 500", ALWAYS, 500, "a100"},
        {"a voice channel cut to 200, not removed", GENERAL, 200, "v50"},
        {"a channel the charter lacks", GONE_CHANNEL, 0, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto held = texts(live, row.channel);
        ASSERT_EQ(held.size(), row.count);
        if (row.first) {
            EXPECT_EQ(held.front(), row.first);
        }
    }
    // Written before \"de ayer\" but posted later, so it must come last.
    EXPECT_EQ(texts(live, CHAT).back(), "dos veces");
    // Only the posts that were kept are remembered as seen, 702 in all; copies, expired posts and
    // those cut by a cap leave no entry.
    EXPECT_EQ(live.store.seen.size(), 2u + 500u + 200u);

    // The deletion cap keeps the kept channel's deletions and drops the
    // gone channel's first.
    ASSERT_EQ(live.store.deletions.size(), MAX_LOADED_DELETIONS);
    std::size_t of_chat = 0;
    for (const auto& [number, d] : live.store.deletions) of_chat += d.channel == CHAT;
    EXPECT_EQ(of_chat, 900u);

    // The cleaning is written back at the next due save.
    ASSERT_TRUE(live.store.dirty_since);
    // Loading changed what the file holds, so the store counts as changed from this moment
    // although no new post came in.
    EXPECT_EQ(*live.store.dirty_since, clock.steady_now());
    EXPECT_EQ(live.last_wanted, clock.steady_now());
    // A member acts with a key derived from the identity's seed and the community's id, and the
    // removed list is checked against that key.
    EXPECT_EQ(live.store.member_key->public_key(), community::community_identity_key(identity.seed(), c.id()).public_key());

    // What the save kept (the kept channels and the deletions) loads again
    // with nothing to clean, and is not marked.
    save_community_messages(made->store, state.charter);
    auto again = create_community_record(&identity, driver_testing::saved_community(c, state), state, now());
    ASSERT_TRUE(again);
    // The 200 voice posts are missing here: they were loaded from the handmade archive, but the
    // save does not write that channel.
    EXPECT_EQ(again->store.seen.size(), 2u + 500u);
    EXPECT_EQ(again->store.deletions.size(), MAX_LOADED_DELETIONS);
    EXPECT_FALSE(again->store.dirty_since);
}

// Whether the community's folder saw a file opened while `act` ran.
template <class Act>
bool opens_a_file(const std::filesystem::path& folder, Act act) {
    // Non-blocking, so that the read below returns at once when nothing was opened instead of
    // waiting for an event.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    EXPECT_GE(watch, 0);
    // Set before act runs. The kernel queues events from then on, so an open that is over by the
    // time of the read is still found.
    EXPECT_GE(::inotify_add_watch(watch, folder.c_str(), IN_OPEN | IN_ACCESS), 0);
    act();
    alignas(inotify_event) char buffer[4096];
    const ssize_t got = ::read(watch, buffer, sizeof buffer);
    ::close(watch);
    // Without an event the read gives -1; any bytes at all mean that a file was opened or read,
    // and the events themselves need no decoding.
    return got > 0;
}

TEST_F(CommunityRecord, ARemovedMemberIsRefusedWithoutReadingAFile) {
    const crypto::Ed25519KeyPair me = community::community_identity_key(identity.seed(), c.id());
    community::Charter charter = sample_charter();
    charter.removed = {community::member_mark(me.public_key())};
    const community::SignedCharter state = c.seal(charter, now_ms() - 1000);
    // Written before any watch is set, so this write is not counted. The file must exist, or the
    // owner's load would open nothing and the two rows could not differ.
    write_archive({post(author, CHAT, "hola", now_ms() - 1000)}, {});
    const auto folder = *communities_folder();

    struct Row {
        const char* name;
        driver_testing::AsOwner owner;
        bool made;
    } rows[] = {
        {"a removed member", driver_testing::AsOwner::No, false},
        // The owner's own key is never removed by its charter.
        {"the owner", driver_testing::AsOwner::Yes, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::optional<CommunityRooms> made;
        const bool opened = opens_a_file(folder, [&] {
            made = create_community_record(&identity, driver_testing::saved_community(c, state, row.owner), state, now());
        });
        EXPECT_EQ(made.has_value(), row.made);
        // Reading the file and making the record go together: the owner's row shows that the watch
        // does notice a load, which gives the member's row its meaning.
        EXPECT_EQ(opened, row.made);
    }
    // Keys that do not read give nothing either.
    settings_store::SavedCommunity broken = driver_testing::saved_community(c, state);
    // Text that does not read as keys gives no signer, and the function returns before it comes to
    // the removed list or the archive.
    broken.keys = settings_store::SecretText("zz");
    EXPECT_FALSE(create_community_record(&identity, broken, state, now()));
}

}  // namespace
}  // namespace tolvenar::communities
