// The community open on the Communities screen, while it is still saved,
// readable and not dissolved.
#pragma once

#include <optional>
#include <vector>

#include "communities/community_ui_state.h"
#include "settings_store/stored.h"
#include "task/clock.h"

namespace tolvenar::communities {

// None while a community invite waits on the screen, nothing is selected,
// or the selected community is gone, unreadable or dissolved.
std::optional<community::CommunityId> open_live_community_id(const CommunityUiState& state,
                                                             const std::vector<settings_store::SavedCommunity>& saved,
                                                             const task::WallClock& clock);

}  // namespace tolvenar::communities
