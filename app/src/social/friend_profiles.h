// A friend's announced profile taken into the application: the stored
// friend's name kept in step, and the profile stored in the social state
// with what follows from it (pictures to fetch again, the card, the look
// the friend may show, the handle to look up, the activity's start).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "pairing/link_event.h"
#include "settings_store/stored.h"
#include "social/social_state.h"

namespace tolvenar::social {

// The first 32 characters of the name become the stored friend's name;
// true when the list changed.
bool update_friend_name(std::vector<settings_store::Friend>& friends, const settings_store::UserId& id,
                        std::string_view name);

// Taken at the moment the profile arrives.
struct ProfileTimes {
    social::Instant now;
    std::uint64_t unix_seconds = 0;
};

// Stores the profile. `status_key` is the ID text of the key that signs
// status documents; the look is checked against it only when the announced
// look or document changed.
void apply_friend_profile(social::SocialState& social, const settings_store::UserId& id, pairing::FriendProfile profile,
                          ProfileTimes times, std::string_view status_key);

}  // namespace tolvenar::social
