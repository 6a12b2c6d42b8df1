// A saved community's effective state: the owner-signed charter with every
// acceptable stored decree applied in the order every member computes
// alike, memoised because screens ask for it every frame. The memo is one
// per process: a derivation costs a signature check per decree, so the
// program derives the saved states once at its start, off the frame thread,
// and the frames find them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "community/charter.h"
#include "community/siphash.h"
#include "community/decrees.h"
#include "settings_store/stored.h"
#include "task/clock.h"

namespace tolvenar::communities {

// A keyed digest of the keys, charter and decrees, each text told apart
// from the next; the buffer that held the secret is cleared.
std::uint64_t saved_texts_digest(const community::SipKey& key, const settings_store::SavedCommunity& community);

// The decrees that read, in the order of their texts; others are skipped.
std::vector<community::SignedDecree> decode_saved_decrees(const std::vector<std::string>& texts);

// The owner's charter (body and signature as stored) with the effective
// charter inside, or none while no valid charter is stored. The clock
// decides only which decrees lie too far ahead to count.
std::optional<community::SignedCharter> community_state_cached(const settings_store::SavedCommunity& community,
                                                               const task::WallClock& clock);

// Whether the memo holds the state of these stored texts.
bool community_state_held(const settings_store::SavedCommunity& community);
// Derives into the memo every state it does not hold yet, for the calls
// to come; made to run on a worker.
void derive_community_states_ahead(const std::vector<settings_store::SavedCommunity>& communities,
                                   const task::WallClock& clock);

// The derivation without the memo.
std::optional<community::SignedCharter> derive_community_state(const settings_store::SavedCommunity& community,
                                                               std::uint64_t now_ms);

// The memo holds the states of this many saved sets, and never fewer than
// the floor: the texts of a community change while its old state is still
// held, and a frame may ask for the old and the new set in turn.
inline constexpr std::size_t COMMUNITY_MEMO_FLOOR = 64;
inline constexpr std::size_t COMMUNITY_MEMO_PER_SAVED = 2;
// Sizes the memo to the saved set; the pump tells it every pass.
void size_community_memo(std::size_t saved);

}  // namespace tolvenar::communities
