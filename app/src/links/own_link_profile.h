// The own-profile fields of the link state as the logic pass keeps them:
// each part is written when its source changed since it was last written,
// and all of them again into the state of a new link handle.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "pairing/link_state.h"
#include "settings_store/stored.h"
#include "wire/link_records.h"
#include "wire/records.h"

namespace tolvenar::links {

// What friends are told about the user, pictures aside.
struct OwnLinkTexts {
    wire::Card card;  // bio and theme; the banner travels as a picture
    std::string handle;
    wire::Decor decor;
    std::optional<wire::Signed> document;
    wire::Availability availability = wire::Availability::Available;
    std::optional<std::string> activity;
    bool operator==(const OwnLinkTexts&) const = default;
};

// The own pictures where the application keeps them; read, not copied,
// unless they changed.
struct OwnLinkPictures {
    const std::optional<wire::Bytes>& avatar;  // 96 x 96 RGBA
    const std::optional<wire::Bytes>& banner;  // JPEG
    const wire::Bytes* animated = nullptr;     // GIF
};

// What was last written, and the state it went to.
struct WrittenLinkProfile {
    const pairing::LinkState* state = nullptr;
    std::optional<OwnLinkTexts> texts;
    bool pictures_written = false;
    std::optional<wire::Bytes> avatar, banner, animated;
    std::optional<std::vector<settings_store::Friend>> friends;
    bool share_room_with_friends = true;
};

// Writes `friend_requests_open` and every part that differs from what
// `written` holds for this state.
void write_own_link_profile(pairing::LinkState& state, bool friend_requests_open, const OwnLinkTexts& texts,
                            const OwnLinkPictures& pictures, WrittenLinkProfile& written);

// Rebuilds the friend table when the stored friends or the sharing flag
// differ from what `written` last passed to this state.
void write_link_friends(pairing::LinkState& state, const std::vector<settings_store::Friend>& friends,
                        bool share_room_with_friends, WrittenLinkProfile& written);

// "Available" reads as away after ten minutes without input while outside
// a room and playing nothing.
inline constexpr std::chrono::minutes IDLE_AFTER{10};
wire::Availability announced_availability(wire::Availability chosen, std::chrono::nanoseconds since_input, bool in_room,
                                          bool playing);

}  // namespace tolvenar::links
