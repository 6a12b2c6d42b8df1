/*
 * Turns a community's charter and picture into sealed, signed packets, publishes them through the
 * directory client and reads them back. Both directions derive the same keys from the community's
 * keys, so a reader finds each record by a public key it works out alone. The charter fits one
 * record, while the picture is sealed whole, cut into pieces and put under one signing key per
 * piece. Reading reverses this: look up, join, open, then check against the id in the charter,
 * with an empty result on failure. A last lookup, independent of the rest, tells who is in a
 * channel room.
 */
#include "community/name_records.h"

#include <algorithm>

#include "contexts/contexts.h"
#include "crypto/blake3_modes.h"
#include "records/sealed_record.h"

namespace tolvenar::community {

namespace {

using p2p::records::SignedPacket;

// A stamp later than the clock's type can hold is no real stamp.
constexpr std::uint64_t LARGEST_STAMP_US = static_cast<std::uint64_t>(INT64_MAX / 1000);

}  // namespace

// The hash runs under a context of its own, so the same bytes hashed for another purpose give a
// different value.
std::array<std::uint8_t, 32> community_picture_id(std::span<const std::uint8_t> jpeg) {
    auto hasher = crypto::Blake3Hasher::derive_key(contexts::PICTURE_ID_CONTEXT);
    hasher.update(jpeg);
    return hasher.finalize();
}

std::uint8_t picture_chunk_count(std::size_t bytes) {
    // Rounds the sealed size up to whole pieces: 636 sealed bytes give 1, 637 give 2. The overhead
    // counts because the picture is sealed before it is cut.
    return static_cast<std::uint8_t>((bytes + records::SEALED_OVERHEAD_BYTES + PICTURE_PIECE_BYTES - 1) /
                                     PICTURE_PIECE_BYTES);
}

PictureChunkKeys community_picture_keys(const CommunityKeys& keys, const CharterPicture& picture) {
    PictureChunkKeys out;
    // Laid out as the 32-byte secret, the 32-byte picture id and one byte for the piece's index.
    // With the id inside, a new picture gets new keys and so new records.
    SecretArray<65> material;
    auto bytes = material.mutable_bytes();
    std::copy(keys.secret.bytes().begin(), keys.secret.bytes().end(), bytes.begin());
    std::copy(picture.id.begin(), picture.id.end(), bytes.begin() + 32);
    for (std::uint8_t i = 0; i < picture.chunks; ++i) {
        // Only this byte changes between rounds, which gives each piece its own signing key and so
        // its own place in the directory.
        bytes[64] = i;
        const SecretArray<32> seed = crypto::blake3_derive_key(contexts::PICTURE_CHUNK_KEY_CONTEXT, material.bytes());
        out.chunks.push_back(crypto::Ed25519KeyPair::from_seed(seed.bytes()));
    }
    // Takes the first 64 bytes only, leaving out the index of the last round, so the cipher key
    // belongs to the picture as a whole.
    out.cipher = crypto::blake3_derive_key(contexts::PICTURE_CIPHER_CONTEXT, material.bytes().first(64));
    return out;
}

Result<SignedPacket, CoreError> community_charter_record(const CommunityKeys& keys, const SignedCharter& charter) {
    const BoardKeys board = community_board_keys(keys);
    const auto sealed = records::seal_code_record(board.cipher, encode_signed_charter(charter));
    return records::pack_room_address(board.signing, std::span<const std::uint8_t>(sealed), RECORD_TXT_CHARS);
}

Result<std::vector<SignedPacket>, CoreError> community_picture_records(const CommunityKeys& keys,
                                                                       const CharterPicture& picture,
                                                                       std::span<const std::uint8_t> jpeg) {
    if (jpeg.size() > MAX_COMMUNITY_PICTURE_BYTES) return fail(CoreError::note("the community picture is too big"));
    // Readers refuse a picture whose id differs from the charter's, so one that does not match is
    // stopped before anything is sealed.
    if (community_picture_id(jpeg) != picture.id) return fail(CoreError::note(PICTURE_DOES_NOT_MATCH));
    const PictureChunkKeys chunk_keys = community_picture_keys(keys, picture);
    const auto sealed = records::seal_code_record(chunk_keys.cipher, jpeg);
    std::vector<std::span<const std::uint8_t>> pieces;
    for (std::size_t at = 0; at < sealed.size(); at += PICTURE_PIECE_BYTES)
        pieces.push_back(std::span<const std::uint8_t>(sealed).subspan(at, std::min(PICTURE_PIECE_BYTES, sealed.size() - at)));
    // Must come before the loop below, which picks a key for each piece by index: there are
    // exactly `picture.chunks` keys, and a reader looks up that many records.
    if (pieces.size() != picture.chunks) return fail(CoreError::note(PICTURE_DOES_NOT_MATCH));
    std::vector<SignedPacket> packets;
    // A piece that cannot be packed ends the function with its error, so no partial set is
    // returned.
    for (std::size_t i = 0; i < pieces.size(); ++i)
        packets.push_back(TRY(records::pack_room_address(chunk_keys.chunks[i], pieces[i], RECORD_TXT_CHARS)));
    return packets;
}

PublishOutcome publish_community_records(const records::DirectoryClient& client, const CommunityKeys& keys,
                                         const SignedCharter& charter,
                                         std::optional<std::span<const std::uint8_t>> jpeg) {
    PublishOutcome outcome;
    auto record = community_charter_record(keys, charter);
    // A failure to build the record and a failure to publish it both land here. Neither stops the
    // picture from being tried below.
    outcome.charter = record ? records::put_code_record(client, *record) : Result<void, CoreError>(fail(record.error()));
    if (!jpeg || !charter.charter.picture) return outcome;
    auto pictures = community_picture_records(keys, *charter.charter.picture, *jpeg);
    if (!pictures) {
        outcome.picture = fail(pictures.release_error());
        return outcome;
    }
    // Success is set first and replaced by the first failed put. Pieces already published by then
    // stay published.
    outcome.picture = Result<void, CoreError>();
    for (const SignedPacket& packet : *pictures) {
        auto put = records::put_code_record(client, packet);
        if (!put) {
            outcome.picture = fail(put.release_error());
            break;
        }
    }
    return outcome;
}

std::optional<FetchedCharter> fetch_community_charter(const records::DirectoryClient& client,
                                                      const CommunityKeys& keys, task::WallTime now) {
    const BoardKeys board = community_board_keys(keys);
    auto packet = records::lookup_code_record(client, board.signing.public_key());
    // The bound is checked before the conversions below: the largest accepted stamp, times 1000,
    // still fits a signed 64-bit count of nanoseconds.
    if (!packet || packet->timestamp_us() > LARGEST_STAMP_US) return std::nullopt;
    const auto stamp = task::WallTime(std::chrono::duration_cast<task::WallTime::duration>(
        std::chrono::microseconds(static_cast<std::int64_t>(packet->timestamp_us()))));
    // A publisher's clock may run ahead of this one, and the age is then zero instead of negative.
    const auto age = stamp >= now ? std::chrono::microseconds(0)
                                  : std::chrono::duration_cast<std::chrono::microseconds>(now - stamp);
    const auto sealed = records::read_code_txt_records(*packet);
    if (!sealed) return std::nullopt;
    // The plaintext's buffer zeroes itself, spare capacity included.
    const auto plaintext = records::open_code_record(board.cipher, *sealed);
    if (!plaintext) return std::nullopt;
    auto opened = open_signed_charter(keys.id, plaintext->bytes());
    if (!opened) return std::nullopt;
    return FetchedCharter{opened.release_value(), age};
}

std::optional<std::vector<std::uint8_t>> fetch_community_picture(const records::DirectoryClient& client,
                                                                 const CommunityKeys& keys,
                                                                 const CharterPicture& picture) {
    // Checked before any key is derived, so the charter's count cannot ask for more lookups than
    // the limit.
    if (picture.chunks > MAX_PICTURE_CHUNKS) return std::nullopt;
    const PictureChunkKeys chunk_keys = community_picture_keys(keys, picture);
    std::vector<SignedPacket> packets;
    for (const auto& key : chunk_keys.chunks) {
        auto packet = records::lookup_code_record(client, key.public_key());
        if (!packet) return std::nullopt;
        packets.push_back(packet.release_value());
    }
    SecureBytes joined = SecureBytes::with_capacity(picture.chunks * PICTURE_PIECE_BYTES);
    for (std::size_t i = 0; i < packets.size(); ++i) {
        // The packet must carry the key of the piece expected at this index, since the pieces are
        // joined in this order and open only as a whole.
        if (!constant_time_equal(packets[i].public_key(), chunk_keys.chunks[i].public_key())) return std::nullopt;
        const auto piece = records::read_code_txt_records(packets[i]);
        if (!piece || !joined.append(*piece)) return std::nullopt;
    }
    const auto opened = records::open_code_record(chunk_keys.cipher, joined.bytes());
    // The order matters: `opened` is tested before it is read, and the id is computed last, over
    // the size-checked bytes.
    if (!opened || opened->size() > MAX_COMMUNITY_PICTURE_BYTES || community_picture_id(opened->bytes()) != picture.id)
        return std::nullopt;
    return std::vector<std::uint8_t>(opened->bytes().begin(), opened->bytes().end());
}

ChannelRoomLookup resolve_channel_room(const records::DirectoryClient& client, std::string_view code_text,
                                       const codes::CodeKey& code_key, task::WallTime now) {
    auto packet = records::lookup_code_record(client, code_key.public_key());
    // No record and a record that does not open give the same answer, so a caller cannot tell them
    // apart.
    if (!packet) return std::monostate{};
    auto found = records::fetch_code_record(code_text, codes::CodeMode::Room, code_key, *packet, now);
    if (!found) return std::monostate{};
    // Only who is there matters here; the room key goes at once.
    records::FoundRecord record = found.release_value();
    // A record without a preview still proves the room was found, which is why that case has its
    // own result and is not a failure.
    if (record.preview) return std::move(*record.preview);
    return RoomFound{};
}

}  // namespace tolvenar::community
