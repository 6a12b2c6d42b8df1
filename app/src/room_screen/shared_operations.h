// The small operations every part of the room screen uses: the own mute and
// deafen state, the room's sound cues with their throttle, members' display
// names, the room's title and the names of who is talking.
#pragma once

#include "room_screen/screen_state.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tolvenar::room_screen {

// The room's cues, as the audio engine numbers them.
enum class RoomCue : std::uint8_t {
    Joined = 0,
    Left = 1,
    Muted = 2,
    Unmuted = 3,
    Deafened = 4,
    Undeafened = 5,
    ShareStarted = 6,
    ShareStopped = 7,
    CameraOn = 8,
    CameraOff = 9,
    Attention = 10,  // a chat line, a friend request or a control request
};

// Sets both flags here, in the shared voice record and in the engine's
// shared record, and tells the host. Callers play the cue.
void set_own_voice_state(RoomScreenState& state, bool muted, bool deafened);
// Nothing with sounds off (or, for Attention, with message sounds off); else
// at most once every 2 s for Attention and every 250 ms for the others.
void play_room_cue_throttled(RoomScreenState& state, RoomCue cue);
// The member's name; "Someone" (translated) when absent.
std::string member_display_name(const MemberMap& members, std::uint16_t slot);
// "Your room" while hosting, else "{name}'s room" after the host.
std::string room_title(const RoomScreenState& state);

struct TalkingName {
    std::string name;
    std::uint16_t slot = 0;
    SharedBytes picture;  // the talking picture's pixels, else the avatar's
};
// For each slot that has a member, in the order given: "You" for the own slot.
std::vector<TalkingName> member_names_with_you(const RoomScreenState& state, std::span<const std::uint16_t> slots);

// Queues a command for the host; dropped without a call.
void send_to_host(RoomScreenState& state, wire::GuestMessage message);
// The state's own slot (0 without a call) and whether this device hosts.
std::uint16_t own_slot(const RoomScreenState& state);
bool hosting(const RoomScreenState& state);
// This device hosts and nobody else is in the room.
bool hosting_alone(const RoomScreenState& state);
// Queues a command for the audio engine; dropped without one.
void audio_command(RoomScreenState& state, audio::AudioCommand command);
void push_room_toast(RoomScreenState& state, widgets::ToastKind kind, std::string text);

}  // namespace tolvenar::room_screen
