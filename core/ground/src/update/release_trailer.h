// The 132 bytes at the end of every release executable: its version, the
// length and BLAKE3 digest of what precedes them, and the publisher's
// signature over those fields; and the check of a release file on disk.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <system_error>
#include <variant>

#include "update/release_slot.h"

namespace tolvenar::update {

// The peer update protocol's identifier and the client's greeting.
inline constexpr std::string_view UPDATE_ALPN = "tolvenar/update/1";
inline constexpr std::array<std::uint8_t, 4> UPDATE_GREETING{'T', 'R', 'U', '1'};

inline constexpr std::size_t RELEASE_TRAILER_BYTES = 132;
// The signed part of a trailer: version, length and digest.
inline constexpr std::size_t RELEASE_SIGNED_BYTES = 52;
inline constexpr std::uint64_t RELEASE_MAX_CONTENT = 100'663'296;
// "TOLVENAR-REL-V1" and a zero byte.
inline constexpr std::array<std::uint8_t, 16> RELEASE_MAGIC{'T', 'O', 'L', 'V', 'E', 'N', 'A', 'R',
                                                            '-', 'R', 'E', 'L', '-', 'V', '1', 0};
// Prefixes the signed bytes so that a release signature cannot be taken for
// a signature over any other document of the same key.
inline constexpr std::string_view release_context_label = "tolvenar-release-v1";
static_assert(release_context_label.size() == 19);
inline constexpr std::size_t RELEASE_MESSAGE_BYTES = release_context_label.size() + RELEASE_SIGNED_BYTES;
// Blocks in which a release's content is read and hashed: large enough for
// the hasher's widest SIMD pass and few reads, small enough to stay off the
// whole file.
inline constexpr std::size_t RELEASE_HASH_BLOCK = 65'536;

using TrailerBytes = std::array<std::uint8_t, RELEASE_TRAILER_BYTES>;
using ReleaseKey = std::array<std::uint8_t, 32>;

// The 132 bytes of a trailer, magic included.
TrailerBytes encode_release_trailer(const ReleaseTrailer& trailer);
// The fields at their offsets; checks nothing, the magic included.
ReleaseTrailer decode_release_trailer(std::span<const std::uint8_t, RELEASE_TRAILER_BYTES> bytes);
bool has_release_magic(std::span<const std::uint8_t, RELEASE_TRAILER_BYTES> bytes);
// The label followed by the trailer's first 52 bytes.
std::array<std::uint8_t, RELEASE_MESSAGE_BYTES> release_message(const ReleaseTrailer& trailer);
bool verify_release_signature(const ReleaseTrailer& trailer, std::span<const std::uint8_t, 32> release_key);

// The outcome of checking a release file.
struct ReleaseInvalid {};
struct ReleaseValid {
    ReleaseTrailer trailer;
};
struct ReleaseIoError {
    std::error_code error;
};
using ReleaseCheck = std::variant<ReleaseInvalid, ReleaseValid, ReleaseIoError>;

// Reads the file, never changes it. The cheap checks (size, magic, length,
// bound, signature) come first: a bad trailer costs one 132-byte read.
ReleaseCheck verify_release_file(const std::filesystem::path& path, std::span<const std::uint8_t, 32> release_key);

// Into the process-wide slot: kept only when strictly newer than what it
// holds; of two equal versions the first offered stays.
void offer_release(std::filesystem::path path, const ReleaseTrailer& trailer);

}  // namespace tolvenar::update
