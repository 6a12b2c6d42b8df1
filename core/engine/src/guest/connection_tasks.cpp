/*
 * Runs one guest connection as a set of tasks that share the interface's channels, the room state
 * and the session. Host messages change the room state first and then wait for space towards the
 * interface, while audio and video are offered without waiting. Of these tasks,
 * host_message_reader is the one that signals the end; the silence watch only closes the
 * connection and leaves the signal to the reader. The caller gets the senders of the outgoing
 * queues together with the running tasks.
 */
#include "guest/connection_tasks.h"

#include <array>

#include "net/writers.h"
#include "protocol/facts.h"

namespace tolvenar::guest {

asio::awaitable<void> host_message_reader(p2p::QuicRecvStream recv, p2p::Connection connection,
                                          std::shared_ptr<ConnectionSinks> sinks) {
    for (;;) {
        auto message = co_await wire::read_host_message(recv);
        if (!message) break;
        bool pass_on = false;
        {
            // Released before deliver_host_event, which takes the same mutex, and before the send,
            // which may suspend.
            std::lock_guard lock(sinks->room->mutex);
            pass_on = apply_host_message(sinks->room->state, *sinks->session, *message);
        }
        // A message kept back by the first check is not shown to the chat outbox either.
        if (!pass_on || !deliver_host_event(*sinks->room, sinks->chat.get(), *message)) continue;
        // A full channel holds the reader back, and QUIC flow control the host.
        auto sent = co_await sinks->to_interface.events.send(message.release_value());
        if (!sent) break;
    }
    // Reached after a failed read and after the interface has closed its channel. Closing first
    // makes the other tasks' reads fail; then the call is woken.
    connection.close(protocol::FIN_CODE, protocol::FIN_REASON);
    sinks->connection_ended.notify_one();
}

asio::awaitable<void> host_silence_watch(p2p::Connection connection, std::chrono::nanoseconds limit) {
    co_await net::wait_for_silence(connection, limit);
    // The reader's stream fails with it and the call's end of this connection follows.
    connection.close(protocol::FIN_CODE, protocol::FIN_REASON);
}

asio::awaitable<void> guest_datagram_reader(p2p::Connection connection, std::shared_ptr<ConnectionSinks> sinks) {
    for (;;) {
        auto datagram = co_await connection.read_datagram();
        if (!datagram) co_return;
        // Only this datagram is dropped; the connection goes on.
        if (datagram->size() > wire::MAX_DATAGRAM_BYTES) continue;
        auto packet = std::make_shared<const std::vector<std::uint8_t>>(datagram.release_value());
        // A packet that finds the channel full is lost, so slow playback does not hold up reading.
        auto offered = sinks->to_interface.incoming_audio.try_send(std::move(packet));
        (void)offered;
    }
}

asio::awaitable<void> guest_video_reader(p2p::Connection connection, std::shared_ptr<ConnectionSinks> sinks) {
    auto stream = co_await connection.accept_uni();
    if (!stream) co_return;
    for (;;) {
        std::array<std::uint8_t, 4> prefix{};
        auto head = co_await stream->read_exact(prefix);
        if (!head) co_return;
        // Little-endian: the bytes 10 27 00 00 in hex give 10000.
        const std::uint32_t length = static_cast<std::uint32_t>(prefix[0]) | static_cast<std::uint32_t>(prefix[1]) << 8 |
                                     static_cast<std::uint32_t>(prefix[2]) << 16 |
                                     static_cast<std::uint32_t>(prefix[3]) << 24;
        // Checked before the buffer is allocated, so the host cannot ask for more than one largest
        // frame.
        if (length == 0 || length > MAX_VIDEO_FRAME_BYTES) {
            connection.close(protocol::REFUSAL_CODE, protocol::BAD_VIDEO_REASON);
            co_return;
        }
        std::vector<std::uint8_t> frame(length);
        auto body = co_await stream->read_exact(frame);
        if (!body) co_return;
        auto packet = std::make_shared<const std::vector<std::uint8_t>>(std::move(frame));
        // The whole frame has been read by now, so dropping it leaves the stream at the next
        // prefix.
        auto offered = sinks->to_interface.incoming_video.try_send(std::move(packet));
        (void)offered;
    }
}

bool deliver_host_event(SharedRoomState& room, session::ChatOutbox* chat, const wire::HostMessage& event) {
    // Confirmed before the check for repeats, so a repeated line still clears its entry in the
    // outbox.
    if (chat) chat->confirm(event);
    std::lock_guard lock(room.mutex);
    return !repeated_line(room.state, event);
}

ConnectionTasks start_connection_tasks(const asio::any_io_executor& executor, const CallContext& context,
                                       FreshConnection fresh) {
    const p2p::Connection connection = fresh.record.connection;
    const auto idle_timeout = fresh.record.endpoint->transport().max_idle_timeout;
    // The session learns of the new connection before the reader starts to apply messages to it.
    context.session->set_guest_connection(fresh.record.clone());
    context.session->set_host_minor(fresh.minor);
    fresh.peers.clear();

    auto [messages, message_queue] = task::make_channel<wire::GuestMessage>(net::MESSAGE_QUEUE_CAPACITY);
    auto [audio, audio_queue] = task::make_channel<wire::PacketBytes>(net::AUDIO_QUEUE_CAPACITY);
    auto [video, video_queue] = task::make_channel<wire::PacketBytes>(net::VIDEO_QUEUE_CAPACITY);
    task::Notify ended;

    auto sinks =
        std::make_shared<ConnectionSinks>(ConnectionSinks{context.to_interface, context.room, context.session, ended, context.chat});

    task::TaskSet tasks(executor);
    tasks.spawn(host_message_reader(std::move(fresh.stream.recv), connection, sinks));
    tasks.spawn(net::guest_writer_task(std::move(fresh.stream.send), connection, std::move(message_queue)));
    tasks.spawn(guest_datagram_reader(connection, sinks));
    tasks.spawn(net::datagram_writer_task(connection, std::move(audio_queue)));
    tasks.spawn(guest_video_reader(connection, sinks));
    tasks.spawn(net::video_writer_task(connection, std::move(video_queue)));
    tasks.spawn(net::link_stats_tick(connection, context.link_quality));
    // Shares the command queue with the caller, so it has to be spawned before messages is moved
    // into the result.
    tasks.spawn(net::address_report_task(context.endpoint, messages, context.relays_in_use));
    tasks.spawn(host_silence_watch(connection, idle_timeout));

    return ConnectionTasks{std::move(messages), std::move(audio), std::move(video), fresh.minor, std::move(tasks),
                           std::move(ended)};
}

}  // namespace tolvenar::guest
