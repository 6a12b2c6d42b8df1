// The own membership proof: sent once per room, key and slot, and only
// when it verifies; otherwise owed and tried again.
#include <gtest/gtest.h>

#include "communities/channel_room/member_proof.h"
#include "community/test_support.h"

namespace tolvenar::communities {
namespace {

using community::testing::Community;

// A guest session that knows neither room id nor key yet, with the receiving end of its command
// queue kept at hand.
struct Room {
    std::shared_ptr<session::Session> session = session::Session::for_guest();
    session::GuestMessageSender commands;
    task::Receiver<wire::GuestMessage> sent_messages;
    Room() {
        // Unbounded, so a send cannot fail for want of space and an Owed result has another cause.
        auto [tx, rx] = task::make_unbounded_channel<wire::GuestMessage>();
        commands = std::move(tx);
        sent_messages = std::move(rx);
    }
    // Empties the queue while counting, so a second call counts only what was sent since the
    // first.
    std::size_t members_sent() {
        std::size_t count = 0;
        while (auto m = sent_messages.try_recv()) count += std::holds_alternative<wire::guest::Member>(*m);
        return count;
    }
};

TEST(OwnMemberProof, OwedUntilTheRoomIsKnownThenSentOncePerRoomAndSlot) {
    Community c;
    const auto me = crypto::Ed25519KeyPair::generate();
    Room room;
    std::optional<ProofTuple> sent;
    // Neither room id nor key is set, so nothing is signed and `sent` stays empty.
    EXPECT_EQ(send_own_member_proof(me, c.id(), *room.session, 4, sent, room.commands).step, ProofStep::Owed);
    std::array<std::uint8_t, 32> id{};
    id.fill(5);
    room.session->set_room_id(id);
    // The connection brings the room key, which with the id above completes the tuple.
    room.session->set_guest_connection(session::GuestConnection{crypto::random_secret<32>(), std::nullopt, nullptr});
    const OwnProof first = send_own_member_proof(me, c.id(), *room.session, 4, sent, room.commands);
    EXPECT_EQ(first.step, ProofStep::Sent);
    EXPECT_EQ(first.check.kind, community::ProofCheck::Kind::Member);
    EXPECT_EQ(send_own_member_proof(me, c.id(), *room.session, 4, sent, room.commands).step, ProofStep::Current);
    // Room and key are the same; the slot alone makes the recorded tuple differ and calls for a
    // new proof.
    EXPECT_EQ(send_own_member_proof(me, c.id(), *room.session, 5, sent, room.commands).step, ProofStep::Sent);
    // One for slot 4 and one for slot 5; the Current result between them queued nothing.
    EXPECT_EQ(room.members_sent(), 2u);
    // Slot 6 is needed: the tuple does not include the signer, so slot 5 again would give Current
    // with an empty check, even for the owner's key.
    EXPECT_EQ(send_own_member_proof(c.owner, c.id(), *room.session, 6, sent, room.commands).check.kind,
              community::ProofCheck::Kind::Founder);
}

TEST(OwnMemberProof, AProofThatFailsItsOwnCheckIsNeitherSentNorRecorded) {
    Community c;
    const auto me = crypto::Ed25519KeyPair::generate();
    Room room;
    std::array<std::uint8_t, 32> id{};
    const SecretArray<32> key = crypto::random_secret<32>();
    wire::MemberProof bad = community::sign_member_proof(me, c.id(), id, key.bytes(), 4);
    // One flipped bit is enough to make the signature fail, while the signed values stay right.
    bad.signature[10] ^= 1;
    std::optional<ProofTuple> sent;
    EXPECT_EQ(send_checked_member_proof(bad, c.id(), ProofTuple{id, key.clone(), 4}, sent, room.commands).step,
              ProofStep::Owed);
    EXPECT_FALSE(sent);
    EXPECT_EQ(room.members_sent(), 0u);
    // The same id, key and slot with an intact signature go through, so the flipped bit alone
    // caused the refusal above.
    const wire::MemberProof good = community::sign_member_proof(me, c.id(), id, key.bytes(), 4);
    EXPECT_EQ(send_checked_member_proof(good, c.id(), ProofTuple{id, key.clone(), 4}, sent, room.commands).step,
              ProofStep::Sent);
    EXPECT_TRUE(sent);
    EXPECT_EQ(room.members_sent(), 1u);
}

}  // namespace
}  // namespace tolvenar::communities
