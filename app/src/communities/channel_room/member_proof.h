// Sending this device's own membership proof into a room: a fresh proof
// for each room, key and slot, sent (and remembered as sent) only once its
// own check passes, so that a proof that would not verify stays owed.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "communities/channel_room/community_rooms.h"
#include "community/keys.h"
#include "community/sync.h"
#include "crypto/ed25519.h"
#include "session/session.h"

namespace tolvenar::communities {

// How soon an owed proof is tried again.
inline constexpr std::chrono::milliseconds PROOF_RETRY{200};

enum class ProofStep : std::uint8_t {
    Current,  // the proof for this room, key and slot already went
    Sent,     // a new proof went out; `check` is what it verified as
    Owed,     // room id or key unknown yet, the proof failed its own check, or the queue was full: try again later
};

struct OwnProof {
    ProofStep step = ProofStep::Current;
    community::ProofCheck check;
};

// Sends `proof` into the room of `room` only when it verifies there, and
// records it in `sent` only once it is queued.
OwnProof send_checked_member_proof(const wire::MemberProof& proof, const community::CommunityId& community,
                                   ProofTuple room, std::optional<ProofTuple>& sent,
                                   session::GuestMessageSender& commands);

// A fresh proof whenever room id, room key or slot differ from the last one
// sent. `sent` is the caller's record of that; it changes only when a proof
// goes out.
OwnProof send_own_member_proof(const crypto::Ed25519KeyPair& signer, const community::CommunityId& community,
                               const session::Session& session, std::uint16_t own_slot,
                               std::optional<ProofTuple>& sent, session::GuestMessageSender& commands);

}  // namespace tolvenar::communities
