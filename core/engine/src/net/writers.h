// The tasks that move a connection's outgoing queues onto QUIC: frames on
// the room stream, audio as datagrams, video on a stream of its own.
#pragma once

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "quic/endpoint.h"
#include "task/channel.h"
#include "wire/guest_message.h"
#include "wire/host_message.h"
#include "wire/media_packet.h"

namespace tolvenar::net {

// Queue sizes, the same on guest and host.
inline constexpr std::size_t MESSAGE_QUEUE_CAPACITY = 256;
inline constexpr std::size_t AUDIO_QUEUE_CAPACITY = 128;
inline constexpr std::size_t VIDEO_QUEUE_CAPACITY = 12;

// How long a finished room stream may wait for the peer before "fin".
inline constexpr std::chrono::seconds FINISH_WAIT{2};

// Which end of a room connection a frame writer serves. It decides what a
// broken stream does: the host drops the member's connection, a guest
// leaves its own connection to its readers (closing it would read as a lost
// host and start a reconnection or a takeover).
enum class WriterSide : std::uint8_t {
    Host,
    Guest,
};

// A host's event as queued for many members at once: one immutable copy.
using SharedHostMessage = std::shared_ptr<const wire::HostMessage>;

// Writes each queued message as one frame. A message refused before any
// byte was written (not encodable, over MAX_MESSAGE_BYTES) is dropped and
// the writer goes on. A failed write ends the writer; on the host side it
// also closes the connection with code 0 and "fin". A closed, empty queue
// finishes the stream, waits up to FINISH_WAIT for the peer and closes with
// code 0 and "fin".
template <class Message>
asio::awaitable<void> frame_writer_task(WriterSide side, p2p::QuicSendStream send, p2p::Connection connection,
                                        task::Receiver<Message> queue);

extern template asio::awaitable<void> frame_writer_task<wire::HostMessage>(WriterSide, p2p::QuicSendStream,
                                                                           p2p::Connection,
                                                                           task::Receiver<wire::HostMessage>);
extern template asio::awaitable<void> frame_writer_task<SharedHostMessage>(WriterSide, p2p::QuicSendStream,
                                                                           p2p::Connection,
                                                                           task::Receiver<SharedHostMessage>);
extern template asio::awaitable<void> frame_writer_task<wire::GuestMessage>(WriterSide, p2p::QuicSendStream,
                                                                            p2p::Connection,
                                                                            task::Receiver<wire::GuestMessage>);

// The host's writer of one member's room stream.
asio::awaitable<void> member_writer_task(p2p::QuicSendStream send, p2p::Connection connection,
                                         task::Receiver<wire::HostMessage> queue);
// The same for a hosted room's shared events (an empty pointer is skipped).
asio::awaitable<void> member_writer_task(p2p::QuicSendStream send, p2p::Connection connection,
                                         task::Receiver<SharedHostMessage> queue);
// The guest's writer of its room stream.
asio::awaitable<void> guest_writer_task(p2p::QuicSendStream send, p2p::Connection connection,
                                        task::Receiver<wire::GuestMessage> queue);

// One datagram per audio packet, never waiting. A packet too large for the
// path is lost; any other refusal ends the task.
asio::awaitable<void> datagram_writer_task(p2p::Connection connection, task::Receiver<wire::PacketBytes> queue);

// Video packets on one unidirectional stream opened at the first packet,
// each preceded by its length as u32 little-endian.
asio::awaitable<void> video_writer_task(p2p::Connection connection, task::Receiver<wire::PacketBytes> queue);

}  // namespace tolvenar::net
