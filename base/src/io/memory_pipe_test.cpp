/*
 * Drives the pipe on an io_context by hand. In the read tests a read is spawned and polled until
 * it parks, then the test acts on one end and runs the context to see how the read ends. A parked
 * read counts as outstanding work, so poll() does not leave the context stopped and later calls
 * need no restart.
 */
#include "io/memory_pipe.h"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace tolvenar::io {
namespace {

using Bytes = std::vector<std::uint8_t>;
using StreamResult = Result<void, StreamError>;

// Coroutines take their state as parameters: a lambda's captures would
// die with the closure before the coroutine resumes.
asio::awaitable<void> read_into(MemoryRecvStream& stream, Bytes& into, std::optional<StreamResult>& out) {
    out.emplace(co_await stream.read_exact(into));
}

asio::awaitable<void> write_bytes(MemorySendStream& stream, Bytes bytes) {
    auto r = co_await stream.write_all(bytes);
    EXPECT_TRUE(r.has_value());
}

void rethrow(std::exception_ptr e) {
    // Thrown out of poll() or run(), an exception from a coroutine fails the test instead of
    // vanishing.
    if (e) std::rethrow_exception(e);
}

// Starts a read that parks; its result lands in `out`.
void start_read(asio::io_context& context, MemoryRecvStream& stream, Bytes& into, std::optional<StreamResult>& out,
                asio::cancellation_slot slot = {}) {
    // The slot reaches the coroutine through the completion handler it is bound to. The stream,
    // the buffer and the result are held by reference and must outlive the read.
    asio::co_spawn(context, read_into(stream, into, out), asio::bind_cancellation_slot(slot, rethrow));
}

void write(asio::io_context& context, MemorySendStream& stream, Bytes bytes) {
    asio::co_spawn(context, write_bytes(stream, std::move(bytes)), rethrow);
}

TEST(MemoryPipe, AParkedReadCompletesOnceEveryByteHasArrived) {
    asio::io_context context;
    auto pipe = make_memory_pipe();
    Bytes into(5);
    std::optional<StreamResult> result;
    start_read(context, *pipe.recv, into, result);
    context.poll();
    EXPECT_FALSE(result);

    // Two of five bytes wake the read, which copies nothing and parks again. The next four make
    // six: it takes five and leaves one buffered.
    write(context, *pipe.send, {1, 2});
    context.poll();
    EXPECT_FALSE(result);
    write(context, *pipe.send, {3, 4, 5, 6});
    context.run();
    ASSERT_TRUE(result && result->has_value());
    EXPECT_EQ(into, (Bytes{1, 2, 3, 4, 5}));
    EXPECT_EQ(pipe.recv->buffered(), 1u);
}

TEST(MemoryPipe, EndsAndErrorsReachAParkedRead) {
    struct Row {
        const char* name;
        void (*impair)(MemoryPipe&);
        StreamError expected;
    };
    // The first row drops the sender through unique_ptr::reset, which ends the stream with two of
    // four bytes there. The second calls the stream's own reset, whose error hides the buffered
    // bytes.
    const Row rows[] = {
        {"finish after two bytes", [](MemoryPipe& p) { p.send.reset(); }, {StreamError::Kind::FinishedEarly, 0, 2}},
        {"reset", [](MemoryPipe& p) { p.send->reset(4); }, {StreamError::Kind::ResetByPeer, 4}},
        {"connection lost", [](MemoryPipe& p) { p.recv->lose_connection(); }, {StreamError::Kind::ConnectionLost}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        asio::io_context context;
        auto pipe = make_memory_pipe();
        // The write is spawned first, so the read finds two of its four bytes and parks.
        write(context, *pipe.send, {9, 9});
        Bytes into(4);
        std::optional<StreamResult> result;
        start_read(context, *pipe.recv, into, result);
        context.poll();
        ASSERT_FALSE(result);
        // This runs outside the context: the wake-up is posted and takes effect in run().
        row.impair(pipe);
        context.run();
        ASSERT_TRUE(result && result->is_error());
        EXPECT_EQ(result->error(), row.expected);
    }
}

TEST(MemoryPipe, CancellingAParkedReadEndsIt) {
    asio::io_context context;
    auto pipe = make_memory_pipe();
    asio::cancellation_signal signal;
    Bytes into(1);
    std::optional<StreamResult> result;
    start_read(context, *pipe.recv, into, result, signal.slot());
    context.poll();
    ASSERT_FALSE(result);
    // Coroutines started with co_spawn react to terminal cancellation by default. The aborted wait
    // comes back as ConnectionLost, not as an exception.
    signal.emit(asio::cancellation_type::terminal);
    context.run();
    ASSERT_TRUE(result && result->is_error());
    EXPECT_EQ(result->error().kind, StreamError::Kind::ConnectionLost);
}

TEST(MemoryPipe, DroppingTheReaderStopsTheWriter) {
    asio::io_context context;
    auto pipe = make_memory_pipe();
    pipe.recv.reset();
    std::optional<StreamResult> result;
    const Bytes one{1};
    // This lambda may capture because body itself lives until run() has returned.
    auto body = [&]() -> asio::awaitable<void> { result.emplace(co_await pipe.send->write_all(one)); };
    asio::co_spawn(context, body(), rethrow);
    context.run();
    ASSERT_TRUE(result && result->is_error());
    EXPECT_EQ(result->error(), (StreamError{StreamError::Kind::StoppedByPeer, 0}));
}

}  // namespace
}  // namespace tolvenar::io
