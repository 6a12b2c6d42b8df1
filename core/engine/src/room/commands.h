// Internal to the guest-command handling: the branches of the share,
// watching, control and file-offer commands, run after the first bucket.
#pragma once

#include "room/operations.h"

namespace tolvenar::room {

void handle_start_share(RoomState& state, std::uint16_t slot, const wire::guest::StartShare& command);
void handle_watching(RoomState& state, std::uint16_t slot, const wire::guest::Watching& command);
void handle_request_keyframe(RoomState& state, std::uint16_t slot, const wire::guest::RequestKeyframe& command);
void handle_request_control(RoomState& state, std::uint16_t slot, const wire::guest::RequestControl& command);
void handle_grant_control(RoomState& state, std::uint16_t slot, const wire::guest::GrantControl& command);
void handle_control_input(RoomState& state, std::uint16_t slot, wire::guest::ControlInput command);
void handle_release_control(RoomState& state, std::uint16_t slot, const wire::guest::ReleaseControl& command);
void handle_file_offer(RoomState& state, std::uint16_t slot, wire::guest::FileOffer command);

}  // namespace tolvenar::room
