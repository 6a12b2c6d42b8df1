// A saved community's effective state: the owner-signed charter with every
// acceptable stored decree applied in the order every member computes
// alike, memoised per thread because screens ask for it every frame.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "community/charter.h"
#include "community/decrees.h"
#include "settings_store/stored.h"
#include "task/clock.h"

namespace tolvenar::communities {

// The decrees that read, in the order of their texts; others are skipped.
std::vector<community::SignedDecree> decode_saved_decrees(const std::vector<std::string>& texts);

// The owner's charter (body and signature as stored) with the effective
// charter inside, or none while no valid charter is stored. The clock
// decides only which decrees lie too far ahead to count.
std::optional<community::SignedCharter> community_state_cached(const settings_store::SavedCommunity& community,
                                                               const task::WallClock& clock);

// The derivation without the memo.
std::optional<community::SignedCharter> derive_community_state(const settings_store::SavedCommunity& community,
                                                               std::uint64_t now_ms);

inline constexpr std::size_t COMMUNITY_MEMO_LIMIT = 64;

}  // namespace tolvenar::communities
