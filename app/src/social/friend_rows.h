// The two orders friends are shown in: the rows of online friends (those
// one click away first, then by availability, then by name) and the whole
// friend list of the friends screen (by relationship). The ID is never a
// key, so equal friends keep their stored order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "pairing/link_event.h"
#include "settings_store/stored.h"
#include "social/social_state.h"

namespace tolvenar::social {

// One row of a list of online friends; every field is a copy.
struct FriendRow {
    std::string name;  // as stored for the friend, not as announced
    UserId id{};
    pairing::FriendProfile profile;
};

// 0 in a room with an invite, 1 in a private room, 2 in a room without an
// invite (an empty invite counts as none), 3 in no room.
int presence_class(const std::optional<wire::FriendRoom>& room);

// Walks the stored friend list; rows come only for Mutual friends with a
// received profile.
struct FriendRowCursor {
    std::span<const settings_store::Friend> friends;
    std::size_t next = 0;
};
std::optional<FriendRow> next_friend_row(FriendRowCursor& cursor,
                                         const std::map<UserId, ReceivedProfile>& friend_profiles);

// What the row order compares, worked out once per row and sort: the
// lower-casing is the costly part.
struct FriendRowKey {
    int presence = 3;
    std::uint8_t status = 0;
    std::string lower_name;  // full Unicode lower case, root locale
};
FriendRowKey friend_row_key(const FriendRow& row);
bool friend_row_order(const FriendRowKey& a, const FriendRowKey& b);
// True when a sorts strictly before b.
bool friend_row_order(const FriendRow& a, const FriendRow& b);

// Stable insertion sort by the row order, each key made once.
void insert_sorted_friend_row(std::vector<FriendRow>& rows);

// 0 asked to be friends, 1 mutual and online, 2 mutual and offline, 3 sent
// or ignored.
int friend_list_class(const settings_store::Friend& entry, const std::map<UserId, ReceivedProfile>& friend_profiles);
// True when the friend at i has a smaller class than the one at j; both
// positions must be inside the list. For a stable sort of positions.
bool friend_list_less(std::span<const settings_store::Friend> friends,
                      const std::map<UserId, ReceivedProfile>& friend_profiles, std::size_t i, std::size_t j);

// A deep copy: nothing is shared with the source.
pairing::FriendProfile clone_friend_profile(const pairing::FriendProfile& profile);

// What the friend may show, as recorded when the profile was applied; the
// empty decoration for an ID without a record.
wire::Decor friend_decor(const SocialState& social, const UserId& id);

}  // namespace tolvenar::social
