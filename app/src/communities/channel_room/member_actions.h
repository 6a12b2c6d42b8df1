// What the user does in a community: the key they act with there, a
// moderator's changes turned into signed decrees (stored, and sent into
// the community's room when this device is in it), and removing a member
// (the owner by a new charter revision, a moderator by a decree).
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "communities/channel_room/community_rooms.h"
#include "community/decrees.h"
#include "community/keys.h"
#include "identity/user_id.h"
#include "result/result.h"
#include "settings_store/stored.h"
#include "task/clock.h"

namespace tolvenar::communities {

struct CommunitySigner {
    std::shared_ptr<const crypto::Ed25519KeyPair> key;
    community::CommunityKeys keys;
    bool is_owner = false;
};

// The owner key when the saved one belongs to this community, else the
// identity's key for it; none when the keys do not read, or neither exists.
std::optional<CommunitySigner> community_signer(const identity::IdentityKey* identity,
                                                const settings_store::SavedCommunity& community);

using CommunityRoomsMap = std::map<community::CommunityId, CommunityRooms>;

// A saved community keeps the newest this many decree texts.
inline constexpr std::size_t MAX_STORED_DECREES = 64;

// Own decree times: above the last one made in this run while that stays
// within what every verifier accepts, so that decrees made in one
// millisecond apply in the order made.
std::uint64_t next_decree_time(std::uint64_t now_ms);

// Signs, applies, stores and (while in the community's room) sends one
// decree per action that changes something; gives how many, or a
// translated text. Decrees made before a refusal stay.
Result<std::size_t, std::string> run_community_decrees(const identity::IdentityKey* identity,
                                                       std::vector<settings_store::SavedCommunity>& communities,
                                                       CommunityRoomsMap& rooms, const community::CommunityId& id,
                                                       std::vector<community::DecreeAction> actions,
                                                       const task::WallClock& clock);

// The owner reseals the charter with the member's mark (dropping the
// oldest of 16) and queues it in `republish`; anyone else sends a
// RemoveMember decree.
Result<void, std::string> remove_community_member(const identity::IdentityKey* identity,
                                                  std::vector<settings_store::SavedCommunity>& communities,
                                                  CommunityRoomsMap& rooms, const community::CommunityId& id,
                                                  const community::MemberKey& member,
                                                  std::set<community::CommunityId>& republish,
                                                  const task::WallClock& clock);

}  // namespace tolvenar::communities
