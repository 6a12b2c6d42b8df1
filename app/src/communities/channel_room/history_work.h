// What the room brings for a community's store, taken in the order it came:
// a history answer has its signatures checked on the blocking pool (a full
// answer holds thousands) and is then added a slice a frame; a live post,
// deletion, decree list or charter that comes behind it waits its turn, so
// that the store sees every item in the room's order, each judged by the
// charter of its turn.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <vector>

#include "communities/channel_room/community_rooms.h"
#include "community/messages.h"
#include "community/sync.h"
#include "gui/gui_context.h"
#include "task/runtime.h"

namespace tolvenar::communities {

// Items a frame adds of the waiting work, for each community.
inline constexpr std::size_t STORE_ITEMS_PER_FRAME = 200;

// The signature checks of one history payload, in its order; those that
// fail are left out, as the store would refuse them.
CheckedHistory check_history_signatures(const community::CommunityId& community,
                                        community::payload::History history);

// A payload's bytes decoded on the worker: none, or empty, unless it
// decodes as a history.
CheckedHistory decode_and_check_history(const community::CommunityId& community, std::vector<std::uint8_t> bytes);

// Whether a payload's tag says history, to be decoded with its checks.
bool is_history_payload(std::span<const std::uint8_t> bytes);

// From the room's events: a live post or deletion goes to the store at once
// when nothing waits before it.
void take_history(CommunityRooms& live, community::payload::History history);
void take_history_bytes(CommunityRooms& live, std::vector<std::uint8_t> bytes);
// True when the post went in.
bool take_live_post(CommunityRooms& live, const community::Charter& charter, community::SignedMessage message,
                    const community::StoreNow& now);
void take_live_deletion(CommunityRooms& live, const community::Charter& charter, community::SignedDeletion deletion,
                        const community::StoreNow& now);

// Once a frame: starts the checks of histories just taken, then adds up to
// `budget` items of what is ready, relaying a finished history when this
// device acts as host, and asks for the next frame while ready work is left.
void advance_store_work(CommunityRooms& live, const community::Charter& charter, task::TaskSet& tasks,
                        const std::shared_ptr<gui::RepaintSink>& repaint, std::vector<ChannelRoomOutcome>& outcomes,
                        const community::StoreNow& now, std::size_t budget = STORE_ITEMS_PER_FRAME);

}  // namespace tolvenar::communities
