// The frame's community work over all saved communities: which ones are
// wanted (shown, their channel page open, or the call in one of their
// channels), their records made, driven, let go after the linger, and the
// charters and decrees their rooms brought stored in the settings.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "communities/channel_room/room_tasks.h"
#include "communities/community_ui_state.h"
#include "gui/gui_context.h"
#include "settings_store/stored.h"
#include "task/clock.h"
#include "task/runtime.h"

namespace tolvenar::communities {

// A community drawn in frame n counts as shown up to frame n + 2.
inline constexpr std::uint64_t SHOWN_FRAMES = 2;

struct DriverContext {
    std::uint64_t pass = 0;  // the GUI's frame counter
    std::shared_ptr<gui::RepaintSink> repaint;
    task::TaskSet* tasks = nullptr;  // openings and leaves run here
    const task::SteadyClock* steady = nullptr;
    const task::WallClock* wall = nullptr;
    RoomOpener opener = open_saved_channel_room;
    std::chrono::milliseconds idle_timeout = net::IDLE_TIMEOUT;  // of the rooms' endpoints; tests lower it
};

// Once per frame, on the frame thread; never waits. True when the settings
// changed (a charter or decree was stored) and are to be saved.
bool sync_community_channels(CommunityUiState& state, const DriverContext& context, settings_store::Stored& settings);

}  // namespace tolvenar::communities
