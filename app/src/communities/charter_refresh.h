// Charters that arrive from outside (fetched from the community's record,
// or received in its channel room), the verified and blocked marks of the
// maker's catalogue, and the walk over the communities that name a picture.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "communities/community_events.h"
#include "communities/community_ui_state.h"
#include "community/charter.h"
#include "community/keys.h"
#include "documents/maker_key.h"
#include "settings_store/stored.h"
#include "task/clock.h"

namespace tolvenar::communities {

// A record older than this, or an own publication older than this, is
// published again.
inline constexpr std::chrono::seconds STALE_RECORD_AGE{1800};
// With no record found, an own publication younger than this is left to land.
inline constexpr std::chrono::seconds UNSEEN_PUBLICATION_AGE{600};

// Stores a newer charter (true), or decides whether this device publishes
// its own again. `fetched` none: no record was found. A charter that does
// not open for `id` is never stored.
bool apply_fetched_charter(CommunityUiState& state, std::vector<settings_store::SavedCommunity>& saved,
                           const community::CommunityId& id, std::optional<FetchedCharter> fetched,
                           task::SteadyTime now, const task::WallClock& clock);

inline constexpr std::string_view VERIFIED_PREFIX = "verificada ";
inline constexpr std::string_view BLOCKED_PREFIX = "bloqueada ";

// The verified and blocked sets from the stored catalogue, worked out again
// only when it changed. A catalogue that does not verify leaves the sets as
// they were, as an absent one does.
void apply_verification_marks(CommunityUiState& state, const settings_store::Stored& settings,
                              std::string_view maker_key_text = documents::maker_key_text());

struct CommunityPicture {
    community::CommunityKeys keys;
    std::array<std::uint8_t, 32> picture{};
    std::uint8_t chunks = 0;
};
// Walks the saved communities from `cursor` (advanced past what it looked
// at) to the next one whose charter names a picture.
std::optional<CommunityPicture> next_community_with_picture(const std::vector<settings_store::SavedCommunity>& saved,
                                                            std::size_t& cursor, const task::WallClock& clock);

}  // namespace tolvenar::communities
