// Code records: what a device publishes under a short code, sealed with the
// code's sealing key and carried as TXT chunks of a signed DNS packet, and
// the checks a reader applies before trusting what it found.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "codes/code_key.h"
#include "errors/core_error.h"
#include "invite/room_invite.h"
#include "records/member_preview.h"
#include "records/signed_packet.h"
#include "result/result.h"

namespace tolvenar::records {

inline constexpr std::string_view RECORD_LABEL = "_tolvenar";
inline constexpr std::size_t MAX_RECORD_CHUNKS = 4;
// Room and phone-linking records: 4 × 200 characters, 600 sealed bytes.
inline constexpr std::size_t ROOM_CHUNK_CHARS = 200;
// The communities engine's records: 4 × 212 characters, 636 sealed bytes.
inline constexpr std::size_t COMMUNITY_CHUNK_CHARS = 212;
inline constexpr std::uint32_t RECORD_TTL_SECONDS = 60;

inline constexpr std::chrono::seconds RECORD_MAX_AGE{900};
inline constexpr std::chrono::seconds PREVIEW_MAX_AGE{330};
// A record stamped further ahead of our clock counts as absent: the
// directory refuses such stamps, so one could only pin the code.
inline constexpr std::chrono::seconds RECORD_MAX_AHEAD{300};

inline constexpr const char* RECORD_DOES_NOT_FIT = "the room address does not fit in the code";

struct FoundRecord {
    invite::RoomInvite invite;
    std::optional<MemberPreview> preview;
};

// "_tolvenar." and the z-base-32 text of the key.
std::string record_owner_name(const crypto::Ed25519PublicKey& key);

// Pieces of exactly `size` characters, the last one holding the rest; none
// for an empty text. A size of 0 keeps the text whole.
std::vector<std::string_view> split_into_chunks(std::string_view text, std::size_t size);

// The signed packet carrying `sealed` in at most four chunks of `chunk_size`
// characters, or the empty record (no TXT record) without sealed bytes.
// Fails with Protocol: "the room address does not fit in the code", or the
// packet builder's own text.
Result<p2p::records::SignedPacket, CoreError> pack_room_address(const crypto::Ed25519KeyPair& key_pair,
                                                                std::optional<std::span<const std::uint8_t>> sealed,
                                                                std::size_t chunk_size);

// A room's record: the invite payload and the preview bytes, sealed. Without
// an invite it is the empty record that withdraws the code.
Result<p2p::records::SignedPacket, CoreError> publish_room_code(const codes::CodeKey& code_key,
                                                                const invite::RoomInvite* invite,
                                                                std::span<const std::uint8_t> preview);

// The sealed bytes the chunks under the packet's key put together, or nothing.
std::optional<std::vector<std::uint8_t>> read_code_txt_records(const p2p::records::SignedPacket& packet);

// Checks a fetched packet: age (900 s; 330 s when it carries a preview), the
// tag, the invite, and that the invite's room key gives `code_text`.
Result<FoundRecord, CoreError> fetch_code_record(std::string_view code_text, codes::CodeMode mode,
                                                 const codes::CodeKey& code_key,
                                                 const p2p::records::SignedPacket& packet,
                                                 std::chrono::system_clock::time_point now);

}  // namespace tolvenar::records
