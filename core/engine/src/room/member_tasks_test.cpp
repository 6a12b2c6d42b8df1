/*
 * Exercises the member tasks over a connected guest and host pair, with the test holding the
 * receiving end of the room's channel in place of a room. Each case spawns a task on the host
 * side, drives it from the guest side or the test clock, and checks the inputs that come out or
 * how the connection closes. The tests drop their own sender once the task has its copy, so the
 * channel ends when the task does. The link conversion is checked without a connection, on
 * statistics built by hand.
 */
#include "room/member_tasks.h"

#include <gtest/gtest.h>

#include <variant>
#include <vector>

#include "net/test_support.h"
#include "net/writers.h"
#include "crypto/random.h"
#include "task/sync.h"

namespace tolvenar::room {
namespace {

using namespace std::chrono_literals;
using net::testing::NetTest;

// Lowest byte first, the order in which the reader reassembles it: 4,194,305 is 0x400001 and goes
// out as 01 00 40 00.
std::array<std::uint8_t, 4> length_prefix(std::uint32_t length) {
    return {static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8),
            static_cast<std::uint8_t>(length >> 16), static_cast<std::uint8_t>(length >> 24)};
}

TEST_F(NetTest, VideoReaderTakesPacketsUpTo4MiBAndClosesOnImpossibleLengths) {
    struct Row {
        const char* name;
        std::uint32_t length;
        bool accepted;
    };
    // Both sides of each bound: 0 and 1 at the bottom, the limit and one byte more at the top.
    const Row rows[] = {
        {"length 0", 0, false},
        {"one byte", 1, true},
        {"exactly 4 MiB", 4'194'304, true},
        {"one byte over 4 MiB", 4'194'305, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The coroutine reaches `row` through the lambda object, which must therefore outlive it.
        // It does, because block_on finishes the coroutine within this same statement.
        runtime.block_on([&row]() -> asio::awaitable<void> {
            auto pair = co_await net::testing::room_pair();
            CO_ASSERT(pair);
            auto [input_tx, input_rx] = task::make_channel<RoomInput>(ROOM_INPUT_CAPACITY);
            task::TaskSet tasks(co_await asio::this_coro::executor);
            tasks.spawn(video_stream_reader_task(*pair->host, MemberContext{input_tx, pair->host->remote_id(), 5}));
            // Leaves the reader's copy as the only sender. Without this the last recv of a refused
            // row would wait forever, as the channel would never end.
            input_tx.reset();

            auto stream = co_await pair->guest->open_uni();
            CO_ASSERT(stream.has_value());
            // A refused row sends nothing after these four bytes, so the close it expects can only
            // come from the prefix.
            CO_ASSERT((co_await stream->write_all(length_prefix(row.length))).has_value());
            if (row.accepted) {
                const std::vector<std::uint8_t> body(row.length, 0x5A);
                CO_ASSERT((co_await stream->write_all(body)).has_value());
                auto got = co_await input_rx.recv();
                CO_ASSERT(got.has_value());
                const auto* video = std::get_if<input::Video>(&*got);
                CO_ASSERT(video != nullptr);
                EXPECT_EQ(video->slot, 5);
                EXPECT_EQ(*video->packet, body);
                co_await net::testing::close_pair(*pair);
            } else {
                const p2p::ConnectionError closed = co_await pair->guest->closed();
                EXPECT_EQ(closed.kind, p2p::ConnectionError::Kind::ApplicationClosed);
                EXPECT_EQ(closed.code, 1u);
                EXPECT_EQ(closed.reason, "video invalido");
                // Comes back empty once the reader has returned and its sender is gone, which
                // shows that the bad length produced no input.
                auto nothing = co_await input_rx.recv();
                EXPECT_FALSE(nothing.has_value()) << "the reader ended without an input";
            }
        }());
    }
}

// A member that writes once more after its room ended still reads the
// room's last words (the host to move to, the goodbye): the reader leaves the
// connection to the writer, which closes it once they are delivered.
TEST_F(NetTest, AMemberWritingAfterItsRoomEndedStillReadsTheRoomsLastWords) {
    runtime.block_on([]() -> asio::awaitable<void> {
        auto pair = co_await net::testing::room_pair();
        CO_ASSERT(pair);
        auto guest_stream = co_await pair->guest->open_bi();
        CO_ASSERT(guest_stream.has_value());
        // Named first: g++ 12 destroys a temporary inside a co_await twice.
        const wire::GuestMessage one = wire::guest::Chat{"uno"};
        const wire::GuestMessage two = wire::guest::Chat{"dos"};
        // Written before the host accepts, because a QUIC peer learns of a new stream only when
        // something arrives on it.
        CO_ASSERT((co_await wire::write_guest_message(guest_stream->send, one)).has_value());
        auto host_stream = co_await pair->host->accept_bi();
        CO_ASSERT(host_stream.has_value());

        auto [input_tx, input_rx] = task::make_channel<RoomInput>(ROOM_INPUT_CAPACITY);
        auto [ended_tx, ended_rx] = task::make_oneshot<bool>();
        task::TaskSet tasks(co_await asio::this_coro::executor);
        // Wraps the reader so that the test can tell when it has returned. Everything is passed as
        // a parameter, not captured: parameters live in the coroutine's frame, while the lambda
        // object is gone after this statement.
        tasks.spawn([](p2p::QuicRecvStream recv, p2p::Connection connection, MemberContext member,
                       task::OneShotSender<bool> ended) -> asio::awaitable<void> {
            auto reading = frame_reader_task(std::move(recv), std::move(connection), std::move(member));
            co_await std::move(reading);
            ended.send(true);
        }(std::move(host_stream->recv), *pair->host, MemberContext{input_tx, pair->host->remote_id(), 5},
          std::move(ended_tx)));
        input_tx.reset();
        // Takes "uno" out first, so the reader is known to be running and past its first send
        // before the room goes away.
        CO_ASSERT((co_await input_rx.recv()).has_value());

        // The room ends; the member's next line finds it gone.
        input_rx.reset();
        CO_ASSERT((co_await wire::write_guest_message(guest_stream->send, two)).has_value());
        // The reader has to be finished before the writer starts. Had it closed the connection on
        // its way out, the reads below would fail instead of finding the two messages.
        CO_ASSERT((co_await ended_rx.recv()).has_value());

        auto [queue_tx, queue_rx] = task::make_channel<wire::HostMessage>(4);
        EXPECT_TRUE(queue_tx.try_send(wire::host::Succession{wire::ResumeKey(crypto::random_secret<32>()), {}, false, true}));
        EXPECT_TRUE(queue_tx.try_send(wire::host::HostLeaving{}));
        // With no sender left, the writer sees the end of the queue after these two messages and
        // goes on to close the connection.
        queue_tx.reset();
        tasks.spawn(net::member_writer_task(std::move(host_stream->send), *pair->host, std::move(queue_rx)));

        auto first = co_await net::testing::read_host(guest_stream->recv);
        CO_ASSERT(first.has_value());
        EXPECT_TRUE(std::holds_alternative<wire::host::Succession>(*first));
        auto second = co_await net::testing::read_host(guest_stream->recv);
        CO_ASSERT(second.has_value());
        EXPECT_TRUE(std::holds_alternative<wire::host::HostLeaving>(*second));
        // Waited for only after both messages were read, so the close is seen to follow them.
        const p2p::ConnectionError closed = co_await pair->guest->closed();
        EXPECT_EQ(closed.reason, "fin");
    }());
}

// Ticks are 500 ms apart. Ticks 1 to 5 lie 500 to 2,500 ms after the first link information, still
// under three seconds; tick 6 is at exactly 3,000 ms, which is no longer less than the interval,
// so it sends again.
TEST_F(NetTest, LinkInformationGoesAtTheFirstTickThenEveryThreeSeconds) {
    auto pair = runtime.block_on(net::testing::room_pair());
    ASSERT_TRUE(pair);
    auto [input_tx, input_rx] = task::make_channel<RoomInput>(ROOM_INPUT_CAPACITY);
    task::TaskSet tasks(runtime.executor());
    tasks.spawn(link_report_task(*pair->host, 4, input_tx));
    input_tx.reset();

    std::vector<int> reports;
    std::vector<int> links;
    for (int tick = 0; tick <= 7; ++tick) {
        if (tick > 0) clock->advance(LINK_REPORT_INTERVAL);
        // Waits for the task to be asleep again before the channel is drained, so that what it
        // sent is counted under the tick that caused it.
        clock->wait_for_timers(1);
        for (auto next = input_rx.try_recv(); next; next = input_rx.try_recv()) {
            if (const auto* report = std::get_if<input::PathReport>(&*next)) {
                EXPECT_EQ(report->slot, 4);
                EXPECT_LE(report->loss_permille, 1000u);
                reports.push_back(tick);
            } else if (const auto* link = std::get_if<input::Link>(&*next)) {
                EXPECT_EQ(link->slot, 4);
                EXPECT_TRUE(link->direct);
                links.push_back(tick);
            }
        }
    }
    EXPECT_EQ(reports, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(links, (std::vector<int>{0, 6}));
    // The clock no longer advances, so the task would stay in its sleep; it is cancelled before
    // the pair is closed.
    tasks.cancel_all();
    runtime.block_on(net::testing::close_pair(*pair));
}

TEST(ConnectionLinkInfo, SelectedPathOnly) {
    // The selected path sits at index 1 behind a 5 ms decoy, so a conversion that took the first
    // path would show 5 in the result.
    auto stats = [](std::chrono::nanoseconds rtt, bool relayed) {
        p2p::ConnectionStats s;
        p2p::PathStats other;
        other.rtt = 5ms;
        p2p::PathStats path;
        path.rtt = rtt;
        path.relayed = relayed;
        s.paths = {other, path};
        s.selected = 1;
        return s;
    };
    struct Row {
        const char* name;
        p2p::ConnectionStats stats;
        std::optional<wire::LinkInfo> expected;
    };
    auto unselected = stats(10ms, false);
    unselected.selected.reset();
    auto out_of_range = stats(10ms, false);
    // There are two paths, so 2 is the first index past the end.
    out_of_range.selected = 2;
    // The direct row is one nanosecond short of 1,501 ms and must give 1500, as the conversion
    // cuts off the fraction and does not round.
    const Row rows[] = {
        {"direct", stats(1'500'999'999ns, false), wire::LinkInfo{true, 1500}},
        {"relayed", stats(40ms, true), wire::LinkInfo{false, 40}},
        {"70 seconds saturate", stats(70s, false), wire::LinkInfo{true, 65'535}},
        {"no selected path", unselected, std::nullopt},
        {"selected index out of range", out_of_range, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto info = connection_link_info(row.stats);
        ASSERT_EQ(info.has_value(), row.expected.has_value());
        // Both are empty here, as the assertion above has matched them, and there is nothing to
        // dereference.
        if (!info) continue;
        EXPECT_EQ(info->rtt_ms, row.expected->rtt_ms);
        EXPECT_EQ(info->direct, row.expected->direct);
    }
}

}  // namespace
}  // namespace tolvenar::room
