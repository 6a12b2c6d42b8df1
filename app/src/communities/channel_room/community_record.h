// A community's live record made when the community is first wanted: the
// key the user acts with, an empty room state, and the kept messages read
// back from the archive and cleaned by the charter of now.
#pragma once

#include <optional>

#include "communities/channel_room/community_rooms.h"
#include "community/charter.h"
#include "community/messages.h"
#include "identity/user_id.h"
#include "settings_store/stored.h"

namespace tolvenar::communities {

// None, without reading any file, while the stored keys do not read or the
// user (not the owner) is among the removed members; the caller tries
// again in a later frame.
std::optional<CommunityRooms> create_community_record(const identity::IdentityKey* identity,
                                                      const settings_store::SavedCommunity& saved,
                                                      const community::SignedCharter& state,
                                                      const community::StoreNow& now);

}  // namespace tolvenar::communities
