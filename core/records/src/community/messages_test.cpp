// Posts and deletions: the post stamp, the store's checks in order, its
// limits and order, and who may delete what.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>

#include "contexts/contexts.h"
#include "encoding/hex.h"

#include "community/messages.h"
#include "community/test_support.h"

namespace tolvenar::community {
namespace {

using testing::ALWAYS;
using testing::CHAT;
using testing::Community;
using testing::GENERAL;
using testing::LIVE;
using testing::sample_charter;

// The fixed wall time, in Unix milliseconds, that the fixture's clock reads. Every bound below is
// an exact offset from it, so no result depends on when the tests run.
constexpr std::uint64_t NOW = 1'800'000'000'000;

// A community's store, its charter, and members to post as.
struct Fixture {
    // Holds the owner's key and the community's id, which each digest in these tests is made for.
    Community c;
    Charter charter = sample_charter();
    ChannelStore store;
    // This key is also the store's own member key, so posts by `me` are the ones the unread counts
    // leave out. Neither `me` nor `other` is given a role here.
    crypto::Ed25519KeyPair me = crypto::Ed25519KeyPair::generate();
    crypto::Ed25519KeyPair other = crypto::Ed25519KeyPair::generate();
    crypto::Ed25519KeyPair moderator = crypto::Ed25519KeyPair::generate();
    StoreNow now{NOW, task::SteadyTime(std::chrono::seconds(100))};
    // A stamp of its own for each fixture. With the one shared by the process, posts of an earlier
    // test would push times up and checks such as `first.time == NOW` would depend on test order.
    PostStamp stamp;

    Fixture() {
        store.community = c.keys();
        store.member_key = std::make_shared<crypto::Ed25519KeyPair>(me.clone());
        // The sample's roles are replaced by a single one that carries just the right to delete
        // messages. The moderator gets it through number 1, which must match the role's own.
        charter.roles = {{1, "mod", 0, roles::DELETE_MESSAGES, 0}};
        set_member_role_entry(charter, moderator.public_key(), 1);
    }
    // Goes through the real signing path, so text is cleaned and the time comes from the fixture's
    // stamp: two posts at the same `at` get times one millisecond apart.
    SignedMessage post(const crypto::Ed25519KeyPair& by, std::uint16_t channel, std::string text,
                       std::uint64_t at = NOW) {
        return sign_community_post(by, c.id(), channel, "Ana", text, at, stamp).value();
    }
    // Signs the message exactly as given, clean or not.
    SignedMessage signed_as_is(const crypto::Ed25519KeyPair& by, SignedMessage m) {
        // The author is filled in before the digest is taken, so the signature is good for the
        // message as it finally stands. A refusal then comes from the field a test has spoiled and
        // not from the signature.
        m.author = by.public_key();
        const auto signature = by.sign(community_message_digest(c.id(), m));
        m.signature.assign(signature.begin(), signature.end());
        return m;
    }
    bool insert(SignedMessage m, bool live = true) { return insert_channel_message(store, charter, std::move(m), live, now); }
    bool remove(const crypto::Ed25519KeyPair& by, std::uint16_t channel, const MessageNumber& number) {
        return apply_message_deletion(store, charter, sign_message_deletion(by, c.id(), channel, number), now);
    }
    std::size_t held(std::uint16_t channel) const {
        // Looks the channel up with find, since indexing would add an empty list to the store
        // under test.
        auto it = store.messages.find(channel);
        return it == store.messages.end() ? 0 : it->second.size();
    }
};

TEST(ChannelMessages, PostStampRisesAndRefusesAClockFarBehind) {
    Fixture f;
    // The text is whitespace alone, so clean-up leaves nothing. The stamp must still read 0
    // afterwards.
    auto blank = sign_community_post(f.me, f.c.id(), CHAT, "Ana", " \n\t \n", NOW, f.stamp);
    ASSERT_FALSE(blank);
    EXPECT_EQ(blank.error(), PostRefusal::Blank);
    EXPECT_EQ(f.stamp.last(), 0u);

    const SignedMessage first = f.post(f.me, CHAT, "uno");
    // The clock has not moved since the first post, so the time is max(NOW, NOW + 1), one above
    // the last.
    const SignedMessage second = f.post(f.me, CHAT, "dos");
    EXPECT_EQ(first.time, NOW);
    EXPECT_EQ(second.time, NOW + 1);
    // Five minutes back still posts after the last one.
    EXPECT_EQ(f.post(f.me, CHAT, "tres", NOW - 300'000).time, NOW + 2);
    // Further back than the store accepts: refused, nothing taken.
    auto behind = sign_community_post(f.me, f.c.id(), CHAT, "Ana", "cuatro", NOW - 3'600'000, f.stamp);
    // The next time would be NOW + 3, which is 3,600,003 ms ahead of this clock, far over the
    // 600,000 allowed. The post before it was only 300,002 ms ahead and passed.
    ASSERT_FALSE(behind);
    EXPECT_EQ(behind.error(), PostRefusal::ClockBehind);
    EXPECT_EQ(f.stamp.last(), NOW + 2);
    EXPECT_TRUE(f.insert(first));
}

TEST(ChannelMessages, InsertChecksEachRule) {
    struct Row {
        const char* name;
        // Takes the row's own fixture, since a message must be signed with that fixture's keys and
        // a row may also change its charter first.
        std::function<SignedMessage(Fixture&)> make;
        bool live;
        bool accepted;
    };
    const auto plain = [](std::uint16_t channel) {
        return [channel](Fixture& f) { return f.post(f.other, channel, "hola"); };
    };
    const auto crafted = [](std::string name, std::string text, std::uint64_t time) {
        // Captures by copy, because the returned function runs long after the parameters of
        // `crafted` are gone.
        return [=](Fixture& f) {
            SignedMessage m;
            m.channel = CHAT;
            m.time = time;
            m.name = name;
            m.text = text;
            return f.signed_as_is(f.other, m);
        };
    };
    // Each refused row breaks one rule and keeps the rest, so its refusal points at that rule. The
    // time rows sit on both sides of the future bound: NOW + 600,000 enters and NOW + 600,001 does
    // not. The oldest row lies one millisecond beyond 168 hours, or 604,800,000 ms.
    const Row rows[] = {
        {"a post", plain(CHAT), true, true},
        {"history into a kept channel", plain(CHAT), false, true},
        {"a voice channel", plain(GENERAL), true, false},
        {"a channel the charter lacks", plain(77), true, false},
        {"history into a live-only channel", plain(LIVE), false, false},
        {"live into a live-only channel", plain(LIVE), true, true},
        {"text not in cleaned form", crafted("Ana", "hola ", NOW), true, false},
        {"name not in cleaned form", crafted("Ana  Sol", "hola", NOW), true, false},
        {"time at the bound", crafted("Ana", "hola", NOW + POST_CLOCK_SKEW_MS), true, true},
        {"time past the bound", crafted("Ana", "hola", NOW + POST_CLOCK_SKEW_MS + 1), true, false},
        {"older than the week kept", crafted("Ana", "hola", NOW - 168 * MS_PER_HOUR - 1), true, false},
        {"a removed author",
         [](Fixture& f) {
             // The post is signed as usual and only the charter speaks against it, which shows
             // that a good signature does not outweigh a removal.
             f.charter.removed = {member_mark(f.other.public_key())};
             return f.post(f.other, CHAT, "hola");
         },
         true, false},
        {"a bad signature",
         [](Fixture& f) {
             SignedMessage m = f.post(f.other, CHAT, "hola");
             // Flips one bit and keeps the length at 64 bytes, so the signature check itself has
             // to refuse it. The next row covers the length.
             m.signature[0] ^= 1;
             return m;
         },
         true, false},
        {"a 63-byte signature",
         [](Fixture& f) {
             SignedMessage m = f.post(f.other, CHAT, "hola");
             m.signature.pop_back();
             return m;
         },
         true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // New for each row, so that a charter changed by one row, as with the removed author, does
        // not reach the next.
        Fixture f;
        const SignedMessage m = row.make(f);
        EXPECT_EQ(f.insert(m, row.live), row.accepted);
        // The same message a second time never enters.
        EXPECT_FALSE(f.insert(m, row.live));
        // Checked first, elsewhere: the store's answer is the same.
        ChannelStore twin;
        // The twin starts empty. In the first store the message may already be held, and it would
        // be refused there as a duplicate.
        twin.community = f.c.keys();
        auto checked = check_message_signature(f.c.id(), m);
        // A bad signature gives no checked message, and the `&&` then stops at false without
        // reading the empty optional.
        EXPECT_EQ(checked && insert_checked_message(twin, f.charter, std::move(*checked), row.live, f.now), row.accepted);
        // The first checked message was moved into the twin, so the repeat needs a new one. Rows
        // with a bad signature have nothing to repeat.
        if (auto again = check_message_signature(f.c.id(), m)) {
            EXPECT_FALSE(insert_checked_message(twin, f.charter, std::move(*again), row.live, f.now));
        }
    }
}

// A check holds for the community it was made for, and nowhere else.
TEST(ChannelMessages, ACheckedPostOrDeletionGoesOnlyToItsCommunity) {
    Fixture f;
    Fixture elsewhere;
    const SignedMessage m = f.post(f.other, CHAT, "hola");
    auto wrong = check_message_signature(elsewhere.c.id(), m);
    EXPECT_FALSE(wrong) << "its signature is for another community";
    auto checked = check_message_signature(f.c.id(), m);
    ASSERT_TRUE(checked);
    EXPECT_EQ(checked->number(), message_number(m));
    // Passed as a copy, so `checked` is still whole for the insert into its own community on the
    // next line.
    EXPECT_FALSE(insert_checked_message(elsewhere.store, elsewhere.charter, *checked, true, f.now));
    EXPECT_TRUE(insert_checked_message(f.store, f.charter, std::move(*checked), true, f.now));

    const SignedDeletion by_author = sign_message_deletion(f.other, f.c.id(), CHAT, message_number(m));
    // One changed bit must be enough to fail the check, while the untouched deletion passes it
    // below.
    auto forged = by_author;
    forged.signature[3] ^= 1;
    EXPECT_FALSE(check_deletion_signature(f.c.id(), forged));
    EXPECT_FALSE(check_deletion_signature(elsewhere.c.id(), by_author));
    auto deletion = check_deletion_signature(f.c.id(), by_author);
    ASSERT_TRUE(deletion);
    EXPECT_FALSE(apply_checked_deletion(elsewhere.store, elsewhere.charter, *deletion, f.now));
    EXPECT_TRUE(apply_checked_deletion(f.store, f.charter, *deletion, f.now));
    // The same deletion again changes nothing and is refused, although its signature is still
    // good.
    EXPECT_FALSE(apply_checked_deletion(f.store, f.charter, std::move(*deletion), f.now));
    EXPECT_EQ(f.held(CHAT), 0u);
    // Someone else's post still needs the right to delete it.
    const SignedMessage theirs = f.post(f.me, CHAT, "tuyo");
    ASSERT_TRUE(f.insert(theirs));
    // This signature holds, so the check lets it through. The refusal has to come from the store,
    // which compares the deleter with the author and the charter's rights.
    auto not_theirs = check_deletion_signature(f.c.id(), sign_message_deletion(f.other, f.c.id(), CHAT, message_number(theirs)));
    ASSERT_TRUE(not_theirs);
    EXPECT_FALSE(apply_checked_deletion(f.store, f.charter, std::move(*not_theirs), f.now));
    EXPECT_EQ(f.held(CHAT), 1u);
}

TEST(ChannelMessages, ListsStayInOrderWithinTheirLimits) {
    Fixture f;
    std::vector<SignedMessage> posts;
    // The clock stands still at NOW - 1000, so post i gets the time NOW - 1000 + i and the last
    // one NOW - 500. All times differ, and comparing times alone is enough to prove the order
    // below.
    for (int i = 0; i < 501; ++i) posts.push_back(f.post(f.other, CHAT, "m" + std::to_string(i), NOW - 1000));
    // Arriving newest first still gives an ascending list.
    for (auto it = posts.rbegin(); it != posts.rend(); ++it) ASSERT_TRUE(f.insert(*it));
    // A reference into a map entry stays good while other entries come and go, so `list` also
    // shows the insert made further down.
    const auto& list = f.store.messages.at(CHAT);
    ASSERT_EQ(list.size(), CHANNEL_KEEP_LIMIT);
    EXPECT_TRUE(std::is_sorted(list.begin(), list.end(), [](const ChannelMessage& a, const ChannelMessage& b) {
        return a.message.time < b.message.time;
    }));
    // The 501st insert was posts[0], the oldest. It went to the front of a full list and was
    // dropped at once, though the insert still reported true.
    EXPECT_EQ(list.front().message, posts[1]);
    EXPECT_FALSE(f.store.seen.contains(message_number(posts[0])));
    // The set must shrink together with the list, or a dropped message would count as a duplicate
    // for good.
    EXPECT_EQ(f.store.seen.size(), CHANNEL_KEEP_LIMIT);
    // The oldest may come again, and goes again at once.
    EXPECT_TRUE(f.insert(posts[0]));
    EXPECT_EQ(list.front().message, posts[1]);
    EXPECT_FALSE(f.store.seen.contains(message_number(posts[0])));

    // One post more than the live limit of 200, each from the rising stamp, so the times end at
    // NOW + 200, still within the allowed skew.
    for (int i = 0; i < 201; ++i) ASSERT_TRUE(f.insert(f.post(f.other, LIVE, "l" + std::to_string(i))));
    EXPECT_EQ(f.held(LIVE), CHANNEL_LIVE_LIMIT);
}

TEST(ChannelMessages, UnreadAndUnsavedMarks) {
    Fixture f;
    // Posts in the channel on view do not count as unread. The three inserts below each have a
    // different reason to leave the counts empty: own post, history, channel on view.
    f.store.viewing = ALWAYS;
    EXPECT_TRUE(f.insert(f.post(f.me, CHAT, "mío")));
    EXPECT_TRUE(f.insert(f.post(f.other, CHAT, "historia"), false));
    EXPECT_TRUE(f.insert(f.post(f.other, ALWAYS, "a la vista")));
    EXPECT_TRUE(f.store.unread.empty());
    ASSERT_TRUE(f.store.dirty_since);
    // Cleared so that a mark seen later can only come from the step after it.
    f.store.dirty_since.reset();
    EXPECT_TRUE(f.insert(f.post(f.other, LIVE, "en vivo")));
    EXPECT_EQ(f.store.unread[LIVE], 1u);
    EXPECT_FALSE(f.store.dirty_since);  // live-only posts are never saved
    const SignedMessage kept = f.post(f.other, CHAT, "x");
    ASSERT_TRUE(f.insert(kept));
    // The insert above set the mark, which would hide whether the deletion sets one too.
    f.store.dirty_since.reset();
    EXPECT_TRUE(f.remove(f.other, CHAT, message_number(kept)));
    EXPECT_TRUE(f.store.dirty_since);
}

TEST(ChannelMessages, DeletionsByAuthorOrModerator) {
    Fixture f;
    const SignedMessage mine = f.post(f.other, CHAT, "mío");
    const SignedMessage theirs = f.post(f.me, CHAT, "tuyo");
    // Signed but not inserted yet, to stand for a deletion that arrives before its message.
    const SignedMessage later = f.post(f.me, CHAT, "después");
    ASSERT_TRUE(f.insert(mine));
    ASSERT_TRUE(f.insert(theirs));

    // Someone else's post, without "Delete messages": it stays.
    EXPECT_FALSE(f.remove(f.other, CHAT, message_number(theirs)));
    EXPECT_EQ(f.held(CHAT), 2u);
    // The author's own.
    EXPECT_TRUE(f.remove(f.other, CHAT, message_number(mine)));
    EXPECT_FALSE(f.remove(f.other, CHAT, message_number(mine)));
    // The number leaves the set along with the message. What keeps a deleted message out from here
    // on is the deletion record.
    EXPECT_FALSE(f.store.seen.contains(message_number(mine)));
    // A message not held: stored only for a holder of the bit, and keeps it out.
    EXPECT_FALSE(f.remove(f.other, CHAT, message_number(later)));
    EXPECT_TRUE(f.remove(f.moderator, CHAT, message_number(later)));
    // The post is valid in itself and was never held. The moderator's stored deletion is what
    // refuses it.
    EXPECT_FALSE(f.insert(later));
    // The owner may delete another member's post although the fixture gives the owner no role.
    EXPECT_TRUE(f.remove(f.c.owner, CHAT, message_number(theirs)));
    EXPECT_EQ(f.held(CHAT), 0u);
    // One record each for `mine`, `later` and `theirs`. The refused and repeated deletions left
    // none.
    EXPECT_EQ(f.store.deletions.size(), 3u);
}

// What the b3sum tool gives for the key derivation over `input`, in hex.
std::string b3sum_derive_key(std::string_view context, std::span<const std::uint8_t> input) {
    // The process id keeps test programs that run at the same time from writing each other's file.
    const auto file = std::filesystem::temp_directory_path() / ("numero-" + std::to_string(::getpid()) + ".bin");
    {
        // The inner block closes the stream, and so writes out its buffer, before the tool opens
        // the file.
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(input.data()), static_cast<std::streamsize>(input.size()));
    }
    const std::string command = "b3sum --no-names --derive-key '" + std::string(context) + "' " + file.string();
    std::string hex;
    // When the tool is not installed the shell still starts and prints nothing to the pipe, so the
    // result is an empty string, which the caller catches by its length.
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[128];
        while (std::fgets(buffer, sizeof buffer, pipe)) hex += buffer;
        ::pclose(pipe);
    }
    std::filesystem::remove(file);
    while (!hex.empty() && (hex.back() == '\n' || hex.back() == '\r')) hex.pop_back();
    return hex;
}

// Every peer must number a message alike, whatever implementation of the
// hash it runs: the number is the first half of the independent tool's.
TEST(ChannelOrder, NumbersAreTheKeyDerivationOfTheSignature) {
    Fixture f;
    for (const char* text : {"uno", "dos", "tres"}) {
        SCOPED_TRACE(text);
        const SignedMessage m = f.post(f.me, CHAT, text);
        // The input is the signature alone, so a number depends on no other field directly.
        const std::string expected = b3sum_derive_key(contexts::MESSAGE_NUMBER_CONTEXT, m.signature);
        ASSERT_EQ(expected.size(), 64u) << "b3sum missing?";
        // The tool prints 32 bytes as 64 hex digits. The first 32 digits are the 16 bytes of a
        // message number.
        EXPECT_EQ(encoding::hex_encode(message_number(m)), expected.substr(0, 32));
    }
}

TEST(ChannelOrder, TimeThenNumberStableAndInsertedAfterEqualKeys) {
    const auto held = [](std::uint64_t time, std::uint8_t first, std::uint8_t last, std::string text) {
        ChannelMessage m;
        m.message.time = time;
        m.message.text = std::move(text);
        // The middle bytes are equal everywhere, so two numbers with the same first byte differ
        // only in the last one. A comparison that stopped early would take "5 00 01" and "5 00 00"
        // for equal.
        m.number.fill(0x55);
        m.number.front() = first;
        m.number.back() = last;
        return m;
    };
    // The largest time there is. Compared as a signed value it would be -1 and sort to the front.
    const std::uint64_t max = UINT64_MAX;
    std::vector<ChannelMessage> list = {
        held(max, 0x00, 0, "last by time"),  held(5, 0xFF, 0, "5 ff"), held(5, 0x00, 1, "5 00 01"),
        held(5, 0x00, 0, "5 00 00 a"),       held(0, 0xFF, 0, "first by time"),
        held(5, 0x00, 0, "5 00 00 b"),  // equal key to "a": stays behind it
    };
    // Time decides first: time 0 leads despite its number starting with ff, and the largest time
    // ends the list despite starting with 00.
    sort_channel_messages(list);
    std::vector<std::string> order;
    for (const auto& m : list) order.push_back(m.message.text);
    EXPECT_EQ(order, (std::vector<std::string>{"first by time", "5 00 00 a", "5 00 00 b", "5 00 01", "5 ff",
                                               "last by time"}));
    // A live arrival with a key already held goes after it.
    const ChannelMessage equal = held(5, 0x00, 0, "");
    // The entries "a" and "b" with this key sit at 1 and 2, so the new one goes to 3, before "5 00
    // 01".
    EXPECT_EQ(message_insert_position(list, equal.message.time, equal.number), 3u);
    EXPECT_EQ(message_insert_position(list, 0, equal.number), 0u);
    // The key equals that of the last entry, so the position is one past the end, which is a valid
    // place to insert.
    EXPECT_EQ(message_insert_position(list, max, equal.number), 6u);
    // Sorting again changes nothing.
    auto again = list;
    sort_channel_messages(again);
    // Compares the texts, since "a" and "b" have the same key and only their text shows whether
    // they changed places.
    for (std::size_t i = 0; i < list.size(); ++i) EXPECT_EQ(again[i].message.text, list[i].message.text);
}

}  // namespace
}  // namespace tolvenar::community
