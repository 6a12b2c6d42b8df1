// The record sanitisers: every record that arrives from or leaves for
// another device passes one of these, field by field, before it is stored,
// shown or relayed.
#pragma once

#include <optional>
#include <string_view>

#include "wire/link_records.h"
#include "wire/records.h"

namespace tolvenar::wire {

// Name cleaned, trimmed, cut to 32 characters, "Anónimo" when empty; the
// picture kept only when exactly 96 x 96 RGBA.
wire::Profile sanitize_room_profile(wire::Profile profile);
wire::Profile profile_from_name(std::string_view name);
// Bio at most 4 lines and 190 characters; theme 9 and above becomes 0; the
// banner kept only as a JPEG of 3 to 98,304 bytes.
wire::Card sanitize_card(wire::Card card);
// As a card, but the banner always goes (it has its own request), and the
// "@" name survives only in its valid stored form.
wire::FriendCard sanitize_friend_card(wire::FriendCard card);
wire::Decor sanitize_decor(wire::Decor decor);
// The status document kept only when its text is at most 32,768 bytes and
// its signature 64 bytes.
wire::FriendLook sanitize_decor_announcement(wire::FriendLook look);
// A Text input keeps at most 64 printable characters; none left drops it.
std::optional<wire::RemoteInput> sanitize_remote_input(wire::RemoteInput input);
// A friend's presence: the activity as an optional line of at most 48
// characters, the availability copied unchanged.
wire::Presence normalize_optional_line_text(wire::Presence presence);
bool decor_is_empty(const wire::Decor& decor);

inline constexpr std::size_t AVATAR_BYTES = 96 * 96 * 4;
inline constexpr std::size_t MAX_BANNER_BYTES = 98'304;
inline constexpr std::size_t MAX_ANIMATED_PICTURE_BYTES = 524'288;

// A banner picture: a JPEG (FF D8 FF) of 3 to 98,304 bytes.
bool is_banner_jpeg(const wire::Bytes& bytes);
// An animated picture: a GIF ("GIF8") of 4 to 524,288 bytes.
bool is_animated_gif(const wire::Bytes& bytes);
// A device's pictures as they may be kept: the avatar only when exactly
// 96 x 96 RGBA, the banner only as a banner JPEG, the GIF only as an
// animated picture; a part that breaks its rule becomes absent.
struct DevicePictures {
    std::optional<wire::Bytes> avatar;
    std::optional<wire::Bytes> banner;
};
DevicePictures sanitize_device_pictures(DevicePictures pictures);
std::optional<wire::Bytes> sanitize_animated_picture(std::optional<wire::Bytes> gif);
inline constexpr std::size_t MAX_SIGNED_TEXT_BYTES = 32'768;

}  // namespace tolvenar::wire
