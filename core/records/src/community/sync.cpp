/*
 * Turns channel payloads into bytes and back, splits history into payloads, and signs and checks
 * member proofs. A payload starts with its variant index as the tag, which picks the branch that
 * reads it, so writer and reader must keep the same field order. Lists are read through one
 * bounded reader, and a failure anywhere below ends the decoding with an empty result. History
 * batches go out through the same encoder as other payloads. Signing and checking a proof meet in
 * one digest, so a change to its layout invalidates existing proofs.
 */
#include "community/sync.h"

#include <algorithm>

#include "contexts/contexts.h"
#include "crypto/blake3_modes.h"
#include "result/overloaded.h"

namespace tolvenar::community {

namespace {

using codec::CompactReader;
using codec::CompactWriter;

// How many elements a list may reserve before it has read them: about
// 1 MiB of each, and only when the input could hold the count at all.
constexpr std::size_t RESERVE_MESSAGES = 8'192;
constexpr std::size_t RESERVE_DELETIONS = 13'107;
// With 2 bytes of channel, padding and 8 bytes of time, an entry usually takes 16 bytes in memory,
// and 65,536 of them make exactly 1 MiB.
constexpr std::size_t RESERVE_SUMMARY = 65'536;
constexpr std::size_t RESERVE_DECREES = 10'082;

// An element takes at least one byte of input, so a count above the bytes left cannot be true and
// reserves nothing. It is not an error here: the element reads run out of input and report it. The
// minimum is taken before the cast, so a huge count cannot be cut to a wrong size.
template <class T>
void reserve_for(std::vector<T>& list, std::uint64_t count, const CompactReader& r, std::size_t cap) {
    if (count <= r.remaining()) list.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(count, cap)));
}

template <class T, class Read>
codec::CompactResult<std::vector<T>> read_list(CompactReader& r, std::size_t cap, Read read) {
    const std::uint64_t count = TRY(r.read_seq_len());
    std::vector<T> list;
    reserve_for(list, count, r, cap);
    // The first element that fails ends the loop and drops the list built so far, so callers never
    // see a partial list.
    for (std::uint64_t i = 0; i < count; ++i) list.push_back(TRY(read(r)));
    return list;
}

codec::CompactResult<payload::SummaryEntry> read_summary_entry(CompactReader& r) {
    payload::SummaryEntry entry;
    entry.channel = TRY(r.read_u16());
    entry.time = TRY(r.read_u64());
    return entry;
}

codec::CompactResult<ChannelSync> read_payload(CompactReader& r) {
    const std::uint32_t tag = TRY(r.read_u32());
    // The case numbers repeat the order of the alternatives in ChannelSync, while the writer sends
    // index(). Moving an alternative without its case would read one payload as another.
    switch (tag) {
    case 0: return ChannelSync(payload::Message{TRY(decode_signed_message(r))});
    case 1: return ChannelSync(payload::Deletion{TRY(decode_signed_deletion(r))});
    case 2:
        return ChannelSync(
            payload::Summary{TRY(read_list<payload::SummaryEntry>(r, RESERVE_SUMMARY, read_summary_entry))});
    case 3: {
        payload::History history;
        // Messages come before deletions, as in write_payload. Each list has its own count, so an
        // empty history is the bytes 3, 0, 0.
        history.messages = TRY(decode_message_list(r));
        history.deletions = TRY(decode_deletion_list(r));
        return ChannelSync(std::move(history));
    }
    case 4:
        return ChannelSync(payload::Decrees{TRY(read_list<SignedDecree>(
            r, RESERVE_DECREES, [](CompactReader& reader) { return decode_signed_decree(reader); }))});
    // The charter stays as raw bytes, so success here says nothing about whether they decode as a
    // charter.
    case 5: return ChannelSync(payload::Charter{TRY(r.read_byte_vec())});
    default: return fail(codec::CompactError::BadValue);
    }
}

void write_payload(CompactWriter& w, const ChannelSync& sync) {
    w.write_u32(static_cast<std::uint32_t>(sync.index()));
    std::visit(Overloaded{
                   [&](const payload::Message& m) { write_signed_message(w, m.message); },
                   [&](const payload::Deletion& d) { write_signed_deletion(w, d.deletion); },
                   [&](const payload::Summary& s) {
                       w.write_seq_len(s.entries.size());
                       for (const auto& e : s.entries) {
                           w.write_u16(e.channel);
                           w.write_u64(e.time);
                       }
                   },
                   [&](const payload::History& h) {
                       w.write_seq_len(h.messages.size());
                       for (const auto& m : h.messages) write_signed_message(w, m);
                       w.write_seq_len(h.deletions.size());
                       for (const auto& d : h.deletions) write_signed_deletion(w, d);
                   },
                   [&](const payload::Decrees& d) {
                       w.write_seq_len(d.decrees.size());
                       for (const auto& decree : d.decrees) write_signed_decree(w, decree);
                   },
                   [&](const payload::Charter& c) { w.write_bytes(c.bytes); },
               },
               sync);
}

}  // namespace

std::optional<std::vector<std::uint8_t>> encode_channel_sync(const ChannelSync& sync) {
    CompactWriter w;
    write_payload(w, sync);
    // The size is known once everything is written, so an oversized payload is encoded in full and
    // then dropped. Exactly 49,152 bytes still pass.
    if (w.size() > CHANNEL_SYNC_LIMIT) return std::nullopt;
    return w.take();
}

std::optional<ChannelSync> decode_channel_sync(std::span<const std::uint8_t> bytes) {
    if (bytes.size() > CHANNEL_SYNC_LIMIT) return std::nullopt;
    CompactReader r(bytes);
    auto decoded = read_payload(r);
    if (!decoded) return std::nullopt;
    return decoded.release_value();
}

codec::CompactResult<std::vector<SignedMessage>> decode_message_list(CompactReader& reader) {
    return read_list<SignedMessage>(reader, RESERVE_MESSAGES,
                                    [](CompactReader& r) { return decode_signed_message(r); });
}

codec::CompactResult<std::vector<SignedDeletion>> decode_deletion_list(CompactReader& reader) {
    return read_list<SignedDeletion>(reader, RESERVE_DELETIONS,
                                     [](CompactReader& r) { return decode_signed_deletion(r); });
}

std::vector<std::vector<std::uint8_t>> history_payloads(std::vector<SignedMessage> messages,
                                                        std::vector<SignedDeletion> deletions) {
    // Starting with one empty batch keeps back() valid from the first item on.
    std::vector<payload::History> batches(1);
    std::size_t size = 0;
    // Must run before the item is added, as it may open the batch that the item goes into. For
    // 114-byte deletions, 422 make 48,108 bytes; the next would reach 48,222, above the budget of
    // 48,128, and starts a new batch. The batch reference must not be used after emplace_back,
    // which can move the batches. The size covers items alone: the tag and the two counts live in
    // the 1,024 bytes kept back from the limit.
    const auto room_for = [&](std::size_t s) {
        const payload::History& batch = batches.back();
        if ((!batch.messages.empty() || !batch.deletions.empty()) && size + s > HISTORY_ITEM_BUDGET) {
            batches.emplace_back();
            size = 0;
        }
        size += s;
    };
    for (SignedDeletion& deletion : deletions) {
        room_for(signed_deletion_size(deletion));
        batches.back().deletions.push_back(std::move(deletion));
    }
    for (SignedMessage& message : messages) {
        const std::size_t s = signed_message_size(message);
        // Skipped before room_for, so an oversized message neither opens a batch nor counts
        // towards one.
        if (s > HISTORY_ITEM_BUDGET) continue;
        room_for(s);
        batches.back().messages.push_back(std::move(message));
    }
    std::vector<std::vector<std::uint8_t>> payloads;
    for (payload::History& batch : batches) {
        // Just the initial batch can be empty, when there are no deletions and no message that
        // fits; the result is then an empty list.
        if (batch.messages.empty() && batch.deletions.empty()) continue;
        if (auto encoded = encode_channel_sync(std::move(batch))) payloads.push_back(std::move(*encoded));
    }
    return payloads;
}

std::array<std::uint8_t, 32> member_proof_digest(const CommunityId& community, const MemberKey& member,
                                                 std::span<const std::uint8_t, 32> room_id,
                                                 std::span<const std::uint8_t, 32> room_key, std::uint16_t slot) {
    // The room key is a secret: its copy lives in zeroing storage.
    SecretArray<130> input;
    auto bytes = input.mutable_bytes();
    // Four fields of 32 bytes and a 2-byte slot fill the 130 bytes. Fixed lengths keep the fields
    // apart without separators.
    auto out = std::copy(community.begin(), community.end(), bytes.begin());
    out = std::copy(member.begin(), member.end(), out);
    out = std::copy(room_id.begin(), room_id.end(), out);
    out = std::copy(room_key.begin(), room_key.end(), out);
    // The low byte goes first whatever the machine's byte order: slot 0x0102 becomes 02 01.
    out[0] = static_cast<std::uint8_t>(slot & 0xff);
    out[1] = static_cast<std::uint8_t>(slot >> 8);
    auto hasher = crypto::Blake3Hasher::derive_key(contexts::MEMBER_PROOF_CONTEXT);
    hasher.update(input.bytes());
    return hasher.finalize();
}

wire::MemberProof sign_member_proof(const crypto::Ed25519KeyPair& member_key, const CommunityId& community,
                                    std::span<const std::uint8_t, 32> room_id,
                                    std::span<const std::uint8_t, 32> room_key, std::uint16_t slot) {
    wire::MemberProof proof;
    proof.community = community;
    proof.key = member_key.public_key();
    // The digest covers the member key, so the public key is put in the proof first. The room key
    // is signed over but does not travel in the proof.
    const auto signature = member_key.sign(member_proof_digest(community, proof.key, room_id, room_key, slot));
    proof.signature.assign(signature.begin(), signature.end());
    return proof;
}

ProofCheck verify_member_proof(const wire::MemberProof& proof, const CommunityId& community,
                               std::span<const std::uint8_t, 32> room_id, std::span<const std::uint8_t, 32> room_key,
                               std::uint16_t slot) {
    // The length test must come before the fixed-size span below, which would read past the end of
    // a shorter signature.
    if (proof.community != community || proof.signature.size() != crypto::ED25519_SIGNATURE_LEN ||
        !crypto::ed25519_point_decompresses(proof.key))
        return {};
    // Room id, room key and slot are the verifier's own values, so a proof made for another room
    // or slot gives another digest and its signature fails.
    const auto digest = member_proof_digest(proof.community, proof.key, room_id, room_key, slot);
    if (!crypto::ed25519_verify(proof.key, digest,
                                std::span<const std::uint8_t, crypto::ED25519_SIGNATURE_LEN>(
                                    proof.signature.data(), crypto::ED25519_SIGNATURE_LEN)))
        return {};
    // A community's id is its founder's public key, so equality marks the founder. This is decided
    // after the signature holds, because anyone can copy that key into a proof.
    return ProofCheck{proof.key == proof.community ? ProofCheck::Kind::Founder : ProofCheck::Kind::Member, proof.key};
}

}  // namespace tolvenar::community
