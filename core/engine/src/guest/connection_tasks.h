// The nine tasks that serve one room connection on a guest, started and
// stopped together: the host's message reader, the frame writer, audio in
// and out, video in and out, the link sampler, the address report and the
// watch on the host's silence.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "guest/guest_session.h"
#include "guest/room_state.h"
#include "net/endpoint.h"
#include "net/member_channels.h"
#include "net/watch.h"
#include "quic/endpoint.h"
#include "task/task.h"
#include "wire/guest_message.h"
#include "wire/host_message.h"
#include "wire/media_packet.h"

namespace tolvenar::guest {

inline constexpr std::uint32_t MAX_VIDEO_FRAME_BYTES = 4'194'304;

// What every connection of a call shares; kept across reconnections.
struct CallContext {
    net::CallSenders to_interface;
    std::shared_ptr<SharedRoomState> room;
    std::shared_ptr<GuestSession> session;
    net::NetEndpoint endpoint;
    bool relays_in_use = false;
    std::shared_ptr<net::LinkQuality> link_quality;
    std::shared_ptr<session::ChatOutbox> chat;  // none: lines go straight on
};

// A connection the host has just answered with Welcome.
struct FreshConnection {
    p2p::BiStream stream;
    GuestConnectionRecord record;
    std::uint8_t minor = 0;
    std::vector<wire::PeerInfo> peers;
};

// What the three readers of one connection share.
struct ConnectionSinks {
    net::CallSenders to_interface;
    std::shared_ptr<SharedRoomState> room;
    std::shared_ptr<GuestSession> session;
    task::Notify connection_ended;
    std::shared_ptr<session::ChatOutbox> chat;
};

struct ConnectionTasks {
    task::Sender<wire::GuestMessage> messages;
    task::Sender<wire::PacketBytes> audio;
    task::Sender<wire::PacketBytes> video;
    std::uint8_t minor = 0;
    task::TaskSet tasks;           // dropping it aborts every task of the connection
    task::Notify connection_ended;  // signalled once, by the host message reader
};

// What every host event of the call goes through before the interface
// sees it: the echo of an own line confirms it, and a line already shown
// (one its sender sent again to a new host) is held back. Answers whether
// the event goes on.
bool deliver_host_event(SharedRoomState& room, session::ChatOutbox* chat, const wire::HostMessage& event);

// Records the connection in the session and starts its tasks on `executor`'s runtime.
ConnectionTasks start_connection_tasks(const asio::any_io_executor& executor, const CallContext& context,
                                       FreshConnection connection);

// Follows the host's messages until the stream fails, then closes the
// connection with "fin" and signals its end.
asio::awaitable<void> host_message_reader(p2p::QuicRecvStream recv, p2p::Connection connection,
                                          std::shared_ptr<ConnectionSinks> sinks);
// Ends the connection as the reader does once the host has been silent
// for `limit`, counted from its last packet: the call then notices a
// vanished host when the transport's time-out says, not one keep-alive
// interval later.
asio::awaitable<void> host_silence_watch(p2p::Connection connection, std::chrono::nanoseconds limit);
// Audio datagrams to the call, never waiting: a full channel loses them.
asio::awaitable<void> guest_datagram_reader(p2p::Connection connection, std::shared_ptr<ConnectionSinks> sinks);
// Frames of the host's one video stream to the call, never waiting.
asio::awaitable<void> guest_video_reader(p2p::Connection connection, std::shared_ptr<ConnectionSinks> sinks);

}  // namespace tolvenar::guest
