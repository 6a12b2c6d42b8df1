/*
 * Drains outgoing queues onto a QUIC connection, one coroutine per queue. Room messages pass
 * through one shared template that takes a message, encodes it in memory and writes it as a frame,
 * with small overloads hiding the differences between the queued types. Audio packets go out as
 * datagrams and video packets on a stream with length prefixes. Each task owns its queue's
 * receiving end, so when it returns, senders find the queue closed. An empty result from the queue
 * means it is closed and drained.
 */
#include "net/writers.h"

#include <array>
#include <limits>
#include <optional>

#include "codec/frame.h"
#include "protocol/facts.h"
#include "task/timer.h"

namespace tolvenar::net {

namespace {


Result<void, codec::CompactError> encode_message(codec::CompactWriter& w, const wire::HostMessage& message) {
    return wire::encode_host_message(w, message);
}
// A null pointer becomes an encoding error, so frame_writer_task drops it like any other message
// it cannot encode.
Result<void, codec::CompactError> encode_message(codec::CompactWriter& w, const SharedHostMessage& message) {
    if (!message) return fail(codec::CompactError::BadValue);
    return wire::encode_host_message(w, *message);
}
Result<void, codec::CompactError> encode_message(codec::CompactWriter& w, const wire::GuestMessage& message) {
    return wire::encode_guest_message(w, message);
}

// A Succession's resume key must not stay behind in a freed buffer.
codec::CompactWriter writer_for(const wire::HostMessage& message) { return codec::frame_writer(message); }
// For a null pointer the writer is just a placeholder: encode_message then fails and nothing from
// it is sent.
codec::CompactWriter writer_for(const SharedHostMessage& message) {
    return message ? codec::frame_writer(*message) : codec::CompactWriter();
}
codec::CompactWriter writer_for(const wire::GuestMessage& message) { return codec::frame_writer(message); }

}  // namespace

// Works for any message type that has both a writer_for and an encode_message overload above.
// Messages are written strictly one after another, since each write is awaited before the next one
// is taken.
template <class Message>
asio::awaitable<void> frame_writer_task(WriterSide side, p2p::QuicSendStream send, p2p::Connection connection,
                                        task::Receiver<Message> queue) {
    for (;;) {
        std::optional<Message> next = co_await queue.recv();
        if (!next) break;

        // Encoding first tells a message the frame codec would refuse
        // before writing anything: such a message is lost, the stream is not.
        codec::CompactWriter encoded = writer_for(*next);
        const auto outcome = encode_message(encoded, *next);
        // Lets go of the message before the write, which can wait a long time on a slow peer. From
        // here on the encoded bytes are all that is needed.
        next.reset();
        // A message of exactly MAX_MESSAGE_BYTES still goes out; one byte more is dropped. Nothing
        // has touched the stream yet, so the next frame starts cleanly.
        if (!outcome || encoded.error() || encoded.size() > codec::MAX_MESSAGE_BYTES) continue;

        auto written = co_await codec::write_encoded_frame(send, std::move(encoded));
        if (!written) {
            // The stream may stop mid-frame: nothing more goes on it.
            queue.reset();
            // On the guest side the connection is left as it is, and just this writer ends.
            if (side == WriterSide::Host) connection.close(protocol::FIN_CODE, protocol::FIN_REASON);
            co_return;
        }
    }

    // Reached when the queue is closed and drained. Closing a QUIC connection abandons stream data
    // still on its way, so the stream is finished first and the peer gets up to FINISH_WAIT to
    // take the rest.
    auto finished = co_await send.finish();
    if (finished) {
        // Either outcome (read to the end, stopped, time-out) ends the wait.
        auto settled = co_await task::with_timeout(FINISH_WAIT, send.stopped());
        (void)settled;
    }
    // Unlike a failed write, an orderly end closes the connection on both sides, guest included.
    // If finish() failed, this happens without the wait.
    connection.close(protocol::FIN_CODE, protocol::FIN_REASON);
}

// The template's body is visible in this file alone, and the header declares these instantiations
// as extern. Another message type needs an entry in both places, or its callers will not link.
template asio::awaitable<void> frame_writer_task<wire::HostMessage>(WriterSide, p2p::QuicSendStream, p2p::Connection,
                                                                    task::Receiver<wire::HostMessage>);
template asio::awaitable<void> frame_writer_task<SharedHostMessage>(WriterSide, p2p::QuicSendStream, p2p::Connection,
                                                                    task::Receiver<SharedHostMessage>);
template asio::awaitable<void> frame_writer_task<wire::GuestMessage>(WriterSide, p2p::QuicSendStream,
                                                                     p2p::Connection,
                                                                     task::Receiver<wire::GuestMessage>);

// Not a coroutine itself: it moves its arguments into the frame of frame_writer_task and hands
// back that awaitable, so no reference to a local is left behind.
asio::awaitable<void> member_writer_task(p2p::QuicSendStream send, p2p::Connection connection,
                                         task::Receiver<wire::HostMessage> queue) {
    return frame_writer_task(WriterSide::Host, std::move(send), std::move(connection), std::move(queue));
}

asio::awaitable<void> member_writer_task(p2p::QuicSendStream send, p2p::Connection connection,
                                         task::Receiver<SharedHostMessage> queue) {
    return frame_writer_task(WriterSide::Host, std::move(send), std::move(connection), std::move(queue));
}

asio::awaitable<void> guest_writer_task(p2p::QuicSendStream send, p2p::Connection connection,
                                        task::Receiver<wire::GuestMessage> queue) {
    return frame_writer_task(WriterSide::Guest, std::move(send), std::move(connection), std::move(queue));
}

asio::awaitable<void> datagram_writer_task(p2p::Connection connection, task::Receiver<wire::PacketBytes> queue) {
    for (;;) {
        std::optional<wire::PacketBytes> packet = co_await queue.recv();
        if (!packet) co_return;
        if (!*packet) continue;
        auto sent = connection.send_datagram(**packet);
        // TooLarge concerns this one packet, and a smaller one may still pass, so the loop goes
        // on. Other errors end the task and with it the queue.
        if (!sent && sent.error() != p2p::DatagramError::TooLarge) co_return;
    }
}

asio::awaitable<void> video_writer_task(p2p::Connection connection, task::Receiver<wire::PacketBytes> queue) {
    std::optional<p2p::QuicSendStream> stream;
    for (;;) {
        std::optional<wire::PacketBytes> packet = co_await queue.recv();
        if (!packet) co_return;
        // A length beyond 32 bits could not be expressed in the prefix, so such a packet is
        // skipped, as is a null one.
        if (!*packet || (*packet)->size() > std::numeric_limits<std::uint32_t>::max()) continue;
        if (!stream) {
            auto opened = co_await connection.open_uni();
            if (!opened) co_return;
            stream.emplace(opened.release_value());
        }
        // The length goes out lowest byte first: 70000 is 0x00011170 and becomes 70 11 01 00 in
        // hexadecimal.
        const auto length = static_cast<std::uint32_t>((*packet)->size());
        const std::array<std::uint8_t, 4> prefix{static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8),
                                                 static_cast<std::uint8_t>(length >> 16),
                                                 static_cast<std::uint8_t>(length >> 24)};
        auto head = co_await stream->write_all(prefix);
        if (!head) co_return;
        // Prefix and body must both arrive whole, because the reader finds the next packet by
        // counting bytes. After a failure in either, the task ends rather than put another packet
        // on the stream.
        auto body = co_await stream->write_all(**packet);
        if (!body) co_return;
    }
}

}  // namespace tolvenar::net
