/*
 * Runs pairs of loopback endpoints against each other and checks what streams promise: data intact
 * in both directions, ends, resets and stops seen by the other side, and errors after a lost
 * connection. Each test is a coroutine driven by run(), which fails it if it hangs. An opened
 * stream reaches the peer's accept call only after something was sent on it, so the tests write
 * before they accept. Where one side can progress only while the other does, the two run together
 * with the && operator.
 */
#include <asio/experimental/awaitable_operators.hpp>
#include <gtest/gtest.h>

#include <numeric>

#include "quic/endpoint.h"
#include "quic/test_support.h"

namespace tolvenar::p2p {
namespace {

using namespace testing;
using namespace asio::experimental::awaitable_operators;
using io::StreamError;

// Repeatable pseudo-random bytes, so a lost, doubled or swapped piece shows up in a comparison.
// Seed 0 starts x at 1, and the first byte is 0xC6.
std::vector<std::uint8_t> pattern(std::size_t size, std::uint8_t seed) {
    std::vector<std::uint8_t> bytes(size);
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto& b : bytes) {
        x = x * 1103515245u + 12345u;
        // Taken from bits 16 to 23, because the low bits of such a generator repeat after very few
        // steps.
        b = static_cast<std::uint8_t>(x >> 16);
    }
    return bytes;
}

// Leaves the stream unfinished if the write fails and passes that error on. One awaitable for both
// steps can be joined with a reader through &&.
asio::awaitable<Result<void, StreamError>> write_and_finish(QuicSendStream& stream, std::span<const std::uint8_t> data) {
    auto written = co_await stream.write_all(data);
    if (!written) co_return written;
    co_return co_await stream.finish();
}

asio::awaitable<Result<void, StreamError>> read_into(QuicRecvStream& stream, std::span<std::uint8_t> into) {
    co_return co_await stream.read_exact(into);
}

TEST(Streams, BidirectionalCarriesDataBothWaysAndEndsWithFin) {
    run([]() -> asio::awaitable<void> {
        auto pair = co_await connect_pair();
        auto opened = co_await pair.client->open_bi();
        CO_ASSERT(opened.has_value());
        // The view from bytes_of points into a temporary string, which lives until the end of this
        // full expression. The co_await must therefore stay in the same statement.
        CO_ASSERT((co_await write_and_finish(opened->send, bytes_of("hello"))).has_value());
        auto accepted = co_await pair.server->accept_bi();
        CO_ASSERT(accepted.has_value());
        std::array<std::uint8_t, 5> got{};
        CO_ASSERT((co_await accepted->recv.read_exact(got)).has_value());
        EXPECT_EQ(std::string(got.begin(), got.end()), "hello");
        std::array<std::uint8_t, 1> more{};
        // The first read took exactly the five bytes and succeeded; the end shows only when one
        // more byte is asked for, with a count of 0.
        auto end = co_await accepted->recv.read_exact(more);
        CO_ASSERT(!end.has_value());
        EXPECT_EQ(end.error(), (StreamError{StreamError::Kind::FinishedEarly, 0, 0}));

        CO_ASSERT((co_await write_and_finish(accepted->send, bytes_of("world!"))).has_value());
        // Two bytes more than the peer sends, so the read fills six and then meets the FIN.
        std::array<std::uint8_t, 8> reply{};
        auto short_read = co_await opened->recv.read_exact(reply);
        CO_ASSERT(!short_read.has_value());
        // The six bytes that came are in place; FinishedEarly counts them.
        EXPECT_EQ(short_read.error(), (StreamError{StreamError::Kind::FinishedEarly, 0, 6}));
        EXPECT_EQ(std::string(reply.begin(), reply.begin() + 6), "world!");
    });
}

// Each side opens one stream and accepts the other's, so both roles are tried on a single
// connection.
TEST(Streams, UnidirectionalBothWays) {
    run([]() -> asio::awaitable<void> {
        auto pair = co_await connect_pair();
        auto to_server = co_await pair.client->open_uni();
        auto to_client = co_await pair.server->open_uni();
        CO_ASSERT(to_server.has_value() && to_client.has_value());
        CO_ASSERT((co_await write_and_finish(*to_server, bytes_of("up"))).has_value());
        CO_ASSERT((co_await write_and_finish(*to_client, bytes_of("down"))).has_value());
        auto at_server = co_await pair.server->accept_uni();
        auto at_client = co_await pair.client->accept_uni();
        CO_ASSERT(at_server.has_value() && at_client.has_value());
        std::array<std::uint8_t, 2> up{};
        std::array<std::uint8_t, 4> down{};
        CO_ASSERT((co_await at_server->read_exact(up)).has_value());
        CO_ASSERT((co_await at_client->read_exact(down)).has_value());
        EXPECT_EQ(std::string(up.begin(), up.end()), "up");
        EXPECT_EQ(std::string(down.begin(), down.end()), "down");
    });
}

TEST(Streams, LargeTransferPassesFlowControlIntact) {
    run([]() -> asio::awaitable<void> {
        // Small windows make the transfer wait for credit many times over.
        TransportSettings tight;
        // The stream's window is the narrowest of the three, so it is what a single stream hits
        // first: 6 MiB is 96 times 64 KiB.
        tight.stream_receive_window = 64 * 1024;
        tight.receive_window = 128 * 1024;
        tight.send_window = 256 * 1024;
        auto pair = co_await connect_pair(tight);
        // The odd 123 bytes make the last chunk a partial one; the total is 6291579 bytes.
        const auto data = pattern(6 * 1024 * 1024 + 123, 1);
        auto sender = co_await pair.client->open_uni();
        CO_ASSERT(sender.has_value());
        // The first byte makes the stream known to the peer.
        CO_ASSERT((co_await sender->write_all(std::span(data).first(1))).has_value());
        auto receiver = co_await pair.server->accept_uni();
        CO_ASSERT(receiver.has_value());
        std::vector<std::uint8_t> got(data.size());
        got[0] = 0;
        // Both must run at once. A write awaited alone would fill the windows and wait for a
        // reader that has not started.
        auto [sent, received] = co_await (write_and_finish(*sender, std::span(data).subspan(1)) &&
                                          read_into(*receiver, got));
        CO_ASSERT(sent.has_value() && received.has_value());
        EXPECT_TRUE(got == data);
        // Waits until the peer has acknowledged everything, FIN included, which gives the empty
        // optional.
        auto stopped = co_await sender->stopped();
        CO_ASSERT(stopped.has_value());
        EXPECT_FALSE(stopped->has_value());  // read to the end, not stopped
    });
}

TEST(Streams, ResetAndStopReachTheOtherSideWithTheirCodes) {
    run([]() -> asio::awaitable<void> {
        auto pair = co_await connect_pair();
        // Reset: the reader learns the code.
        auto opened = co_await pair.client->open_bi();
        CO_ASSERT(opened.has_value());
        CO_ASSERT((co_await opened->send.write_all(bytes_of("x"))).has_value());
        auto accepted = co_await pair.server->accept_bi();
        CO_ASSERT(accepted.has_value());
        opened->send.reset(42);
        // Room for two bytes when only one was sent: the read cannot complete on the "x", so it
        // has to end with the reset.
        std::array<std::uint8_t, 2> two{};
        auto reset = co_await accepted->recv.read_exact(two);
        CO_ASSERT(!reset.has_value());
        EXPECT_EQ(reset.error(), (StreamError{StreamError::Kind::ResetByPeer, 42}));
        // Writing after our own reset is refused.
        auto after_reset = co_await opened->send.write_all(bytes_of("y"));
        CO_ASSERT(!after_reset.has_value());
        EXPECT_EQ(after_reset.error().kind, StreamError::Kind::ClosedStream);

        // Stop: the writer learns the code, both from writing and from stopped().
        accepted->recv.stop(9);  // no-op: already reset
        // Stops the other direction of the same stream. The client's reset ended only its own
        // sending half, so the server's half is still open to be stopped.
        opened->recv.stop(17);
        auto stopped = co_await accepted->send.stopped();
        CO_ASSERT(stopped.has_value());
        EXPECT_EQ(*stopped, std::optional<std::uint64_t>(17));
        // The stop code stays with the stream after stopped() has returned it, so the write is
        // refused with the same 17.
        auto refused = co_await accepted->send.write_all(bytes_of("z"));
        CO_ASSERT(!refused.has_value());
        EXPECT_EQ(refused.error(), (StreamError{StreamError::Kind::StoppedByPeer, 17}));
    });
}

// Checks both ends: the server learns of the close from the network, the client from its own call.
TEST(Streams, ConnectionLossEndsReadsAndWrites) {
    run([]() -> asio::awaitable<void> {
        auto pair = co_await connect_pair();
        auto opened = co_await pair.client->open_bi();
        CO_ASSERT(opened.has_value());
        CO_ASSERT((co_await opened->send.write_all(bytes_of("x"))).has_value());
        auto accepted = co_await pair.server->accept_bi();
        CO_ASSERT(accepted.has_value());
        pair.client->close(0, "fin");
        // The one byte sent before the close may still be delivered, so a read of one byte could
        // succeed; two cannot.
        std::array<std::uint8_t, 2> two{};
        auto read = co_await accepted->recv.read_exact(two);
        CO_ASSERT(!read.has_value());
        EXPECT_EQ(read.error().kind, StreamError::Kind::ConnectionLost);
        auto write = co_await accepted->send.write_all(bytes_of("y"));
        CO_ASSERT(!write.has_value());
        EXPECT_EQ(write.error().kind, StreamError::Kind::ConnectionLost);
        // The closing side gets the same error on its own handle, not ClosedStream, as it never
        // finished this stream.
        auto finish = co_await opened->send.finish();
        CO_ASSERT(!finish.has_value());
        EXPECT_EQ(finish.error().kind, StreamError::Kind::ConnectionLost);
    });
}

// Reports through the reference as well as the return value, so that close_first can see mid-run
// whether the open has completed.
asio::awaitable<bool> open_second(Connection& connection, bool& opened) {
    auto second = co_await connection.open_bi();
    opened = second.has_value();
    co_return opened;
}

// Ends both directions from both sides and reads each to its end, because a bidirectional stream
// closes only when both halves are done. The results are dropped: the test judges by the two
// flags.
asio::awaitable<void> close_first(Connection& client, Connection& server, BiStream& first, bool& second_opened,
                                  bool& opened_too_early) {
    auto accepted = co_await server.accept_bi();
    if (!accepted) co_return;
    // While the first stream is open the second must not open.
    std::array<std::uint8_t, 1> one{};
    (void)co_await accepted->recv.read_exact(one);
    // Sampled before either side finishes, after the first byte has crossed the connection, which
    // gives a wrongly allowed open time to show.
    opened_too_early = second_opened;
    (void)co_await first.send.finish();
    (void)co_await accepted->send.finish();
    (void)co_await accepted->recv.read_exact(one);  // its end
    (void)co_await first.recv.read_exact(one);      // its end
    (void)client;
}

TEST(Streams, SecondBidirectionalStreamWaitsUntilTheFirstCloses) {
    run([]() -> asio::awaitable<void> {
        auto pair = co_await connect_pair();
        auto first = co_await pair.client->open_bi();
        CO_ASSERT(first.has_value());
        CO_ASSERT((co_await first->send.write_all(bytes_of("1"))).has_value());
        bool second_opened = false;
        // Starts as true, so the test fails if close_first returns early without taking its
        // sample.
        bool opened_too_early = true;
        // The open waits for the close, so awaiting it first by itself would hang until the guard
        // ran out.
        co_await (open_second(*pair.client, second_opened) &&
                  close_first(*pair.client, *pair.server, *first, second_opened, opened_too_early));
        EXPECT_FALSE(opened_too_early);
        EXPECT_TRUE(second_opened);
    });
}

}  // namespace
}  // namespace tolvenar::p2p
