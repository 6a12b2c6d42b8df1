// The tasks that begin a call of the application: hosting a new room,
// hosting or opening one of the saved rooms, and joining somebody else's by
// invite or code. Each runs one room operation, answers once on its start
// channel and asks for a frame; the logic pass takes the answer.
#pragma once

#include <asio/awaitable.hpp>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "call/hosting.h"
#include "gui/gui_context.h"
#include "guest/join.h"
#include "net/endpoint.h"
#include "session/session.h"
#include "task/channel.h"
#include "wire/records.h"

namespace tolvenar::shell {

// A start's one answer: the call as the room engine handed it over (joined,
// or hosted with this device as its first member), or the error's display
// text, translated when it is shown.
using RoomStartOutcome = std::variant<call::OpenedCall, std::string>;
using RoomStartSender = task::Sender<RoomStartOutcome>;
using RoomStartReceiver = task::Receiver<RoomStartOutcome>;

// The channel of one start: it holds its single answer.
inline std::pair<RoomStartSender, RoomStartReceiver> make_room_start_channel() {
    return task::make_channel<RoomStartOutcome>(1);
}

// What hosting and opening take from the settings and the own profile.
struct RoomStartRequest {
    wire::Profile profile;
    wire::VoiceState voice;
    net::RelaySettings settings;  // code_length: the room's code, none for none
    std::optional<session::RoomKeySet> keys;  // a saved room's; none: a fresh room key
};

// The relay choice, hide-IP switch and code length of the settings.
net::RelaySettings relay_settings_from(const std::string& relay_url, bool hide_ip,
                                       std::optional<codes::CodeLength> code_length);

// Hosts a new room (or, with keys, a saved room under its identity) and
// attaches this device to it.
asio::awaitable<void> start_room_task(RoomStartRequest request, RoomStartSender out,
                                      std::shared_ptr<gui::RepaintSink> repaint);
// Joins whoever hosts the saved group room within 10 s, else hosts it.
asio::awaitable<void> open_saved_room_task(RoomStartRequest request, RoomStartSender out,
                                           std::shared_ptr<gui::RepaintSink> repaint);
// What the home screen shows of a join under way: written by the join's
// task, read by the frame's passes.
struct JoinProgress {
    std::atomic<bool> busy_retrying{false};  // the host was busy; the join tries again
};

// The join by invite or code, under its 25 s limit; the joined call keeps
// the services' session and connections for its goodbye. Each retry at a
// busy host is noted in `progress` and asks for a frame.
asio::awaitable<void> join_room_task(guest::JoinRequest request, call::CallServices services, RoomStartSender out,
                                     std::shared_ptr<gui::RepaintSink> repaint,
                                     std::shared_ptr<JoinProgress> progress);

}  // namespace tolvenar::shell
