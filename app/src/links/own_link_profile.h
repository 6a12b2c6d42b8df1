// The own-profile fields of the link state as the logic pass keeps them:
// each part is written when its source changed since it was last written,
// and all of them again into the state of a new link handle. Pictures are
// written only when marked dirty, never compared byte by byte per frame.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pairing/link_state.h"
#include "settings_store/stored.h"
#include "wire/link_records.h"
#include "wire/records.h"

namespace tolvenar::links {

// What friends are told about the user, pictures aside, as worked out for
// this frame.
struct OwnLinkInputs {
    wire::Card card;  // the saved bio (empty under a restriction) and theme
    std::string handle;
    bool friend_requests_open = true;
    // A restriction in force hides the avatar and both banners.
    bool pictures_off = false;
    wire::Decor decor;
    std::optional<wire::Signed> proof;  // the status document, when the decoration needs it
    wire::Availability availability = wire::Availability::Available;
    std::optional<std::string> activity;
};

// The own pictures where the application keeps them; read only when they
// are written.
struct OwnLinkPictures {
    const std::optional<wire::Bytes>& avatar;  // 96 x 96 RGBA
    const std::optional<wire::Bytes>& banner;  // JPEG
    // A new picture is a new pointer: compared by identity.
    const std::shared_ptr<const wire::Bytes>& animated;  // GIF
};

// What was last written, and the state it went to. None: never written.
struct WrittenLinkProfile {
    std::weak_ptr<const pairing::LinkState> state;
    bool state_known = false;
    std::optional<std::pair<wire::Card, std::string>> card;
    // The avatar and the banner are to be written again: a new state, the
    // user changed them, or a restriction came or went.
    bool pictures_dirty = true;
    bool pictures_off = false;
    std::optional<std::pair<wire::Decor, std::optional<wire::Signed>>> decor;
    std::optional<std::shared_ptr<const wire::Bytes>> animated;
    std::optional<std::pair<wire::Availability, std::optional<std::string>>> activity;
    std::optional<std::vector<settings_store::Friend>> friends;
    bool share_room_with_friends = true;
};

// Writes `friend_requests_open` and every part that differs from what
// `written` holds for this state. A part that changed after it had been
// written clears `profile_timer`, so that friends hear of it at the next
// frame instead of the next minute.
void write_own_link_profile(const std::shared_ptr<pairing::LinkState>& state, const OwnLinkInputs& inputs,
                            const OwnLinkPictures& pictures, WrittenLinkProfile& written,
                            std::optional<std::chrono::steady_clock::time_point>& profile_timer);

// Rebuilds the friend table when the stored friends or the sharing flag
// differ from what `written` last passed to this state.
void write_link_friends(const std::shared_ptr<pairing::LinkState>& state,
                        const std::vector<settings_store::Friend>& friends, bool share_room_with_friends,
                        WrittenLinkProfile& written);

// The status document goes with the decoration only when it proves
// something: a worn reward item the badges grant, or an item that levels
// unlock.
bool decor_needs_proof(const wire::Decor& decor, const std::vector<std::string>& owned_rewards);

// "Available" reads as away after ten minutes without input while outside
// a room and playing nothing.
inline constexpr std::chrono::minutes IDLE_AFTER{10};
wire::Availability announced_availability(wire::Availability chosen, std::chrono::nanoseconds since_input, bool in_room,
                                          bool playing);

}  // namespace tolvenar::links
