#include "communities/channel_room/community_record.h"

#include "communities/channel_room/member_actions.h"
#include "communities/store/archive.h"

namespace tolvenar::communities {

std::optional<CommunityRooms> create_community_record(const identity::IdentityKey* identity,
                                                      const settings_store::SavedCommunity& saved,
                                                      const community::SignedCharter& state,
                                                      const community::StoreNow& now) {
    auto signer = community_signer(identity, saved);
    if (!signer) return std::nullopt;
    // A removed member gets no record, so its room is never opened.
    if (!signer->is_owner && community::marks_contain_member(state.charter.removed, signer->key->public_key()))
        return std::nullopt;
    CommunityRooms live;
    live.store.community = std::move(signer->keys);
    live.store.member_key = std::move(signer->key);
    live.last_wanted = now.steady;
    // Nothing read (no file, another key, bad bytes) leaves it empty; the
    // next save replaces the archive.
    (void)load_community_messages(live.store, state.charter, now);
    return live;
}

}  // namespace tolvenar::communities
