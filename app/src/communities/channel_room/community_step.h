// The frame's work for one community's channel room: the opening's
// result, the room's events, the own proof, greeting the host, typing
// notices, the charter announcement, lingering, opening with back-off and
// saving the kept messages when due. The loop over communities calls it.
#pragma once

#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "communities/channel_room/community_rooms.h"
#include "communities/channel_room/room_tasks.h"
#include "communities/store/archive_writer.h"
#include "community/messages.h"
#include "gui/gui_context.h"
#include "task/runtime.h"
#include "wire/records.h"

namespace tolvenar::communities {

// The wait after a failed opening or an ended session, by failures so far.
inline constexpr std::array<std::chrono::seconds, 5> ROOM_RETRY_DELAYS{
    std::chrono::seconds(5), std::chrono::seconds(15), std::chrono::seconds(30), std::chrono::seconds(60),
    std::chrono::seconds(120)};
// No second opening while one runs, and none sooner than this after it.
inline constexpr std::chrono::seconds OPEN_SPACING{5};
inline constexpr std::chrono::seconds ROOM_LINGER{180};

struct StepContext {
    bool wanted = false;
    community::StoreNow now;
    std::shared_ptr<gui::RepaintSink> repaint;
    task::TaskSet* tasks = nullptr;  // openings and leaves run here
    RoomOpener opener = open_saved_channel_room;
    wire::Profile own_profile;
    std::optional<std::string> relay_url;  // trimmed; none when blank
    bool hide_ip = false;
    std::chrono::milliseconds idle_timeout = net::IDLE_TIMEOUT;  // tests lower it
    ArchiveWriter* archive = nullptr;  // none: the save is written here and now
};

// `live.charter` holds the community's derived state; the outcomes of the
// room's events are appended for the caller to apply.
void community_room_step(CommunityRooms& live, const StepContext& context, std::vector<ChannelRoomOutcome>& outcomes);

// Still held: wanted, or wanted less than ROOM_LINGER ago.
bool keeps_room(const CommunityRooms& live, const StepContext& context);

}  // namespace tolvenar::communities
