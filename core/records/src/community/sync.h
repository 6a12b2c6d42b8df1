// The payloads members exchange inside a community's channel room (posts,
// deletions, summaries, history, decrees and the charter), their size limit
// and bounded decoding, the splitting of history into payloads, and the
// member proof that shows a room that a member belongs to the community.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "codec/compact.h"
#include "community/decrees.h"
#include "community/keys.h"
#include "community/messages.h"
#include "wire/records.h"

namespace tolvenar::community {

inline constexpr std::size_t CHANNEL_SYNC_LIMIT = 49'152;
inline constexpr std::size_t HISTORY_ITEM_BUDGET = CHANNEL_SYNC_LIMIT - 1024;

namespace payload {
struct Message {
    SignedMessage message;
    bool operator==(const Message&) const = default;
};
struct Deletion {
    SignedDeletion deletion;
    bool operator==(const Deletion&) const = default;
};
struct SummaryEntry {
    std::uint16_t channel = 0;
    std::uint64_t time = 0;  // of the newest message the sender holds there
    bool operator==(const SummaryEntry&) const = default;
};
struct Summary {
    std::vector<SummaryEntry> entries;
    bool operator==(const Summary&) const = default;
};
struct History {
    std::vector<SignedMessage> messages;
    std::vector<SignedDeletion> deletions;
    bool operator==(const History&) const = default;
};
struct Decrees {
    std::vector<SignedDecree> decrees;
    bool operator==(const Decrees&) const = default;
};
// One encoded SignedCharter.
struct Charter {
    std::vector<std::uint8_t> bytes;
    bool operator==(const Charter&) const = default;
};
}  // namespace payload

// The variant index is the tag.
using ChannelSync = std::variant<payload::Message, payload::Deletion, payload::Summary, payload::History,
                                 payload::Decrees, payload::Charter>;

// None when the encoding would pass CHANNEL_SYNC_LIMIT.
std::optional<std::vector<std::uint8_t>> encode_channel_sync(const ChannelSync& payload);
// None for anything too long, of an unknown tag or not decoding; bytes
// after the last field are ignored.
std::optional<ChannelSync> decode_channel_sync(std::span<const std::uint8_t> bytes);

codec::CompactResult<std::vector<SignedMessage>> decode_message_list(codec::CompactReader& reader);
codec::CompactResult<std::vector<SignedDeletion>> decode_deletion_list(codec::CompactReader& reader);

// Deletions first, then messages, each payload's items within
// HISTORY_ITEM_BUDGET; a message too big for any payload is left out.
std::vector<std::vector<std::uint8_t>> history_payloads(std::vector<SignedMessage> messages,
                                                        std::vector<SignedDeletion> deletions);

// The digest a member signs: community id, member key, room id, room key
// and the member's slot (little-endian), 130 bytes.
std::array<std::uint8_t, 32> member_proof_digest(const CommunityId& community, const MemberKey& member,
                                                 std::span<const std::uint8_t, 32> room_id,
                                                 std::span<const std::uint8_t, 32> room_key, std::uint16_t slot);
wire::MemberProof sign_member_proof(const crypto::Ed25519KeyPair& member_key, const CommunityId& community,
                                    std::span<const std::uint8_t, 32> room_id,
                                    std::span<const std::uint8_t, 32> room_key, std::uint16_t slot);

struct ProofCheck {
    enum class Kind : std::uint8_t { Invalid, Member, Founder };
    Kind kind = Kind::Invalid;
    MemberKey key{};  // meaningful unless invalid
    bool valid() const { return kind != Kind::Invalid; }
    bool operator==(const ProofCheck&) const = default;
};
ProofCheck verify_member_proof(const wire::MemberProof& proof, const CommunityId& community,
                               std::span<const std::uint8_t, 32> room_id, std::span<const std::uint8_t, 32> room_key,
                               std::uint16_t slot);

}  // namespace tolvenar::community
