// The small pieces several screens show about a friend or a community: a
// friend's one-line presence label, the picture and colours a friend is
// drawn with, the Call and Join / Ask to join buttons, the summary of who is
// in a call, and a community's unread messages and people around.
#pragma once

#include "communities/community_ui_state.h"
#include "gui/texture.h"
#include "pairing/link_event.h"
#include "social/saved_rooms.h"
#include "social/social_state.h"
#include "theme/theme_colors.h"
#include "wire/link_records.h"
#include "wire/records.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>

namespace tolvenar::social {

// "In a room  ·  Away  ·  Playing {game}" and the colour of the status.
struct PresenceLabel {
    std::string text;
    theme::Slot colour = theme::Online;
};
PresenceLabel presence_label(const pairing::FriendProfile& profile);

// Everything a friend is drawn with, built fresh each frame.
struct FriendLook {
    const gui::Texture* avatar = nullptr;
    wire::Decor decor;
    std::pair<theme::Rgba, theme::Rgba> colours;  // opaque
};
// The texture of the friend's avatar among the fetched pictures; none
// without an entry or without an avatar in it.
const gui::Texture* peer_avatar_texture(const SocialState& social, const UserId& id);

// The avatar is the App's texture of the friend's pictures, none without
// one. The colours: the decoration's own, else the preset of the friend's
// card theme (above 8 the eighth), else those of the friend's pictures,
// else the default pair.
FriendLook friend_look(const SocialState& social, const UserId& id, const gui::Texture* avatar);

// The person buttons yield what the screen's host hands to the call start
// once the screen has drawn.

// A 30 px ghost phone button, drawn only when offered and the friend is
// online (a profile is at hand); inert while `enabled` is false.
std::optional<RoomRequest> call_friend_button(const SocialState& social, const UserId& id, bool offered,
                                              bool enabled);

// "Join" for a room with an invitation, "Ask to join" for a private room,
// "Asking…" (always disabled) once asked; nothing for no room or a room
// without an invitation. `height` high, at least `width` wide when
// `full_width`.
std::optional<RoomRequest> join_or_ask_button(const SocialState& social, const UserId& id,
                                              const std::optional<wire::FriendRoom>& room, bool enabled,
                                              float height, bool full_width, float width);
// The width that button takes beside others, none when it draws nothing.
std::optional<float> join_or_ask_width(const SocialState& social, const UserId& id,
                                       const std::optional<wire::FriendRoom>& room, float height);

// Who is in a call, from the names known and their number: "{count}
// people", a name alone, "{a} and {more} more", "{a} and {b}", "{a}, {b}
// and {more} more". Only the first two names are ever shown.
std::string people_summary_text(std::span<const std::string> names, std::uint8_t count);

// The unread messages of all the community's channels; 0 without a live record.
std::uint64_t community_unread_count(const communities::CommunityUiState& state,
                                     const communities::CommunityId& id);
// The people connected in the community's room now, else what its own
// channel room was last found with; none when nothing is known.
std::optional<std::uint64_t> community_people_around(const communities::CommunityUiState& state,
                                                     const communities::CommunityId& id);

}  // namespace tolvenar::social
