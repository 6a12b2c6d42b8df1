// An in-memory one-way stream: what one side writes, the other reads, with
// the ending and error kinds of a real transport stream. For tests of every
// layer that speaks over SendStream/RecvStream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "io/byte_stream.h"

namespace tolvenar::io {

namespace detail {
struct PipeState;
}

class MemorySendStream final : public SendStream {
public:
    explicit MemorySendStream(std::shared_ptr<detail::PipeState> state) : m_state(std::move(state)) {}
    // Dropping the sending side without an error ends it cleanly, as a finish.
    ~MemorySendStream() override;

    asio::awaitable<Result<void, StreamError>> write_all(std::span<const std::uint8_t> bytes) override;
    asio::awaitable<Result<void, StreamError>> finish() override;

    // Abandons the stream: the reader sees ResetByPeer with this code.
    void reset(std::uint64_t code);
    // Both sides see ConnectionLost from now on.
    void lose_connection();
    // Every later write fails with this error (ZeroRttRejected, ClosedStream, ...).
    void fail_writes(StreamError error);
    // Bytes taken by write_all so far.
    std::size_t bytes_written() const;

private:
    std::shared_ptr<detail::PipeState> m_state;
};

class MemoryRecvStream final : public RecvStream {
public:
    explicit MemoryRecvStream(std::shared_ptr<detail::PipeState> state) : m_state(std::move(state)) {}
    // Dropping the receiving side stops the sender with code 0.
    ~MemoryRecvStream() override;

    // Waits until enough bytes, the end or an error has arrived. A waiting
    // read honours per-operation cancellation.
    asio::awaitable<Result<void, StreamError>> read_exact(std::span<std::uint8_t> into) override;

    // Asks the sender to stop: its writes fail with StoppedByPeer and this code.
    void stop(std::uint64_t code);
    void lose_connection();
    // Bytes written and not yet read.
    std::size_t buffered() const;

private:
    std::shared_ptr<detail::PipeState> m_state;
};

struct MemoryPipe {
    std::unique_ptr<MemorySendStream> send;
    std::unique_ptr<MemoryRecvStream> recv;
};

MemoryPipe make_memory_pipe();

}  // namespace tolvenar::io
