// The own card and talking picture in a room: applied to the own member
// entry and sent to the host only when they changed and only to hosts that
// understand them; and the cards and talking pictures received from others
// applied to their entries. The frame driver calls the two senders every
// frame; they send nothing while nothing changed.
#pragma once

#include "room_screen/screen_records.h"

#include <chrono>
#include <optional>

namespace tolvenar::room_screen {

// What was last applied and sent. A last-sent value is one of three
// states: never sent (none), sent as none, or sent with bytes.
struct OwnPictureCaches {
    wire::Card own_card;
    std::optional<wire::Card> last_card_sent;
    std::optional<Bytes> own_talking_pixels;
    std::optional<Bytes> own_talking_gif;
    std::optional<std::optional<Bytes>> last_talking_pixels_sent;
    std::optional<std::optional<Bytes>> last_talking_gif_sent;
    std::optional<Bytes> own_background_bytes;
    std::optional<std::optional<Bytes>> backdrop_announced;
    std::optional<std::chrono::steady_clock::time_point> backdrop_announced_at;
};

// Whether the host takes the message kinds of these Parts: always while
// hosting, else from the host's protocol minor version.
bool host_takes_card(const std::optional<CallLink>& call);           // minor 5
bool host_takes_talking_avatar(const std::optional<CallLink>& call);  // minor 6
bool host_takes_talking_gif(const std::optional<CallLink>& call);     // minor 8

void set_own_card(std::optional<CallLink>& call, MemberMap& members, OwnPictureCaches& caches, wire::Card card);
void send_own_card(std::optional<CallLink>& call, OwnPictureCaches& caches);

void sync_own_talking_avatar(std::optional<CallLink>& call, MemberMap& members, OwnPictureCaches& caches,
                             std::optional<Bytes> pixels, std::optional<Bytes> gif);
void send_own_talking_avatar(std::optional<CallLink>& call, OwnPictureCaches& caches);

// The own background to the host when it differs from what was last
// announced, at most once every ANNOUNCE_SPACING; inside it, the time left,
// after which a frame sends it.
inline constexpr std::chrono::seconds ANNOUNCE_SPACING{5};
std::optional<std::chrono::nanoseconds> sync_own_room_avatar(std::optional<CallLink>& call, OwnPictureCaches& caches,
                                                             std::chrono::steady_clock::time_point now);

// A received card: cleaned, its banner decoded ("banner-<slot>"), the card
// colours recomputed. A bad banner is dropped without a word.
void apply_member_card(RoomMemberView& member, wire::Card card);
// "hablando-<slot>" from 96 × 96 pixels, else none.
void talking_avatar_texture(RoomMemberView& member, const std::optional<Bytes>& pixels);
// "hablando-gif-<slot>-<i>" from a usable talking GIF, else none.
void talking_gif_textures(RoomMemberView& member, const std::optional<Bytes>& gif);

// The own member entry: the own slot's (slot 0 without the channel).
RoomMemberView* own_member(const std::optional<CallLink>& call, MemberMap& members);

}  // namespace tolvenar::room_screen
