// The host's clean-up of what guests send: chat texts, pictures and the
// shapes of proofs. What fails a test counts as absent.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "wire/records.h"

namespace tolvenar::room {

inline constexpr std::size_t CHAT_TEXT_CHARS = 2000;
inline constexpr std::size_t CHAT_IMAGE_BYTES = 327'680;
inline constexpr std::size_t TALKING_AVATAR_BYTES = 36'864;
inline constexpr std::size_t TALKING_GIF_BYTES = 262'144;
inline constexpr std::size_t BANNER_GIF_BYTES = 524'288;
inline constexpr std::size_t BACKDROP_BYTES = 131'072;
inline constexpr std::size_t SIGNATURE_BYTES = 64;
inline constexpr std::size_t COMMUNITY_DATA_BYTES = 49'152;
inline constexpr std::size_t JUNTOS_DATA_BYTES = 16'384;
inline constexpr std::size_t MAX_ADDR_TRANSPORTS = 16;
inline constexpr std::uint64_t MAX_FILE_OFFER_BYTES = 104'857'600;

// Cleaned keeping line breaks, trimmed, at most 2000 characters; empty
// means the command is ignored.
std::string clean_chat_text(std::string_view text);
// "> quote", a line break and the text, for members that know no replies.
std::string reply_fallback_text(std::string_view text, std::string_view quote);
// A title of at most 48 characters on one line; none when blank.
std::optional<std::string> normalize_music_title(std::string text);
// The bytes when they are a GIF of 4 to `limit` bytes.
std::optional<wire::Bytes> accept_gif_bytes(std::optional<wire::Bytes> bytes, std::size_t limit = BANNER_GIF_BYTES);
// The bytes when they are a JPEG of 3 to `limit` bytes.
bool is_jpeg(const wire::Bytes& bytes, std::size_t limit);
// The shape a worn badge must have (its signature is not checked here).
bool badge_shape_ok(const wire::BadgeProof& badge);

}  // namespace tolvenar::room
