/*
 * Runs the writer tasks over real connection pairs and checks what the other end receives. Each
 * test makes a queue, spawns a writer with the receiving end and feeds it through the sender, then
 * reads frames, datagrams or stream bytes at the peer. Failures are provoked by stopping a stream
 * or closing a connection, after which the tests look at the queue and at how the connection
 * ended. The writer and the test body share one executor, so the writer makes progress while the
 * test awaits.
 */
#include "net/writers.h"

#include <gtest/gtest.h>

#include "net/test_support.h"

namespace tolvenar::net {
namespace {

using testing::NetTest;

wire::HostMessage host_chat(std::string text) { return wire::host::Chat{3, std::move(text)}; }
wire::GuestMessage guest_chat(std::string text) { return wire::guest::Chat{std::move(text)}; }

// Gives a missing message and one of another kind their own texts, so a failed comparison shows
// which of them arrived.
std::string chat_text(const std::optional<wire::HostMessage>& m) {
    if (!m) return "<none>";
    const auto* chat = std::get_if<wire::host::Chat>(&*m);
    return chat ? chat->text : "<other>";
}

// The guest opens the room stream and greets; the host takes it.
struct RoomStream {
    // Being declared first, the pair is destroyed last, after both ends of the stream.
    testing::RoomPair pair;
    std::optional<p2p::BiStream> guest;
    std::optional<p2p::BiStream> host;
};

// Gives back the pair with both ends of one stream, or nothing as soon as any step fails.
asio::awaitable<std::optional<RoomStream>> room_stream() {
    auto pair = co_await testing::room_pair();
    if (!pair) co_return std::nullopt;
    RoomStream room{std::move(*pair), {}, {}};
    auto opened = co_await room.pair.guest->open_bi();
    if (!opened) co_return std::nullopt;
    room.guest.emplace(opened.release_value());
    // Opening a QUIC stream sends nothing by itself, so the peer cannot accept it until data
    // arrives. This one byte makes accept_bi() below return.
    const std::uint8_t hello[1]{0};
    auto greeted = co_await room.guest->send.write_all(hello);
    if (!greeted) co_return std::nullopt;
    auto accepted = co_await room.pair.host->accept_bi();
    if (!accepted) co_return std::nullopt;
    room.host.emplace(accepted.release_value());
    std::uint8_t got[1];
    // Takes the greeting off the stream, so that the host's receiving side is left with nothing
    // unread.
    auto read = co_await room.host->recv.read_exact(got);
    if (!read) co_return std::nullopt;
    co_return room;
}

TEST_F(NetTest, FrameWriterKeepsOrderDropsOversizeAndEndsWithFin) {
    runtime.block_on([]() -> asio::awaitable<void> {
        auto room = co_await room_stream();
        CO_ASSERT(room);
        auto [tx, rx] = task::make_channel<wire::HostMessage>(MESSAGE_QUEUE_CAPACITY);
        task::TaskSet tasks(co_await asio::this_coro::executor);
        tasks.spawn(member_writer_task(std::move(room->host->send), *room->pair.host, std::move(rx)));

        CO_ASSERT((co_await tx.send(host_chat("one"))).has_value());
        // The content alone is one byte over the limit, so the encoded message is too large
        // whatever its other fields add.
        wire::host::PeerCommunity oversize{1, wire::Bytes(codec::MAX_MESSAGE_BYTES + 1, 0xAB)};
        CO_ASSERT((co_await tx.send(wire::HostMessage(std::move(oversize)))).has_value());
        CO_ASSERT((co_await tx.send(host_chat("two"))).has_value());
        // Closes the queue while messages may still be in it. The writer has to send those first
        // and then finish the stream.
        tx.reset();

        auto& recv = room->guest->recv;
        // Reading "two" directly after "one" shows that the dropped message left no bytes on the
        // stream. A partial frame would have spoiled this read.
        EXPECT_EQ(chat_text(co_await testing::read_host(recv)), "one");
        EXPECT_EQ(chat_text(co_await testing::read_host(recv)), "two");
        // No third frame follows, since the stream has been finished. The connection is closed
        // after that, with the code and reason compared below.
        auto end = co_await codec::read_frame_body(recv);
        EXPECT_FALSE(end.has_value());
        const auto why = co_await room->pair.guest->closed();
        EXPECT_EQ(why, (p2p::ConnectionError{p2p::ConnectionError::Kind::ApplicationClosed, 0, "fin"}));
    }());
}

// Sends until the writer has given up and dropped its queue.
template <class Message>
asio::awaitable<void> send_until_refused(task::Sender<Message>& tx, Message message) {
    for (;;) {
        auto sent = co_await tx.send(message);
        if (!sent) co_return;
    }
}

TEST_F(NetTest, HostWriterClosesTheMemberOnWriteFailure) {
    runtime.block_on([]() -> asio::awaitable<void> {
        auto room = co_await room_stream();
        CO_ASSERT(room);
        auto [tx, rx] = task::make_channel<wire::HostMessage>(MESSAGE_QUEUE_CAPACITY);
        task::TaskSet tasks(co_await asio::this_coro::executor);
        tasks.spawn(member_writer_task(std::move(room->host->send), *room->pair.host, std::move(rx)));

        CO_ASSERT((co_await tx.send(host_chat("first"))).has_value());
        // Proves that the stream works before it is broken, so the failure that follows comes from
        // the stop and not from the setup.
        EXPECT_EQ(chat_text(co_await testing::read_host(room->guest->recv)), "first");
        // The guest refuses further data with code 7. The close expected below carries 0 and
        // "fin", so it must be the writer's own and not an echo of this code.
        room->guest->recv.stop(7);
        co_await send_until_refused(tx, host_chat("more"));

        const auto why = co_await room->pair.guest->closed();
        EXPECT_EQ(why, (p2p::ConnectionError{p2p::ConnectionError::Kind::ApplicationClosed, 0, "fin"}));
    }());
}

TEST_F(NetTest, GuestWriterLeavesItsConnectionOpenOnWriteFailure) {
    runtime.block_on([]() -> asio::awaitable<void> {
        auto pair = co_await testing::room_pair();
        CO_ASSERT(pair);
        // No greeting is sent here. The host can accept the stream once the writer's first bytes
        // arrive, and those belong to "hello" because the oversize message wrote none.
        auto opened = co_await pair->guest->open_bi();
        CO_ASSERT(opened.has_value());
        auto [tx, rx] = task::make_channel<wire::GuestMessage>(MESSAGE_QUEUE_CAPACITY);
        task::TaskSet tasks(co_await asio::this_coro::executor);
        tasks.spawn(guest_writer_task(std::move(opened->send), *pair->guest, std::move(rx)));

        // An oversize message first: dropped, and the writer goes on.
        wire::guest::ChatImage oversize{wire::Bytes(codec::MAX_MESSAGE_BYTES + 1, 0xCD)};
        CO_ASSERT((co_await tx.send(wire::GuestMessage(std::move(oversize)))).has_value());
        CO_ASSERT((co_await tx.send(guest_chat("hello"))).has_value());
        auto accepted = co_await pair->host->accept_bi();
        CO_ASSERT(accepted.has_value());
        auto first = co_await testing::read_guest(accepted->recv);
        CO_ASSERT(first.has_value());
        const auto* chat = std::get_if<wire::guest::Chat>(&*first);
        CO_ASSERT(chat != nullptr);
        EXPECT_EQ(chat->text, "hello");

        // Breaks the guest's outgoing stream. The return of send_until_refused then shows that the
        // writer has ended, so the checks after it see the state it left behind.
        accepted->recv.stop(7);
        co_await send_until_refused(tx, guest_chat("more"));

        // The connection still carries traffic both ways.
        const std::uint8_t probe[1]{5};
        // Datagrams do not depend on the broken stream, so one in each direction tests the
        // connection itself.
        CO_ASSERT(pair->guest->send_datagram(probe).has_value());
        auto there = co_await pair->host->read_datagram();
        EXPECT_TRUE(there.has_value());
        CO_ASSERT(pair->host->send_datagram(probe).has_value());
        auto back = co_await pair->guest->read_datagram();
        EXPECT_TRUE(back.has_value());
        EXPECT_FALSE(pair->guest->close_reason().has_value());
        EXPECT_FALSE(pair->host->close_reason().has_value());
    }());
}

// Builds a packet of the given size with one repeated byte. A different fill for each packet lets
// the reader tell which one arrived.
wire::PacketBytes packet(std::size_t size, std::uint8_t fill) {
    return std::make_shared<const std::vector<std::uint8_t>>(size, fill);
}

TEST_F(NetTest, DatagramWriterSkipsWhatThePathRefuses) {
    runtime.block_on([]() -> asio::awaitable<void> {
        auto pair = co_await testing::room_pair();
        CO_ASSERT(pair);
        const std::size_t limit = pair->guest->max_datagram_size();
        // Makes sure that the two sizes used below fall on different sides of the path's limit:
        // limit + 1 is refused, while MAX_DATAGRAM_BYTES fits.
        CO_ASSERT(limit >= wire::MAX_DATAGRAM_BYTES);
        auto [tx, rx] = task::make_channel<wire::PacketBytes>(AUDIO_QUEUE_CAPACITY);
        task::TaskSet tasks(co_await asio::this_coro::executor);
        tasks.spawn(datagram_writer_task(*pair->guest, std::move(rx)));

        CO_ASSERT(tx.try_send(packet(limit + 1, 1)).has_value());
        CO_ASSERT(tx.try_send(packet(wire::MAX_DATAGRAM_BYTES, 2)).has_value());
        // The first datagram to arrive must be the one filled with 2. The larger one was lost at
        // the sender, and the writer carried on after it.
        auto got = co_await pair->host->read_datagram();
        CO_ASSERT(got.has_value());
        EXPECT_EQ(*got, std::vector<std::uint8_t>(wire::MAX_DATAGRAM_BYTES, 2));

        // A lost connection ends the writer: its queue then refuses.
        pair->guest->close(0, "fin");
        // The writer notices the closed connection when it next tries to send a packet, so packets
        // are queued until the queue refuses them.
        co_await send_until_refused(tx, packet(10, 3));
        EXPECT_TRUE(tx.is_closed());
    }());
}

TEST_F(NetTest, VideoWriterUsesOneStreamWithLengthPrefixes) {
    runtime.block_on([]() -> asio::awaitable<void> {
        auto pair = co_await testing::room_pair();
        CO_ASSERT(pair);
        auto [tx, rx] = task::make_channel<wire::PacketBytes>(VIDEO_QUEUE_CAPACITY);
        task::TaskSet tasks(co_await asio::this_coro::executor);
        tasks.spawn(video_writer_task(*pair->host, std::move(rx)));

        auto first = wire::build_video_packet(1, true, false, std::vector<std::uint8_t>(300, 0x11));
        // 70,000 bytes is more than 16 bits can count, so the third byte of the prefix is put to
        // use as well.
        auto second = wire::build_video_packet(2, false, false, std::vector<std::uint8_t>(70'000, 0x22));
        CO_ASSERT(tx.try_send(first).has_value());
        CO_ASSERT(tx.try_send(second).has_value());

        // Accepted once, and both packets are read from it. Had the writer opened a stream for
        // each packet, the second prefix would never arrive here.
        auto stream = co_await pair->guest->accept_uni();
        CO_ASSERT(stream.has_value());
        for (const auto& sent : {first, second}) {
            std::uint8_t prefix[4];
            CO_ASSERT((co_await stream->read_exact(prefix)).has_value());
            // The bytes are promoted to int before shifting. The top one is widened to unsigned
            // first, because a value of 128 or more shifted by 24 does not fit a signed 32-bit
            // int.
            const std::uint32_t length = prefix[0] | prefix[1] << 8 | prefix[2] << 16 | std::uint32_t{prefix[3]} << 24;
            // Compared before the buffer is made, so a wrong prefix stops the test instead of
            // causing a huge allocation or a read that never ends.
            CO_ASSERT(length == sent->size());
            std::vector<std::uint8_t> body(length);
            CO_ASSERT((co_await stream->read_exact(body)).has_value());
            EXPECT_EQ(body, *sent);
        }
    }());
}

}  // namespace
}  // namespace tolvenar::net
