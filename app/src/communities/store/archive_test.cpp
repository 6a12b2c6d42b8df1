// The kept-message archive in a temporary data folder: what goes in, what
// comes back and is cut, damage and foreign files, the save's timing and a
// write cut short.
#include <gtest/gtest.h>

#include <fstream>

#include "communities/store/archive.h"
#include "community/test_support.h"
#include "contexts/contexts.h"
#include "crypto/blake3_modes.h"
#include "platform/data_folder.h"
#include "platform/temp_home_for_tests.h"
#include "records/sealed_record.h"

namespace tolvenar::communities {
namespace {

using community::ChannelStore;
using community::Charter;
using community::testing::ALWAYS;
using community::testing::CHAT;
using community::testing::Community;
using community::testing::GENERAL;
using community::testing::LIVE;
using community::testing::sample_charter;

// Notes the delays asked for instead of scheduling frames, so a test can read them afterwards.
class CountingRepaint final : public gui::RepaintSink {
public:
    void request_repaint_after(std::chrono::nanoseconds delay) override { delays.push_back(delay); }
    std::vector<std::chrono::nanoseconds> delays;
};

// Posts are signed by `author`, a key apart from the community's owner, and time stands still
// until a test advances the clock. That makes ages and save delays exact.
class Archive : public testing::TempHome {
protected:
    Community c;
    Charter charter = sample_charter();
    task::ManualClock clock;
    community::PostStamp stamp;
    crypto::Ed25519KeyPair author = crypto::Ed25519KeyPair::generate();

    // Gives the empty store with keys that loading needs; nothing carries over from the store that
    // was saved.
    ChannelStore fresh_store() const {
        ChannelStore store;
        store.community = c.keys();
        store.member_key = std::make_shared<crypto::Ed25519KeyPair>(c.owner.clone());
        return store;
    }
    community::StoreNow now() const { return community::store_now(clock, clock); }
    community::SignedMessage post(std::uint16_t channel, std::string text) {
        return community::sign_community_post(author, c.id(), channel, "Ana", text, community::unix_time_ms(clock),
                                              stamp)
            .value();
    }
    // An ASSERT in a helper ends the helper and not the test, so a failed insertion is reported
    // while the test runs on.
    void insert(ChannelStore& store, std::uint16_t channel, std::string text) {
        ASSERT_TRUE(community::insert_channel_message(store, charter, post(channel, text), true, now()));
    }
    // Drops the load's result, so a failed load and an empty archive look alike here. Tests that
    // care about the difference call load_community_messages themselves.
    ChannelStore loaded() const {
        ChannelStore store = fresh_store();
        load_community_messages(store, charter, now());
        return store;
    }
    std::filesystem::path path() const { return *community_archive_path(c.id()); }
    // Looks up without creating, so a channel that is absent and one with no posts both count as
    // 0.
    static std::size_t count(const ChannelStore& store, std::uint16_t channel) {
        auto it = store.messages.find(channel);
        return it == store.messages.end() ? 0 : it->second.size();
    }
};

TEST_F(Archive, KeepsWhatTheCharterKeepsAndReadsItBack) {
    ChannelStore store = fresh_store();
    insert(store, CHAT, "semana");
    insert(store, ALWAYS, "siempre");
    insert(store, LIVE, "en vivo");
    const auto gone = post(CHAT, "borrado");
    ASSERT_TRUE(community::insert_channel_message(store, charter, gone, true, now()));
    // The author deletes their own post, which takes it from the list and leaves a deletion to be
    // archived.
    ASSERT_TRUE(community::apply_message_deletion(
        store, charter, community::sign_message_deletion(author, c.id(), CHAT, community::message_number(gone)),
        now()));
    save_community_messages(store, charter);
    EXPECT_FALSE(store.dirty_since);
    EXPECT_EQ(path().filename().string().size(), std::string("mensajes-.bin").size() + 32);

    const ChannelStore back = loaded();
    EXPECT_EQ(count(back, CHAT), 1u);
    EXPECT_EQ(count(back, ALWAYS), 1u);
    EXPECT_EQ(count(back, LIVE), 0u);
    EXPECT_EQ(back.deletions.size(), 1u);
    // Only "semana" and "siempre" count: the live post was not archived, and the deleted one was
    // gone before the save.
    EXPECT_EQ(back.seen.size(), 2u);
    EXPECT_EQ(back.messages.at(CHAT)[0].message, store.messages.at(CHAT)[0].message);
}

TEST_F(Archive, LoadingCutsByTheCharterOfToday) {
    ChannelStore store = fresh_store();
    insert(store, CHAT, "vieja");
    // Both posts are within the week kept at saving time. Under the 24 hours set below, the first
    // is 30 hours old and goes while the second stays.
    clock.advance(std::chrono::hours(30));
    insert(store, CHAT, "nueva");
    for (int i = 0; i < 3; ++i) insert(store, ALWAYS, "a" + std::to_string(i));
    save_community_messages(store, charter);

    // The week-long channel now keeps a day, and the other is gone.
    charter.channels[0].retention = 24;
    // Relies on the order of the sample charter, where CHAT stands at 0 and ALWAYS at 3.
    charter.channels.erase(charter.channels.begin() + 3);
    const ChannelStore back = loaded();
    EXPECT_EQ(count(back, CHAT), 1u);
    EXPECT_EQ(back.messages.at(CHAT)[0].message.text, "nueva");
    EXPECT_FALSE(back.messages.contains(ALWAYS));
    // Of five archived posts one is left, and `seen` must shrink with the lists.
    EXPECT_EQ(back.seen.size(), 1u);

    // The author removed since: their posts do not come back.
    charter.removed = {community::member_mark(author.public_key())};
    // The file has not been written since the save above, so the post is still in it; the charter
    // alone keeps it out.
    EXPECT_EQ(count(loaded(), CHAT), 0u);
}

TEST_F(Archive, NothingKeptRemovesTheFile) {
    ChannelStore store = fresh_store();
    insert(store, CHAT, "hola");
    save_community_messages(store, charter);
    ASSERT_TRUE(std::filesystem::exists(path()));
    // Every channel live or voice: the file goes, deletions or not.
    for (auto& channel : charter.channels) channel.retention = 0;
    // A default entry is enough, because only the presence of a deletion matters to this case.
    store.deletions.emplace(community::MessageNumber{}, community::SignedDeletion{});
    save_community_messages(store, charter);
    EXPECT_FALSE(std::filesystem::exists(path()));

    // Deletions alone, with one kept channel: an empty list and the deletions.
    charter = sample_charter();
    ChannelStore only_deletions = fresh_store();
    // No posts, but a kept channel exists, so the archive is written for the deletion's sake.
    only_deletions.deletions.emplace(community::MessageNumber{}, community::SignedDeletion{});
    save_community_messages(only_deletions, charter);
    const ChannelStore back = loaded();
    EXPECT_TRUE(back.messages.empty());
    EXPECT_EQ(back.deletions.size(), 1u);
}

TEST_F(Archive, DamagedOrForeignFilesLoadEmpty) {
    ChannelStore store = fresh_store();
    insert(store, CHAT, "hola");
    save_community_messages(store, charter);
    auto bytes = platform::read_whole_file(path(), MAX_ARCHIVE_BYTES).value();

    // One flipped bit in the middle is enough for the seal to refuse the whole file; no part of it
    // is loaded.
    auto flipped = bytes;
    flipped[flipped.size() / 2] ^= 1;
    ASSERT_TRUE(platform::write_file_atomic(path(), flipped));
    EXPECT_TRUE(loaded().messages.empty());

    Community other;
    const auto other_path = *community_archive_path(other.id());
    // The file lies where the other community looks for its own, so the path is right and only the
    // key is wrong.
    ASSERT_TRUE(platform::write_file_atomic(other_path, bytes));
    ChannelStore foreign;
    foreign.community = other.keys();
    EXPECT_FALSE(load_community_messages(foreign, charter, now()));
    EXPECT_TRUE(foreign.messages.empty());

    // A valid seal whose plaintext goes on past its two lists still reads.
    ASSERT_TRUE(platform::write_file_atomic(path(), bytes));
    // Derives the key by hand, since the function in archive.cpp is local to that file. Context
    // and secret must stay the same as there.
    const SecretArray<32> key = crypto::blake3_derive_key(contexts::ARCHIVE_SEAL_CONTEXT, c.keys().secret.bytes());
    auto plaintext = records::open_code_record(key, bytes).value();
    std::vector<std::uint8_t> longer(plaintext.bytes().begin(), plaintext.bytes().end());
    longer.insert(longer.end(), {9, 9, 9});
    // Sealed again after the change, so the file opens and the extra bytes reach the decoder.
    ASSERT_TRUE(platform::write_file_atomic(path(), records::seal_code_record(key, longer)));
    EXPECT_EQ(count(loaded(), CHAT), 1u);
}

TEST_F(Archive, AWriteCutShortLeavesTheOldFile) {
    ChannelStore store = fresh_store();
    insert(store, CHAT, "primera");
    save_community_messages(store, charter);
    insert(store, CHAT, "segunda");
    {
        // The process dies after writing the new archive beside the old one.
        auto staged = platform::StagedFile::stage(path(), *seal_community_messages(store, charter));
        ASSERT_TRUE(staged);
    }
    // The staged file was not put in place, so the path still leads to the archive with "primera"
    // alone.
    EXPECT_EQ(count(loaded(), CHAT), 1u);
    // The abandoned write does not get in the way of the next, and the store still holds both
    // posts.
    save_community_messages(store, charter);
    EXPECT_EQ(count(loaded(), CHAT), 2u);
}

TEST_F(Archive, ABurstOfPostsMakesOneWrite) {
    ChannelStore store = fresh_store();
    CountingRepaint repaint;
    ArchiveWriter writer;
    task::Runtime runtime;
    task::TaskSet tasks(runtime.executor());
    int writes = 0;
    // Twelve frames cover 0 to 5.5 s, with posts at 0, 0.5, 1 and 1.5 s. That leaves time for the
    // 4 s delay to pass, and with no posts after the burst nothing calls for a second write.
    for (int step = 0; step < 12; ++step) {
        // Posts in the first two seconds, a frame every half second.
        if (step < 4) insert(store, CHAT, "p" + std::to_string(step));
        writes += save_kept_messages_when_due(store, charter, clock.steady_now(), repaint, writer);
        clock.advance(std::chrono::milliseconds(500));
    }
    EXPECT_EQ(writes, 1);
    // The due save only handed sealed bytes to the writer. The step below gives it the task set to
    // run on, and the file is read only after finish.
    EXPECT_FALSE(writer.idle());
    (void)writer.step(tasks, nullptr, clock.steady_now());
    // The deadline uses the real clock, not the manual one, because the write happens on real
    // threads.
    writer.finish(std::chrono::steady_clock::now() + std::chrono::seconds(30));
    EXPECT_TRUE(writer.idle());
    EXPECT_EQ(count(loaded(), CHAT), 4u);
    ASSERT_FALSE(repaint.delays.empty());
    // The first frame finds a change of age 0 and asks for the whole delay.
    EXPECT_EQ(repaint.delays.front(), SAVE_AFTER);
}

TEST_F(Archive, NoDataFolderWritesNothing) {
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("HOME");
    ChannelStore store = fresh_store();
    insert(store, CHAT, "hola");
    // Even a removal fails here, since without a data folder there is no path to remove.
    EXPECT_FALSE(write_community_archive(c.id(), std::nullopt));
    save_community_messages(store, charter);
    // The mark is cleared before the write is tried, so it is gone although nothing could be
    // saved.
    EXPECT_FALSE(store.dirty_since);
    EXPECT_FALSE(std::filesystem::exists(root() / "home" / ".config"));
}

}  // namespace
}  // namespace tolvenar::communities
