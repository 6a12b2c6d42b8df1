/*
 * Decides which community the screen may show by ruling out, cheapest test first, the cases where
 * there is none.
 */
#include "communities/live_community.h"

#include "communities/store/community_state.h"
#include "communities/store/stored_keys.h"

namespace tolvenar::communities {

std::optional<community::CommunityId> open_live_community_id(const CommunityUiState& state,
                                                             const std::vector<settings_store::SavedCommunity>& saved,
                                                             const task::WallClock& clock) {
    if (state.pending_invite || !state.selected) return std::nullopt;
    const settings_store::SavedCommunity* found = find_saved_community(saved, *state.selected);
    if (!found) return std::nullopt;
    // The state is looked up on each call, so a community that turns out dissolved stops counting
    // as open while it is still selected and saved.
    const std::optional<community::SignedCharter> derived = community_state_cached(*found, clock);
    if (!derived || derived->charter.dissolved) return std::nullopt;
    return *state.selected;
}

}  // namespace tolvenar::communities
