#include "shell/friend_order.h"

#include "i18n/i18n.h"

#include <algorithm>

namespace tolvenar::shell {

int friend_order_class(const std::optional<wire::FriendRoom>& room) {
    if (!room) return 3;
    if (const auto* open = std::get_if<wire::friend_room::Open>(&*room)) return open->invite.empty() ? 2 : 0;
    if (std::holds_alternative<wire::friend_room::Private>(*room)) return 1;
    return 2;
}

std::vector<FriendRow> sorted_friend_entries(const social::SocialState& social,
                                             const std::vector<settings_store::Friend>& friends) {
    struct Keyed {
        FriendRow row;
        int order_class = 3;
        std::string lower;
    };
    std::vector<Keyed> keyed;
    for (const settings_store::Friend& f : friends) {
        if (f.state != settings_store::FriendState::Mutual) continue;
        const auto found = social.friend_profiles.find(f.id);
        if (found == social.friend_profiles.end()) continue;
        const pairing::FriendProfile& profile = found->second.profile;
        keyed.push_back({FriendRow{f.name, f.id, profile}, friend_order_class(profile.room), i18n::lower_case(f.name)});
    }
    if (keyed.size() >= 2)
        std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
            if (a.order_class != b.order_class) return a.order_class < b.order_class;
            const auto sa = static_cast<int>(a.row.profile.availability);
            const auto sb = static_cast<int>(b.row.profile.availability);
            if (sa != sb) return sa < sb;
            // Byte by byte; a prefix first.
            return a.lower < b.lower;
        });
    std::vector<FriendRow> rows;
    rows.reserve(keyed.size());
    for (Keyed& k : keyed) rows.push_back(std::move(k.row));
    return rows;
}

}  // namespace tolvenar::shell
