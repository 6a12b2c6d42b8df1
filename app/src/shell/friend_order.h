// The order in which friends are listed by the quick switcher and the
// home sidebar: those one click away first.
#pragma once

#include "pairing/link_event.h"
#include "settings_store/stored.h"
#include "social/social_state.h"

#include <optional>
#include <string>
#include <vector>

namespace tolvenar::shell {

struct FriendRow {
    std::string name;
    settings_store::UserId id{};
    pairing::FriendProfile profile;
};

// 0 in a room with an invite, 1 in a private room, 2 in a room without an
// invite, 3 in no room.
int friend_order_class(const std::optional<wire::FriendRoom>& room);

// The mutual friends with a received profile, in their stored order, sorted
// stably by class, then availability, then the lower-cased name.
std::vector<FriendRow> sorted_friend_entries(const social::SocialState& social,
                                             const std::vector<settings_store::Friend>& friends);

}  // namespace tolvenar::shell
