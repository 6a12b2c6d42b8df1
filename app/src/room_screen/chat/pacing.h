// The user's chat items paced to the host's allowances: the host drops what
// comes over them without a word, so an item that would find no token there
// waits here, in order, and goes with its proof once one has refilled.
#pragma once

#include "room_screen/screen_state.h"

#include <chrono>
#include <cstddef>
#include <optional>

namespace tolvenar::room_screen::chat {

// Kept in each allowance beyond the token an item takes: items that queued
// behind each other on the way can reach the host closer together than they
// left, and half a second of its rate covers that.
inline constexpr float PACING_MARGIN_SECONDS = 0.5f;

// Puts a Chat, ChatReply, ChatImage or FileOffer behind the items waiting,
// then sends whatever may go now.
void send_chat_item(RoomScreenState& state, wire::GuestMessage message);

// Sends, in order, every waiting item the allowances let through now, each
// followed by its proof; nothing while the call is finding its next host.
// Answers how long until the next waiting one may go, none when none waits.
std::optional<std::chrono::nanoseconds> release_chat_items(RoomScreenState& state);

// How many items wait.
std::size_t waiting_chat_items(const RoomScreenState& state);

}  // namespace tolvenar::room_screen::chat
