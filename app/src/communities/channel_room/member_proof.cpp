/*
 * Proves this device's membership to a room, once for each combination of room id, room key and
 * slot. The signing function builds that tuple from the session and stops if `sent` already holds
 * it; otherwise it hands a new proof to the checked send. That one verifies it as a peer would,
 * queues it and only then writes `sent`, so a failure at any step leads to another try on a later
 * call.
 */
#include "communities/channel_room/member_proof.h"

namespace tolvenar::communities {

OwnProof send_checked_member_proof(const wire::MemberProof& proof, const community::CommunityId& community,
                                   ProofTuple room, std::optional<ProofTuple>& sent,
                                   session::GuestMessageSender& commands) {
    const community::ProofCheck check =
        community::verify_member_proof(proof, community, room.room_id, room.room_key.bytes(), room.slot);
    // A proof every peer would refuse is not sent; it stays owed.
    if (!check.valid()) return {ProofStep::Owed, check};
    // A full queue keeps it owed: the room would otherwise never hear it
    // in this session.
    if (!commands.try_send(wire::guest::Member{proof})) return {ProofStep::Owed, check};
    sent = std::move(room);
    return {ProofStep::Sent, check};
}

OwnProof send_own_member_proof(const crypto::Ed25519KeyPair& signer, const community::CommunityId& community,
                               const session::Session& session, std::uint16_t own_slot,
                               std::optional<ProofTuple>& sent, session::GuestMessageSender& commands) {
    const auto room_id = session.room_id();
    auto room_key = session.room_key();
    if (!room_id || !room_key) return {ProofStep::Owed, {}};
    ProofTuple room{*room_id, std::move(*room_key), own_slot};
    if (sent && *sent == room) return {ProofStep::Current, {}};
    // Signed before `room` is moved into the call below, which verifies against the same id, key
    // and slot.
    const wire::MemberProof proof =
        community::sign_member_proof(signer, community, room.room_id, room.room_key.bytes(), own_slot);
    return send_checked_member_proof(proof, community, std::move(room), sent, commands);
}

}  // namespace tolvenar::communities
