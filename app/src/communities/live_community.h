// Which community is open on the Communities screen and still there to be
// shown: the right panel, the wide view and the channel page ask the same.
#pragma once

#include <optional>
#include <vector>

#include "communities/community_ui_state.h"
#include "settings_store/stored.h"
#include "task/clock.h"

namespace tolvenar::communities {

// The selected community while no invite waits, while it is saved (the
// first saved one with its id), its state derives and it is not dissolved.
std::optional<community::CommunityId> open_live_community_id(const CommunityUiState& state,
                                                             const std::vector<settings_store::SavedCommunity>& saved,
                                                             const task::WallClock& clock);

}  // namespace tolvenar::communities
