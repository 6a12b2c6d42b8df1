// The cards that ask the user to join a community: the invite waiting on
// the screen, and the official community. Each answers whether it drew its
// buttons under its texts (a narrow card).
#pragma once

#include "communities/community_ui_state.h"
#include "communities/official_community.h"
#include "community_screen/communities_screen.h"
#include "settings_store/stored.h"

namespace tolvenar::community_screen {

// Join adds the community, selects it and asks for a save; both buttons end the invite.
bool invite_card_ui(communities::CommunityUiState& state, settings_store::Stored& settings, float width, bool& save,
                    DrawnCommunityScreen& drawn);
bool official_card_ui(communities::CommunityUiState& state, settings_store::Stored& settings,
                      const communities::OfficialCommunity& official, float width, bool& save,
                      DrawnCommunityScreen& drawn);

// The settings' entry for a community joined by a card.
settings_store::SavedCommunity joined_community(const community::CommunityKeys& keys,
                                                const std::optional<community::SignedCharter>& charter);

}  // namespace tolvenar::community_screen
