// The stage: the central area of the wide call screen with its header, its
// banners and the watched screens over a strip of people, the empty room,
// or the grid of everyone. It keeps nothing between frames; what its
// buttons ask for is carried out in the frame they are clicked.
#pragma once

#include "room_screen/screen_state.h"

#include <cstdint>
#include <vector>

namespace tolvenar::room_screen {

// What the stage asks of the application.
struct StageOutcome {
    bool hide_call = false;
};

// The framed panel around the stage, the call bar's strip left clear at
// its bottom; draws into the current window's whole content area.
void stage_panel_ui(RoomScreenState& state, StageOutcome& outcome);
// The stage in the available area, its requests applied.
void room_stage_ui(RoomScreenState& state, StageOutcome& outcome);

// The header's requests, in their order: the control ends, the first
// screen fills the window, then all screens stop or one more is watched.
struct HeaderRequests;
void apply_stage_header_requests(RoomScreenState& state, const HeaderRequests& requests, StageOutcome& outcome);

// Sharing members other than oneself whose screen is not watched, ascending.
std::vector<std::uint16_t> unwatched_sharers(const RoomScreenState& state);
// Every member's slot, ascending.
std::vector<std::uint16_t> member_slots(const RoomScreenState& state);
// Moves every entry equal to the target to the end, the others in order.
void sort_ids_target_last(std::vector<std::uint16_t>& slots, std::uint16_t target);

// The call bar's strip under the stage.
inline constexpr float CALL_BAR_STRIP = 82;

}  // namespace tolvenar::room_screen
