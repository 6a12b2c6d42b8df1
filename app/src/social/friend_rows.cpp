/*
 * Builds and orders the friend lists shown on screen. Rows for online friends come one at a time
 * from next_friend_row, which joins the stored list with the received profiles, and are then
 * sorted by presence, availability and lower-cased name. The friends screen instead compares
 * positions in the stored list by relationship class. Both orders leave ties undecided, so the
 * stored order holds only under a stable sort.
 */
#include "social/friend_rows.h"

#include <stdexcept>
#include <utility>

#include "i18n/i18n.h"

namespace tolvenar::social {

int presence_class(const std::optional<wire::FriendRoom>& room) {
    if (!room) return 3;
    // An empty invite gives no way to join, so such a room ranks with the closed ones, which reach
    // the 2 at the end.
    if (const auto* open = std::get_if<wire::friend_room::Open>(&*room)) return open->invite.empty() ? 2 : 0;
    if (std::holds_alternative<wire::friend_room::Private>(*room)) return 1;
    return 2;
}

std::optional<FriendRow> next_friend_row(FriendRowCursor& cursor,
                                         const std::map<UserId, ReceivedProfile>& friend_profiles) {
    while (cursor.next < cursor.friends.size()) {
        // The position moves on before the checks, so a skipped friend is not visited again and
        // calls after the end keep returning nothing. The cursor only views the list, which must
        // stay alive and unmoved between calls.
        const settings_store::Friend& entry = cursor.friends[cursor.next++];
        if (entry.state != settings_store::FriendState::Mutual) continue;
        const auto found = friend_profiles.find(entry.id);
        if (found == friend_profiles.end()) continue;
        return FriendRow{entry.name, entry.id, clone_friend_profile(found->second.profile)};
    }
    return std::nullopt;
}

FriendRowKey friend_row_key(const FriendRow& row) {
    // Availability is compared by its number, so the order of the enum's values is part of the
    // sort order.
    return FriendRowKey{presence_class(row.profile.room), static_cast<std::uint8_t>(row.profile.availability),
                        i18n::lower_case(row.name)};
}

bool friend_row_order(const FriendRowKey& a, const FriendRowKey& b) {
    if (a.presence != b.presence) return a.presence < b.presence;
    if (a.status != b.status) return a.status < b.status;
    // std::string compares its bytes as unsigned: UTF-8 byte order, and a
    // prefix first.
    return a.lower_name < b.lower_name;
}

bool friend_row_order(const FriendRow& a, const FriendRow& b) {
    return friend_row_order(friend_row_key(a), friend_row_key(b));
}

void insert_sorted_friend_row(std::vector<FriendRow>& rows) {
    if (rows.size() < 2) return;
    std::vector<std::pair<FriendRowKey, FriendRow>> keyed;
    keyed.reserve(rows.size());
    for (FriendRow& row : rows) {
        // The key must be made before the row is moved on the next line, because it reads the
        // row's name and profile.
        FriendRowKey key = friend_row_key(row);
        keyed.emplace_back(std::move(key), std::move(row));
    }
    // Before each pass the first i entries are already sorted. With keys b, c, a and i = 2, j runs
    // down to 0; c and b each move up one place and a lands in front.
    for (std::size_t i = 1; i < keyed.size(); ++i) {
        // Past every row it does not sort strictly before: equal rows stay
        // in their order.
        std::size_t j = i;
        while (j > 0 && friend_row_order(keyed[i].first, keyed[j - 1].first)) --j;
        if (j == i) continue;
        // Taken out first, since the shift below overwrites position i.
        auto moving = std::move(keyed[i]);
        for (std::size_t k = i; k > j; --k) keyed[k] = std::move(keyed[k - 1]);
        keyed[j] = std::move(moving);
    }
    // The rows were emptied by the moves above, but the vector kept its size, so each is filled
    // again by position.
    for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = std::move(keyed[i].second);
}

int friend_list_class(const settings_store::Friend& entry, const std::map<UserId, ReceivedProfile>& friend_profiles) {
    switch (entry.state) {
    case settings_store::FriendState::Received: return 0;
    // Having a received profile is what counts as being online.
    case settings_store::FriendState::Mutual: return friend_profiles.contains(entry.id) ? 1 : 2;
    case settings_store::FriendState::Sent:
    case settings_store::FriendState::Ignored: break;
    }
    return 3;
}

bool friend_list_less(std::span<const settings_store::Friend> friends,
                      const std::map<UserId, ReceivedProfile>& friend_profiles, std::size_t i, std::size_t j) {
    // A position outside the list is the caller's broken invariant.
    if (i >= friends.size() || j >= friends.size()) throw std::out_of_range("friend_list_less");
    // Strictly less, so two friends of one class are not before each other, as std::stable_sort
    // requires.
    return friend_list_class(friends[i], friend_profiles) < friend_list_class(friends[j], friend_profiles);
}

pairing::FriendProfile clone_friend_profile(const pairing::FriendProfile& profile) {
    // Every member is a value: the copy owns its texts and bytes.
    return profile;
}

wire::Decor friend_decor(const SocialState& social, const UserId& id) {
    const auto found = social.friend_decors.find(id);
    return found == social.friend_decors.end() ? wire::Decor{} : found->second.visible;
}

}  // namespace tolvenar::social
