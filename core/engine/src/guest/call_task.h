// The one task per call that keeps a guest in its room: it carries the
// interface's commands and packets to the current connection and, when a
// connection ends, ends the call, resumes under the next host in the host's
// order, or takes the room over.
#pragma once

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "codes/short_code.h"
#include "guest/connection_tasks.h"
#include "guest/greeting.h"
#include "guest/takeover.h"
#include "net/endpoint.h"
#include "net/member_channels.h"
#include "net/room_connection.h"
#include "secret/secure_bytes.h"
#include "task/task.h"
#include "wire/guest_message.h"
#include "wire/media_packet.h"

namespace tolvenar::guest {

inline constexpr int RECONNECT_PASSES = 3;
inline constexpr std::chrono::seconds ATTEMPT_LIMIT{6};
// One connection's share of an attempt: two in its time.
inline constexpr std::chrono::milliseconds ATTEMPT_TRY_LIMIT{3'000};
inline constexpr std::chrono::seconds PASS_PAUSE{1};

// A saved room's keys: its endpoint identity, its room key and its flags
// (bit 0: the larger room).
struct SavedRoomKeys {
    SecretArray<32> endpoint_secret;
    SecretArray<32> room_key;
    std::uint8_t flags = 0;

    SavedRoomKeys clone() const { return {endpoint_secret.clone(), room_key.clone(), flags}; }
};

// The call's side of the interface's channels and what a reconnection or
// a takeover needs; handed over by the join.
struct GuestCall {
    CallContext links;
    net::CallReceivers from_interface;
    std::uint16_t own_slot = 0;
    std::uint16_t host_slot = 0;
    SecretArray<32> room_key;
    std::optional<codes::CodeLength> code_length;
    // Shared with whatever passes its connections on while this device hosts,
    // and kept through a merge for the next takeover.
    std::shared_ptr<net::RoomConnectionReceiver> incoming;
    std::optional<SavedRoomKeys> room_keys;
    std::optional<net::RelaySettings> relay_settings;
    std::vector<std::string> alpns = guest_alpns();
    std::shared_ptr<RoomHosting> hosting;  // none: a call that cannot take its room over ends instead
};

// Moves packets one by one, waiting while the destination is full; ends
// when the source is closed and empty or the destination is closed.
asio::awaitable<void> packet_forwarder(task::Receiver<wire::PacketBytes>& source,
                                       task::Sender<wire::PacketBytes> destination);

// Forwards the interface's commands (under the version rule), audio and
// video to one connection until it ends or all three sources close; chat
// lines go through `chat`, when given, paced and kept.
asio::awaitable<void> call_input_loop(net::CallReceivers& from_interface, task::Sender<wire::GuestMessage> messages,
                                      task::Sender<wire::PacketBytes> to_audio, task::Sender<wire::PacketBytes> to_video,
                                      std::uint8_t version, task::Notify connection_ended,
                                      std::shared_ptr<session::ChatOutbox> chat = nullptr);

// Replaces the member map and tells the interface who hosts now.
// `merged`: the new host holds the room this device was in, and the
// interface is told that the room was merged into it.
asio::awaitable<void> announce_host_change(const CallContext& links, std::uint16_t host,
                                           std::vector<wire::PeerInfo> peers, bool merged = false);

// Carries the local member's events to the call and its packets without
// waiting, until either side closes.
asio::awaitable<void> local_member_forwarders(task::Receiver<wire::HostMessage> events,
                                              task::Receiver<wire::PacketBytes> audio,
                                              task::Receiver<wire::PacketBytes> video, CallContext links);

asio::awaitable<void> guest_connection_task(GuestCall call, FreshConnection first);

}  // namespace tolvenar::guest
