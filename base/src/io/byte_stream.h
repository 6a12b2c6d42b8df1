// Abstract one-way byte streams, as the QUIC streams of the endpoint offer
// them. Frame codecs and stream writers are written against these, so they
// run unchanged over QUIC and over the in-memory pipes of the tests.
#pragma once

#include <asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <span>

#include "result/result.h"

namespace tolvenar::io {

struct StreamError {
    enum class Kind : std::uint8_t {
        StoppedByPeer,    // the peer asked us to stop sending (code)
        ResetByPeer,      // the peer abandoned its sending side (code)
        ConnectionLost,   // the connection ended
        ClosedStream,     // the stream was already finished or closed locally
        ZeroRttRejected,  // early data was refused
        FinishedEarly,    // the stream ended before the bytes asked for (bytes_read)
    };
    Kind kind;
    std::uint64_t code = 0;        // application error code for StoppedByPeer and ResetByPeer
    std::size_t bytes_read = 0;    // for FinishedEarly: how many of the asked bytes had arrived

    bool operator==(const StreamError&) const = default;
};

class SendStream {
public:
    virtual ~SendStream() = default;
    // Completes once the transport has taken every byte.
    virtual asio::awaitable<Result<void, StreamError>> write_all(std::span<const std::uint8_t> bytes) = 0;
    // Ends the sending side; the peer reads the end after the data already written.
    virtual asio::awaitable<Result<void, StreamError>> finish() = 0;
};

class RecvStream {
public:
    virtual ~RecvStream() = default;
    // Fills `into` completely, or fails; FinishedEarly tells how much had arrived.
    virtual asio::awaitable<Result<void, StreamError>> read_exact(std::span<std::uint8_t> into) = 0;
};

}  // namespace tolvenar::io
