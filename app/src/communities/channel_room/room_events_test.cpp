// The channel room's events on a record whose room is a channel pair: the
// roster, proofs, summaries and what they are answered with, decrees and
// charters that arrive.
#include <gtest/gtest.h>

#include "communities/channel_room/room_events.h"
#include "community/test_support.h"
#include "wire/sanitize.h"

namespace tolvenar::communities {
namespace {

namespace h = wire::host;
namespace payload = community::payload;
using community::testing::ALWAYS;
using community::testing::CHAT;
using community::testing::Community;
using community::testing::sample_charter;

// This device sits in slot 2 as a guest of the host in slot 1; a test makes it the host by setting
// the room's host_slot to ME.
constexpr std::uint16_t ME = 2;
constexpr std::uint16_t HOST = 1;
constexpr std::uint16_t PEER = 3;
constexpr std::uint64_t NOW = 1'800'000'000'000;

// A sync payload read back from the command queue; without `to` it was meant for all other
// members.
struct Sent {
    std::optional<std::uint16_t> to;
    community::ChannelSync payload;
};

// Builds by hand the record of a guest that has already joined, with no network behind it. The
// fixture keeps the receiving end of the room's command queue, so whatever the handlers send can
// be read back and compared.
class RoomEvents : public ::testing::Test {
protected:
    Community c;
    community::SignedCharter charter = c.seal(sample_charter(), NOW - 1000);
    CommunityRooms live;
    task::Receiver<wire::GuestMessage> commands;
    std::array<std::uint8_t, 32> room_id{};
    SecretArray<32> room_key = crypto::random_secret<32>();
    // Wall and steady time are set apart: a test lets the answer interval pass by moving `steady`
    // alone, while signed times keep counting from NOW.
    community::StoreNow now{NOW, task::SteadyTime(std::chrono::hours(1))};
    std::vector<ChannelRoomOutcome> outcomes;
    community::PostStamp stamp;

    RoomEvents() {
        room_id.fill(9);
        live.store.community = c.keys();
        // The own key is what the Kicked event is measured against: only when its mark is on the
        // charter's removed list does the record count as removed.
        live.store.member_key = std::make_shared<crypto::Ed25519KeyPair>(crypto::Ed25519KeyPair::generate());
        live.charter = charter;
        auto [tx, rx] = task::make_unbounded_channel<wire::GuestMessage>();
        commands = std::move(rx);
        ChannelRoom room;
        room.commands = std::move(tx);
        room.session = session::Session::for_guest();
        // Room id and key are both needed to check a member proof, so here a proof is checked as
        // soon as it arrives; the test of early proofs swaps in a session without them.
        room.session->set_room_id(room_id);
        room.session->set_guest_connection(session::GuestConnection{room_key.clone(), std::nullopt, nullptr});
        room.own_slot = ME;
        room.host_slot = HOST;
        for (std::uint16_t slot : {HOST, ME, PEER}) room.members.emplace(slot, new_room_member(wire::Profile{"p", {}}));
        live.room = std::move(room);
    }

    // Passes the charter inside `live`, not the fixture's signed copy, so a test that edits
    // live.charter's removed list changes what the handler sees. True means the room is over.
    bool handle(wire::HostMessage event) {
        return handle_channel_room_event(live, live.charter->charter, std::move(event), outcomes, now);
    }
    // Encodes the payload as a peer's would arrive, so the handler's decoding is part of what is
    // tested.
    bool sync_from(std::uint16_t from, const community::ChannelSync& sync) {
        return handle(h::PeerCommunity{from, community::encode_channel_sync(sync).value()});
    }
    // Empties the queue, so a later call shows only what was sent since this one.
    std::vector<wire::GuestMessage> taken() {
        std::vector<wire::GuestMessage> out;
        while (auto message = commands.try_recv()) out.push_back(message.release_value());
        return out;
    }
    // Drops commands of other kinds while draining; a test that must see that nothing at all was
    // sent, a kick included, uses taken() instead.
    std::vector<Sent> sent_syncs() {
        std::vector<Sent> out;
        for (auto& message : taken())
            if (auto* community = std::get_if<wire::guest::Community>(&message))
                out.push_back({community->to, community::decode_channel_sync(community->data).value()});
        return out;
    }
    community::SignedMessage post(std::uint16_t channel, std::uint64_t at) {
        return community::sign_community_post(c.owner, c.id(), channel, "Ana", "m", at, stamp).value();
    }
    // Gives the posts the times from, from + 1 and so on, so each has its own place in the
    // channel's order. An ASSERT that fails here ends this helper, not the test that called it.
    void hold(std::uint16_t channel, int count, std::uint64_t from) {
        for (int i = 0; i < count; ++i)
            ASSERT_TRUE(community::insert_channel_message(live.store, live.charter->charter, post(channel, from + i),
                                                          true, now));
    }
};

TEST_F(RoomEvents, SummaryIsAnsweredOncePerSlotWithWhatItLacks) {
    // 250 posts exceed HISTORY_CHANNEL_LIMIT, so the answer must stop at 200 for CHAT.
    hold(CHAT, 250, NOW - 500'000);
    hold(ALWAYS, 2, NOW - 400'000);
    live.decrees = {
        community::sign_decree(c.owner, c.id(), charter.charter.revision, NOW, community::decree::SetBoard{"x"})};
    // The summary's 65th entry is past what is read: ALWAYS counts as time 0.
    payload::Summary summary;
    // Channels 100 to 163 use up all 64 entries that are read. Were the 65th read as well, its
    // time NOW would be later than both ALWAYS posts and neither would be sent; the count of 2
    // below shows it was not.
    for (std::uint16_t i = 100; i < 164; ++i) summary.entries.push_back({i, 0});
    summary.entries.push_back({ALWAYS, NOW});
    summary.entries.push_back({77, 5});  // a channel this device does not hold
    EXPECT_FALSE(sync_from(PEER, summary));
    std::vector<Sent> sent = sent_syncs();
    std::size_t chat = 0, always = 0;
    ASSERT_GE(sent.size(), 3u);
    // All but the last two payloads must be history. Messages are counted rather than payloads,
    // since the history may be spread over several of them.
    for (std::size_t i = 0; i + 2 < sent.size(); ++i) {
        EXPECT_EQ(sent[i].to, PEER);
        for (const auto& m : std::get<payload::History>(sent[i].payload).messages) (m.channel == CHAT ? chat : always)++;
    }
    EXPECT_EQ(chat, HISTORY_CHANNEL_LIMIT);
    EXPECT_EQ(always, 2u);
    // Then the decrees and the charter; a guest sends no summary of its own.
    EXPECT_TRUE(std::holds_alternative<payload::Decrees>(sent[sent.size() - 2].payload));
    EXPECT_TRUE(std::holds_alternative<payload::Charter>(sent.back().payload));

    // The steady clock has not moved, so the same slot gets no second answer.
    EXPECT_FALSE(sync_from(PEER, summary));
    EXPECT_TRUE(sent_syncs().empty());
    // Moves on by exactly the interval: a gap of 30 s is already enough for a new answer.
    now.steady += SUMMARY_ANSWER_INTERVAL;
    // As the room's host, the answer ends with the own summary.
    live.room->host_slot = ME;
    // Both channels are named with a time later than any post held, so no history is due and just
    // three payloads remain: decrees, charter and own summary, the last with one entry each for
    // CHAT and ALWAYS.
    EXPECT_FALSE(sync_from(PEER, payload::Summary{{{CHAT, NOW}, {ALWAYS, NOW}}}));
    sent = sent_syncs();
    ASSERT_EQ(sent.size(), 3u);
    const auto& own = std::get<payload::Summary>(sent.back().payload);
    EXPECT_EQ(own.entries.size(), 2u);
}

TEST_F(RoomEvents, DecreesApplyOnceAndOnlyWhenTheyChangeSomething) {
    const std::uint64_t r = charter.charter.revision;
    const auto board = community::sign_decree(c.owner, c.id(), r, NOW, community::decree::SetBoard{"nuevo"});
    const auto same = community::sign_decree(c.owner, c.id(), r, NOW + 1, community::decree::SetBoard{"Bienvenidos"});
    // Three decrees go in and one is accepted: the one that changes nothing and the repeat within
    // the same payload both drop out.
    EXPECT_FALSE(sync_from(PEER, payload::Decrees{{same, board, board}}));
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(std::get<outcome::DecreesAccepted>(outcomes[0]).decrees, std::vector{board});
    EXPECT_EQ(live.decrees, std::vector{board});
    EXPECT_TRUE(sent_syncs().empty());  // a guest relays nothing
    // The same decree in a later payload adds no outcome either, because it is already among
    // live.decrees.
    EXPECT_FALSE(sync_from(PEER, payload::Decrees{{board}}));
    EXPECT_EQ(outcomes.size(), 1u);

    // Only the first 64 of a payload are looked at; a host relays what it took.
    live.room->host_slot = ME;
    // Each of the 70 has its own time and text, so none drops out as a repeat; the batch limit
    // alone leaves 64 and the last 6 unread.
    std::vector<community::SignedDecree> many;
    for (int i = 0; i < 70; ++i)
        many.push_back(community::sign_decree(c.owner, c.id(), r, NOW + 10 + i,
                                              community::decree::SetBoard{"b" + std::to_string(i)}));
    EXPECT_FALSE(sync_from(PEER, payload::Decrees{many}));
    EXPECT_EQ(std::get<outcome::DecreesAccepted>(outcomes.back()).decrees.size(), DECREE_BATCH_LIMIT);
    const auto relayed = sent_syncs();
    ASSERT_EQ(relayed.size(), 1u);
    // One payload without a target: the host relays to everyone at once instead of member by
    // member.
    EXPECT_FALSE(relayed[0].to);
}

TEST_F(RoomEvents, OnlyANewerCharterIsTaken) {
    community::Charter renamed = sample_charter();
    renamed.name = "Otro";
    // The name differs but the revision equals the one held, so a changed text alone must not be
    // enough.
    renamed.revision = charter.charter.revision;
    community::SignedCharter same_revision{community::encode_charter_body(renamed), renamed, {}};
    // Signed with the owner's key over this very body, so the refusal comes from the charter's
    // order and not from a bad signature.
    same_revision.signature = c.owner.sign(community::charter_digest(c.id(), same_revision.body));
    EXPECT_FALSE(sync_from(PEER, payload::Charter{community::encode_signed_charter(same_revision)}));
    EXPECT_TRUE(outcomes.empty());
    const auto newer = c.seal(renamed, NOW, &charter);
    EXPECT_FALSE(sync_from(PEER, payload::Charter{community::encode_signed_charter(newer)}));
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(std::get<outcome::NewerCharter>(outcomes[0]).charter.charter.name, "Otro");
    // The newer charter is handed on as an outcome, and its revision is noted in the record.
    EXPECT_EQ(live.announced_revision, newer.charter.revision);
}

TEST_F(RoomEvents, ProofsAreRecordedAndAGuestSendsNoKick) {
    const auto removed = crypto::Ed25519KeyPair::generate();
    // Edits the live charter in place without signing it again; the handler works on the charter
    // it is passed.
    live.charter->charter.removed = {community::member_mark(removed.public_key())};
    wire::Profile with_avatar{"Quitado", wire::Bytes(wire::AVATAR_BYTES, 1)};
    // The profile comes before the proof, so the avatar is already there to be filed under the key
    // once that is proven.
    EXPECT_FALSE(handle(h::PeerProfile{PEER, with_avatar}));
    const auto proof = community::sign_member_proof(removed, c.id(), room_id, room_key.bytes(), PEER);
    EXPECT_FALSE(handle(h::PeerMember{PEER, proof}));
    EXPECT_EQ(live.room->members.at(PEER).proof.kind, community::ProofCheck::Kind::Member);
    EXPECT_TRUE(live.member_pictures.contains(removed.public_key()));
    // The member is on the removed list, yet nothing is queued: sending it away is up to the host,
    // and this device is a guest.
    EXPECT_TRUE(taken().empty());
    // A proof made for another slot verifies as nothing.
    EXPECT_FALSE(handle(h::PeerMember{HOST, proof}));
    EXPECT_FALSE(live.room->members.at(HOST).proof.valid());
}

TEST_F(RoomEvents, AProofBeforeTheRoomsKeyIsCheckedOnceTheKeyIsKnown) {
    // The session before the host's welcome: no room id and key yet.
    live.room->session = session::Session::for_guest();
    const auto proof = community::sign_member_proof(c.owner, c.id(), room_id, room_key.bytes(), PEER);
    EXPECT_FALSE(handle(h::PeerMember{PEER, proof}));
    // Without id and key the proof stays waiting: it is neither accepted nor thrown away, or the
    // second check below would have nothing to work on.
    check_waiting_proofs(live, live.charter->charter);
    EXPECT_FALSE(live.room->members.at(PEER).proof.valid());
    live.room->session->set_room_id(room_id);
    live.room->session->set_guest_connection(session::GuestConnection{room_key.clone(), std::nullopt, nullptr});
    check_waiting_proofs(live, live.charter->charter);
    // The owner's key signed this proof, hence Founder and not Member; once checked, the proof no
    // longer waits.
    EXPECT_EQ(live.room->members.at(PEER).proof.kind, community::ProofCheck::Kind::Founder);
    EXPECT_FALSE(live.room->members.at(PEER).unchecked_proof);
}

TEST_F(RoomEvents, VerifiedPicturesStayWithinTheirLimit) {
    // Fills the map to its limit with 256 keys that differ in their first byte.
    for (int i = 0; i < 256; ++i) {
        community::MemberKey key{};
        key[0] = static_cast<std::uint8_t>(i);
        live.member_pictures[key] = std::make_shared<const wire::Bytes>(1, 1);
    }
    ChannelRoomMember member = new_room_member(wire::Profile{"a", wire::Bytes(wire::AVATAR_BYTES, 2)});
    member.proof = {community::ProofCheck::Kind::Member, community::MemberKey{}};
    track_verified_member(live.member_pictures, member);  // a key already held: replaced
    EXPECT_EQ(live.member_pictures.size(), 256u);
    // No key held so far sets its second byte, so this one is new. The full map is emptied before
    // it goes in, which leaves 1 entry and not 257.
    member.proof.key[1] = 1;
    track_verified_member(live.member_pictures, member);  // a new one: the map starts again
    EXPECT_EQ(live.member_pictures.size(), 1u);
}

TEST_F(RoomEvents, RosterAndTheEventsThatEndTheRoom) {
    // A card for the own slot is ignored, while the one for PEER is kept; typing follows the same
    // rule below.
    EXPECT_FALSE(handle(h::PeerCard{ME, wire::Card{"yo", 1, std::nullopt}}));
    EXPECT_FALSE(live.room->members.at(ME).card);
    EXPECT_FALSE(handle(h::PeerCard{PEER, wire::Card{"bio", 3, std::nullopt}}));
    EXPECT_EQ(live.room->members.at(PEER).card->bio, "bio");
    EXPECT_FALSE(handle(h::PeerTyping{PEER, CHAT, true}));
    EXPECT_FALSE(handle(h::PeerTyping{ME, CHAT, true}));
    EXPECT_EQ(live.typing.entries().size(), 1u);
    // Leaving takes away the member and its typing entry together.
    EXPECT_FALSE(handle(h::PeerLeft{PEER}));
    EXPECT_TRUE(live.typing.entries().empty());
    EXPECT_FALSE(live.room->members.contains(PEER));

    live.room->proof_sent = ProofTuple{room_id, room_key.clone(), ME};
    // The event's list replaces the roster: HOST was still a member, but only ME is listed, so one
    // remains. The note of the proof sent earlier is cleared as well.
    EXPECT_FALSE(handle(h::HostChanged{ME, {wire::PeerInfo{ME, {"yo", {}}, {}, {}}}}));
    EXPECT_EQ(live.room->host_slot, ME);
    EXPECT_FALSE(live.room->proof_sent);
    EXPECT_EQ(live.room->members.size(), 1u);

    EXPECT_TRUE(handle(h::RoomClosed{}));
    EXPECT_FALSE(live.removed);
    // A host can send anyone away; only the charter's word is a removal.
    EXPECT_TRUE(handle(h::Kicked{}));
    EXPECT_FALSE(live.removed);
    live.charter->charter.removed = {community::member_mark(live.store.member_key->public_key())};
    EXPECT_TRUE(handle(h::Kicked{}));
    EXPECT_TRUE(live.removed);
    // With no room open, even an ordinary event reports the room as over.
    live.room.reset();
    EXPECT_TRUE(handle(h::PeerLeft{PEER}));
}

}  // namespace
}  // namespace tolvenar::communities
