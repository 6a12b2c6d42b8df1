// The tasks around a community's channel room: opening it (joining whoever
// hosts it, else hosting it), carrying its events to the frame thread, and
// leaving it in the background.
#pragma once

#include <asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "call/hosting.h"
#include "communities/channel_room/community_rooms.h"
#include "community/keys.h"
#include "errors/core_error.h"
#include "gui/gui_context.h"
#include "result/result.h"
#include "task/runtime.h"
#include "wire/records.h"

namespace tolvenar::communities {

// What an opening needs: the channel room's keys and how to reach peers.
struct OpenRequest {
    community::ChannelRoomKeys keys;
    wire::Profile profile;
    std::optional<std::string> relay_url;  // trimmed; none when blank
    bool hide_ip = false;
    std::chrono::milliseconds idle_timeout = net::IDLE_TIMEOUT;  // tests lower it
};

// The call behind an opened room, as the room engine hands it over.
using RoomOpener = std::function<asio::awaitable<Result<call::OpenedCall, CoreError>>(OpenRequest)>;
// Joins the room through its 8-character code within 10 s, or hosts it.
asio::awaitable<Result<call::OpenedCall, CoreError>> open_saved_channel_room(OpenRequest request);

// Opens the room and reports exactly one ChannelRoomOpened, then asks for a
// frame. A room nobody waits for any more is left again at once.
asio::awaitable<void> open_community_room(OpenRequest request, RoomOpener opener,
                                          task::OneShotSender<ChannelRoomOpened> report,
                                          std::shared_ptr<gui::RepaintSink> repaint);

// Takes the room out of the record (none left), forgets the typing state
// and leaves in `tasks`: a host lets its members go, a guest says goodbye.
void close_room_in_background(CommunityRooms& live, task::TaskSet& tasks);

}  // namespace tolvenar::communities
