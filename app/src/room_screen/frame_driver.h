// One frame of the room, before the views draw: the room events and the
// workers' results are applied, and the timed duties run in a fixed order.
// Also the two producers of the room event channel.
#pragma once

#include "room_screen/screen_state.h"

#include <asio/awaitable.hpp>

#include <optional>

namespace tolvenar::room_screen {

// A present answer makes the caller leave the room.
std::optional<LeaveRequest> room_frame_update(RoomScreenState& state);

// The audio engine's observer: puts the notice on the room's channel and
// asks for a repaint. Runs on the engine thread.
audio::AudioObserver on_audio_notice(task::Sender<RoomEvent> events, std::shared_ptr<gui::RepaintSink> repaint);

// Forwards the session's host events to the room's channel, each followed
// by a repaint request; the end of the session becomes SessionEnded.
asio::awaitable<void> forward_room_events(task::Receiver<wire::HostMessage> session_events,
                                          task::Sender<RoomEvent> events, std::shared_ptr<gui::RepaintSink> repaint);

// The own file offer from a read file: registered for download, offered
// to the room and shown in the chat; an empty, too large or unreadable
// file gives the error toast.
void offer_read_file(RoomScreenState& state, FileRead read);

}  // namespace tolvenar::room_screen
