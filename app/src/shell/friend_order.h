// The order in which friends are listed by the quick switcher and the
// home sidebar: those one click away first.
#pragma once

#include "settings_store/stored.h"
#include "social/friend_rows.h"
#include "social/social_state.h"

#include <vector>

namespace tolvenar::shell {

using social::FriendRow;

// The mutual friends with a received profile, in their stored order, sorted
// stably by the row order; each name is lower-cased once per call.
std::vector<FriendRow> sorted_friend_entries(const social::SocialState& social,
                                             const std::vector<settings_store::Friend>& friends);

}  // namespace tolvenar::shell
