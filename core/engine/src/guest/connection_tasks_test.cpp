/*
 * Runs the tasks of one guest connection against a host end that the test drives by hand, and
 * checks what comes out. wired() connects the pair, sends a greeting across and starts the tasks;
 * a test then writes frames or datagrams on the host's side and reads the call's channels, the
 * shared room state and the recording session. closed_with() checks the code and reason the host
 * sees when the guest side ends the connection.
 */
#include "guest/connection_tasks.h"

#include <gtest/gtest.h>

#include "guest/test_support.h"
#include "wire/test_support.h"

namespace tolvenar::guest {
namespace {

namespace h = wire::host;
using testing::GuestNetTest;

// A guest connection whose tasks run, and the host's end of it.
struct Wired {
    net::testing::RoomPair pair;
    std::optional<p2p::BiStream> host_stream;
    std::shared_ptr<testing::RecordingSession> session = std::make_shared<testing::RecordingSession>();
    std::shared_ptr<SharedRoomState> room = std::make_shared<SharedRoomState>();
    task::Receiver<wire::HostMessage> events;
    task::Receiver<wire::PacketBytes> audio;
    task::Receiver<wire::PacketBytes> video;
    // Declared last so that it is destroyed first: the tasks are aborted before the channels and
    // the connection pair they use go away.
    std::optional<ConnectionTasks> tasks;
};

asio::awaitable<std::unique_ptr<Wired>> wired() {
    auto pair = co_await net::testing::room_pair();
    if (!pair) co_return nullptr;
    auto w = std::make_unique<Wired>();
    w->pair = std::move(*pair);
    auto opened = co_await w->pair.guest->open_bi();
    if (!opened) co_return nullptr;
    // A QUIC peer learns of a stream only when something arrives on it, so the guest has to write
    // before the host's accept_bi() can return. The host reads the greeting off again before the
    // tasks start.
    const wire::GuestMessage greeting = wire::guest::Hello{};
    auto hello = co_await wire::write_guest_message(opened->send, greeting);
    if (!hello) co_return nullptr;
    auto accepted = co_await w->pair.host->accept_bi();
    if (!accepted) co_return nullptr;
    w->host_stream.emplace(accepted.release_value());
    if (!co_await net::testing::read_guest(w->host_stream->recv)) co_return nullptr;

    // Set before the tasks start: the first test expects this address ahead of the successor's in
    // the reconnect list.
    w->room->state.host = wire::testing::sample_endpoint_addr(1);
    auto [events, event_rx] = task::make_channel<wire::HostMessage>(net::EVENT_CHANNEL_CAPACITY);
    auto [audio, audio_rx] = task::make_channel<wire::PacketBytes>(net::INCOMING_AUDIO_CAPACITY);
    auto [video, video_rx] = task::make_channel<wire::PacketBytes>(net::INCOMING_VIDEO_CAPACITY);
    w->events = std::move(event_rx);
    w->audio = std::move(audio_rx);
    w->video = std::move(video_rx);
    CallContext context{events, audio, video, w->room, w->session, w->pair.guest_endpoint, false,
                        std::make_shared<net::LinkQuality>(), nullptr};
    GuestConnectionRecord record{"tolvenar/3.14", SecretArray<32>(), w->pair.guest_endpoint, *w->pair.guest};
    const auto executor = co_await asio::this_coro::executor;
    // The peer list is empty, so member 4 in the first test can only come from the PeerJoined
    // message.
    FreshConnection fresh{std::move(*opened), std::move(record), 14, {}};
    w->tasks = start_connection_tasks(executor, context, std::move(fresh));
    co_return w;
}

// Waits for the close as this end of the connection sees it. EXPECT does not stop the test, so a
// wrong code and a wrong reason are both reported.
asio::awaitable<bool> closed_with(p2p::Connection& connection, std::uint64_t code, std::string reason) {
    const auto why = co_await connection.closed();
    EXPECT_EQ(why.kind, p2p::ConnectionError::Kind::ApplicationClosed);
    EXPECT_EQ(why.code, code);
    EXPECT_EQ(why.reason, reason);
    co_return why.code == code && why.reason == reason;
}

// Equal fills give equal keys: the first test sends key_of(9) and derives the expected room id
// from a second key_of(9).
wire::ResumeKey key_of(std::uint8_t fill) {
    std::array<std::uint8_t, 32> bytes{};
    bytes.fill(fill);
    return wire::ResumeKey(SecretArray<32>(std::span<const std::uint8_t, 32>(bytes)));
}

TEST_F(GuestNetTest, HostMessagesReachTheCallAndTheSharedState) {
    runtime.block_on([]() -> asio::awaitable<void> {
        auto w = co_await wired();
        CO_ASSERT(w);
        EXPECT_EQ(w->session->minor(), 14);
        EXPECT_EQ(w->session->connection_alpn(), std::string("tolvenar/3.14"));

        const auto successor = wire::testing::sample_endpoint_addr(2);
        auto& out = w->host_stream->send;
        const wire::HostMessage joined = h::PeerJoined{testing::peer(4, "Ana")};
        CO_ASSERT(co_await wire::write_host_message(out, joined));
        // Messages that hold arrays are built outside the co_await (g++ 12).
        const wire::HostMessage succession = h::Succession{key_of(9), {{4, successor}}};
        CO_ASSERT(co_await wire::write_host_message(out, succession));
        const wire::HostMessage chat = h::Chat{4, "hola"};
        const wire::HostMessage leaving = h::HostLeaving{};
        CO_ASSERT(co_await wire::write_host_message(out, chat));
        CO_ASSERT(co_await wire::write_host_message(out, leaving));
        // Ending the stream is what makes the reader stop, after the four messages before it.
        CO_ASSERT(co_await out.finish());

        // Four messages were sent but only two come through: Succession, although sent before
        // Chat, and HostLeaving show up in the shared state and the session instead.
        auto first = co_await w->events.recv();
        auto second = co_await w->events.recv();
        CO_ASSERT(first && second);
        EXPECT_TRUE(std::holds_alternative<h::PeerJoined>(*first));
        EXPECT_TRUE(std::holds_alternative<h::Chat>(*second));

        // The reader signals this once it has finished, so the checks below see the effect of
        // every message sent.
        co_await w->tasks->connection_ended.notified();
        // Nothing more reached the call; its queue may already have closed.
        EXPECT_FALSE(w->events.try_recv());
        {
            // The block releases the lock before the next co_await; a mutex held across a
            // suspension could block a task that needs the room state.
            std::lock_guard lock(w->room->mutex);
            EXPECT_EQ(w->room->state.ending, Ending::HostLeaving);
            EXPECT_EQ(w->room->state.members.count(4), 1u);
            EXPECT_TRUE(w->room->state.resume_key.has_value());
            EXPECT_EQ(w->session->addresses(), (std::vector<invite::EndpointAddr>{*w->room->state.host, successor}));
        }
        EXPECT_TRUE(w->session->room_id() == room_id_from_resume_key(key_of(9)));
        co_await closed_with(*w->pair.host, 0, "fin");
    }());
}

TEST_F(GuestNetTest, ABadFrameStopsTheReaderWithFin) {
    struct Row {
        const char* name;
        wire::Bytes bytes;
    };
    // Each frame starts with a four-byte little-endian length: 01 30 09 00 is 0x00093001, or
    // 602,113. That row sends no body and leaves the stream open, so the reader must give up on
    // the length alone or the test would wait forever.
    const std::vector<Row> rows{
        {"one byte over the limit", wire::testing::hex("01300900")},  // 602,113
        {"empty frame", wire::testing::hex("00000000")},
        {"unknown tag", wire::testing::hex("01000000 28")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The bytes come in as a by-value parameter, which the coroutine frame keeps; a capture
        // would live in the lambda object instead. Each row needs its own wired pair because its
        // connection ends closed.
        runtime.block_on([](wire::Bytes bytes) -> asio::awaitable<void> {
            auto w = co_await wired();
            CO_ASSERT(w);
            CO_ASSERT(co_await w->host_stream->send.write_all(bytes));
            co_await w->tasks->connection_ended.notified();
            co_await closed_with(*w->pair.host, 0, "fin");
        }(row.bytes));
    }
}

TEST_F(GuestNetTest, MediaReadersPassWhatFitsAndDropTheRest) {
    runtime.block_on([]() -> asio::awaitable<void> {
        auto w = co_await wired();
        CO_ASSERT(w);
        auto& host = *w->pair.host;

        // The oversize datagram goes first: the first one through must be the other.
        CO_ASSERT(host.send_datagram(wire::Bytes(wire::MAX_DATAGRAM_BYTES + 1, 1)));
        // A datagram of exactly the limit must still pass. Its size tells it from the one sent
        // before, which is a byte longer.
        CO_ASSERT(host.send_datagram(wire::Bytes(wire::MAX_DATAGRAM_BYTES, 2)));
        auto datagram = co_await w->audio.recv();
        CO_ASSERT(datagram && *datagram);
        EXPECT_EQ((*datagram)->size(), wire::MAX_DATAGRAM_BYTES);

        auto uni = co_await host.open_uni();
        CO_ASSERT(uni);
        // The length 3 is followed by three bytes, and only those three reach the call, without
        // the prefix.
        CO_ASSERT(co_await uni->write_all(wire::testing::hex("03000000 0a0b0c")));
        auto frame = co_await w->video.recv();
        CO_ASSERT(frame && *frame);
        EXPECT_EQ(**frame, wire::testing::hex("0a0b0c"));

        // 01 00 40 00 is 0x00400001, one more than MAX_VIDEO_FRAME_BYTES.
        CO_ASSERT(co_await uni->write_all(wire::testing::hex("01004000")));  // 4,194,305
        // Unlike a bad message frame, a bad video frame closes with code 1 and its own reason. The
        // message reader then loses its stream too and signals the end.
        co_await closed_with(host, 1, "video invalido");
        co_await w->tasks->connection_ended.notified();
    }());
}

}  // namespace
}  // namespace tolvenar::guest
