// A community's records on the name system: its charter and its picture,
// published sealed under keys every member derives from the secret, and
// the member preview of a channel room's code record. The directory calls
// block (HTTP); run them on the blocking pool.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "codes/code_key.h"
#include "community/charter.h"
#include "community/keys.h"
#include "errors/core_error.h"
#include "records/code_record.h"
#include "records/directory_client.h"
#include "records/member_preview.h"
#include "records/sealed_record.h"
#include "records/signed_packet.h"
#include "result/result.h"

namespace tolvenar::community {

inline constexpr std::size_t RECORD_TXT_CHARS = records::COMMUNITY_CHUNK_CHARS;
// One record's sealed payload: 4 pieces of 212 base64url characters.
inline constexpr std::size_t PICTURE_PIECE_BYTES = 636;
inline constexpr std::size_t MAX_COMMUNITY_PICTURE_BYTES =
    MAX_PICTURE_CHUNKS * PICTURE_PIECE_BYTES - records::SEALED_OVERHEAD_BYTES;

inline constexpr const char* PICTURE_DOES_NOT_MATCH = "the community picture does not match its charter";

// The id every member checks a picture's bytes against.
std::array<std::uint8_t, 32> community_picture_id(std::span<const std::uint8_t> jpeg);
// The records a picture of `bytes` takes: 1 to 6 for 1 to 3768 bytes.
std::uint8_t picture_chunk_count(std::size_t bytes);

struct PictureChunkKeys {
    std::vector<crypto::Ed25519KeyPair> chunks;  // in index order
    SecretArray<32> cipher;
};
PictureChunkKeys community_picture_keys(const CommunityKeys& keys, const CharterPicture& picture);

// The charter's record: the signed charter sealed under the board keys.
Result<p2p::records::SignedPacket, CoreError> community_charter_record(const CommunityKeys& keys,
                                                                       const SignedCharter& charter);
// One record per piece of the sealed picture, all or none.
Result<std::vector<p2p::records::SignedPacket>, CoreError> community_picture_records(
    const CommunityKeys& keys, const CharterPicture& picture, std::span<const std::uint8_t> jpeg);

// Publishes the charter record, then the picture's when it is given and
// the charter names one; the first failure is the outcome.
struct PublishOutcome {
    Result<void, CoreError> charter;
    std::optional<Result<void, CoreError>> picture;  // none: nothing to publish
};
PublishOutcome publish_community_records(const records::DirectoryClient& client, const CommunityKeys& keys,
                                         const SignedCharter& charter,
                                         std::optional<std::span<const std::uint8_t>> jpeg);

struct FetchedCharter {
    SignedCharter charter;
    std::chrono::microseconds age{0};  // zero for a stamp in the future
};
std::optional<FetchedCharter> fetch_community_charter(const records::DirectoryClient& client,
                                                      const CommunityKeys& keys, task::WallTime now);
// The picture's bytes, checked against the charter's id; none on any failure.
std::optional<std::vector<std::uint8_t>> fetch_community_picture(const records::DirectoryClient& client,
                                                                 const CommunityKeys& keys,
                                                                 const CharterPicture& picture);

// What a channel room's code record says about who is in it.
struct RoomFound {};
using ChannelRoomLookup = std::variant<std::monostate, RoomFound, records::MemberPreview>;  // monostate: failure
ChannelRoomLookup resolve_channel_room(const records::DirectoryClient& client, std::string_view code_text,
                                       const codes::CodeKey& code_key, task::WallTime now);

}  // namespace tolvenar::community
