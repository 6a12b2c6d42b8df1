// Decrees: the encoding, verification within the clock bound, and what
// each kind does to a charter.
#include <gtest/gtest.h>

#include <functional>

#include "community/decrees.h"
#include "community/test_support.h"
#include "task/clock.h"

namespace tolvenar::community {
namespace {

using testing::CHAT;
using testing::Community;
using testing::sample_charter;

// The bound applies to the base revision as much as to the time, so each is tried at the last
// accepted millisecond and one past it, with the other kept low.
TEST(Decrees, VerifyHoldsUpToTenMinutesAheadOfTheClock) {
    Community c;
    task::ManualClock clock;
    // Taken once and used both for stamping and for verifying, so the rows at the exact bound
    // cannot drift.
    const std::uint64_t now = unix_time_ms(clock);
    const auto mod = crypto::Ed25519KeyPair::generate();
    struct Row {
        const char* name;
        std::uint64_t base_revision;
        std::uint64_t time;
        bool verifies;
    };
    const Row rows[] = {
        {"now", now, now, true},
        {"time at the bound", 1, now + DECREE_CLOCK_SKEW_MS, true},
        {"time past it", 1, now + DECREE_CLOCK_SKEW_MS + 1, false},
        {"revision at the bound", now + DECREE_CLOCK_SKEW_MS, 1, true},
        {"revision past it", now + DECREE_CLOCK_SKEW_MS + 1, 1, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The action plays no part in the outcome: verify_decree sees no charter, so neither the
        // channel nor the permission of the author is looked at.
        const SignedDecree d = sign_decree(mod, c.id(), row.base_revision, row.time, decree::DeleteChannel{CHAT});
        EXPECT_EQ(verify_decree(d, c.id(), now), row.verifies);
    }
    SignedDecree d = sign_decree(mod, c.id(), 1, now, decree::DeleteChannel{CHAT});
    // A fresh community has another id, which changes the digest although the decree is the same.
    EXPECT_FALSE(verify_decree(d, Community().id(), now));
    // At 65 bytes the whole valid signature is still there with a zero behind it, so the refusal
    // shows that the length must be exact and not just sufficient.
    for (std::size_t length : {63u, 65u}) {
        SignedDecree resized = d;
        resized.signature.resize(length, 0);
        EXPECT_FALSE(verify_decree(resized, c.id(), now));
    }
    // Authors that are no usable key: one that does not decode (y = p, not
    // canonical) and the small-order identity point.
    MemberKey not_a_point{};
    // Keys are little-endian: 0xED lowest, 0xFF between and 0x7F on top make 2^255 - 19, the field
    // prime itself, where a canonical y must be smaller.
    not_a_point.fill(0xFF);
    not_a_point[0] = 0xED;
    not_a_point[31] = 0x7F;
    MemberKey identity{};
    // Little-endian y = 1 is the neutral point. It does decode, so it needs the strict
    // verification to be refused.
    identity[0] = 1;
    for (const MemberKey& author : {not_a_point, identity}) {
        SignedDecree bad = d;
        bad.author = author;
        EXPECT_FALSE(verify_decree(bad, c.id(), now));
    }
}

TEST(Decrees, SavedFormReadsBackAndRefusesUnknownTags) {
    Community c;
    const auto mod = crypto::Ed25519KeyPair::generate();
    // One action of each kind, in the order of the variant, so each tag from 0 to 5 is written and
    // read once. A new kind belongs in this list too.
    const DecreeAction actions[] = {decree::AddChannel{9, "nuevo", 2, 24}, decree::EditChannel{1, "charla", 720},
                                    decree::DeleteChannel{2}, decree::RemoveMember{{1, 2, 3, 4, 5, 6, 7, 8}},
                                    decree::ForgiveMember{{8, 7, 6, 5, 4, 3, 2, 1}}, decree::SetBoard{"hola"}};
    for (const DecreeAction& action : actions) {
        // The revision 300 and the time 400 do not fit in one byte each, so longer varints are
        // covered as well.
        const SignedDecree d = sign_decree(mod, c.id(), 300, 400, action);
        const auto bytes = encode_signed_decree(d);
        codec::CompactReader reader(bytes);
        auto back = decode_signed_decree(reader);
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, d);
        // The number comes from the signature, so it has to survive saving and reading.
        EXPECT_EQ(decree_number(*back), decree_number(d));
    }
    // The small values 3 and 4 keep both varints to one byte, which puts the tag at 32 + 1 + 1 =
    // 34.
    auto bytes = encode_signed_decree(sign_decree(mod, c.id(), 3, 4, decree::DeleteChannel{2}));
    // The last valid tag is 5, so 6 is the first that the reader must refuse.
    bytes[34] = 6;  // author (32), two one-byte varints, then the tag
    codec::CompactReader reader(bytes);
    EXPECT_FALSE(decode_signed_decree(reader));
}

// Calls apply_decree_action directly, so signature, permission and validation stay out of it and
// each row shows only what the action itself accepts or refuses.
TEST(Decrees, EachKindChangesTheCharterOrRefuses) {
    Community c;
    const auto role_holder = crypto::Ed25519KeyPair::generate();
    // A mark that belongs to no role holder and not to the owner, so those two refusals cannot be
    // the cause in the rows that use it.
    const MemberMark stranger{1, 1, 1, 1, 1, 1, 1, 1};
    struct Row {
        const char* name;
        std::function<void(Charter&)> before;
        DecreeAction action;
        bool applies;
        // Left null where the action is refused; the loop then compares the whole charter with its
        // state before the call.
        std::function<bool(const Charter&)> after;
    };
    // Returns a check with the wanted count stored inside it, so a row can state how many removals
    // must remain: 1 after removing, 0 after forgiving a mark that was listed twice.
    const auto removed_count = [](std::size_t n) { return [n](const Charter& ch) { return ch.removed.size() == n; }; };
    const Row rows[] = {
        {"add with a retention decrees cannot set", [](Charter&) {}, decree::AddChannel{9, " nuevo ", 7, 48}, true,
         [](const Charter& ch) {
             // The name loses its outer spaces, the unknown kind 7 becomes 0, the retention of 48
             // becomes 0, and the channel goes to the end of the list.
             const Channel* added = ch.channel(9);
             return added && added->name == "nuevo" && added->kind == 0 && added->retention == 0 &&
                    ch.channels.back().id == 9;
         }},
        {"add channel 0", [](Charter&) {}, decree::AddChannel{0, "x", 2, 24}, false, nullptr},
        {"add an existing id", [](Charter&) {}, decree::AddChannel{CHAT, "x", 2, 24}, false, nullptr},
        {"add a thirteenth",
         [](Charter& ch) {
             // Fills the list to exactly MAX_CHANNELS with ids from 10 upwards. Id 99 stays free,
             // so the refusal can only come from the count.
             for (std::uint16_t i = 10; ch.channels.size() < MAX_CHANNELS; ++i) ch.channels.push_back({i, "c", 0, 0});
         },
         decree::AddChannel{99, "x", 2, 24}, false, nullptr},
        {"edit keeps a retention decrees cannot set", [](Charter&) {}, decree::EditChannel{CHAT, "charla", 48}, true,
         [](const Charter& ch) { return ch.channel(CHAT)->name == "charla" && ch.channel(CHAT)->retention == 168; }},
        {"edit an unknown id", [](Charter&) {}, decree::EditChannel{77, "x", 24}, false, nullptr},
        {"delete", [](Charter&) {}, decree::DeleteChannel{CHAT}, true,
         [](const Charter& ch) { return ch.channel(CHAT) == nullptr; }},
        {"delete an unknown id", [](Charter&) {}, decree::DeleteChannel{77}, false, nullptr},
        {"remove", [](Charter&) {}, decree::RemoveMember{stranger}, true, removed_count(1)},
        {"remove the owner", [](Charter&) {}, decree::RemoveMember{member_mark(c.id())}, false, nullptr},
        {"remove a role holder",
         [&](Charter& ch) {
             // The role is created before it is given, so the assignment refers to a role that
             // exists. The holder's mark in the assignments is what blocks the removal.
             ch.roles = {{1, "mod", 0, 4, 0}};
             set_member_role_entry(ch, role_holder.public_key(), 1);
         },
         decree::RemoveMember{member_mark(role_holder.public_key())}, false, nullptr},
        {"remove twice", [&](Charter& ch) { ch.removed = {stranger}; }, decree::RemoveMember{stranger}, false, nullptr},
        {"a seventeenth removal", [](Charter& ch) { ch.removed.assign(16, MemberMark{9}); },
         decree::RemoveMember{stranger}, false, nullptr},
        {"forgive", [&](Charter& ch) { ch.removed = {stranger, stranger}; }, decree::ForgiveMember{stranger}, true,
         removed_count(0)},
        {"forgive someone not removed", [](Charter&) {}, decree::ForgiveMember{stranger}, false, nullptr},
        {"board of 161 before clean-up", [](Charter&) {},
         decree::SetBoard{std::string(150, 'a') + std::string(11, ' ')}, false, nullptr},
        {"board of five lines", [](Charter&) {}, decree::SetBoard{"1\n2\n\n3\n4\n5"}, true,
         [](const Charter& ch) { return ch.board == "1\n2\n3\n4"; }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new sample for each row, so no row sees the changes of an earlier one.
        Charter charter = sample_charter();
        row.before(charter);
        // Copied after the row's preparation, so that the preparation itself does not count as a
        // change.
        const Charter original = charter;
        EXPECT_EQ(apply_decree_action(row.action, charter, c.id()), row.applies);
        if (row.after) {
            EXPECT_TRUE(row.after(charter));
        }
        if (!row.applies) {
            // A refused action must leave no trace, not even a partial edit, because
            // apply_decree_action works on the caller's charter in place.
            EXPECT_EQ(charter, original);
        }
    }
}

// Starts from a decree that is accepted and then breaks one condition at a time. A refusal shows
// as a result equal to the charter passed in.
TEST(Decrees, ApplyDecreeKeepsTheCharterUnlessEverythingHolds) {
    Community c;
    task::ManualClock clock;
    const std::uint64_t now = unix_time_ms(clock);
    const auto mod = crypto::Ed25519KeyPair::generate();
    Charter charter = sample_charter();
    charter.revision = 500;
    // The role carries the channel permission and nothing else, so the same member can add a
    // channel but not set the board.
    charter.roles = {{1, "canales", 0, roles::MANAGE_CHANNELS, 0}};
    set_member_role_entry(charter, mod.public_key(), 1);

    const auto added = [&](const Charter& ch) { return ch.channel(9) != nullptr; };
    // A base revision equal to the charter's 500 is enough; the next line shows that a later one,
    // 900, is accepted too.
    EXPECT_TRUE(added(apply_decree(charter, c.id(), sign_decree(mod, c.id(), 500, now, decree::AddChannel{9, "n", 2, 1}), now)));
    EXPECT_TRUE(added(apply_decree(charter, c.id(), sign_decree(mod, c.id(), 900, now, decree::AddChannel{9, "n", 2, 1}), now)));
    // Made on an older revision, even by the owner.
    EXPECT_EQ(apply_decree(charter, c.id(), sign_decree(c.owner, c.id(), 499, now, decree::AddChannel{9, "n", 2, 1}), now),
              charter);
    // Without the bit of its kind.
    EXPECT_EQ(apply_decree(charter, c.id(), sign_decree(mod, c.id(), 500, now, decree::SetBoard{"x"}), now), charter);
    // The same board change goes through for the owner, who holds no role here, so the refusal
    // above was about the permission and not about the text.
    EXPECT_NE(apply_decree(charter, c.id(), sign_decree(c.owner, c.id(), 500, now, decree::SetBoard{"x"}), now), charter);
    // Leaving no channel at all is refused by validation.
    Charter single = charter;
    // With one channel left, the deletion itself succeeds on the copy and leaves an empty list.
    // validate_charter answers that with an error, and the original charter comes back.
    single.channels.resize(1);
    EXPECT_EQ(apply_decree(single, c.id(), sign_decree(mod, c.id(), 500, now, decree::DeleteChannel{CHAT}), now), single);
}

}  // namespace
}  // namespace tolvenar::community
