// Why one served exchange ended early, and the write that ends one when its
// stream fails. The peer never sees these: the connection's close is all it
// gets, and the value is dropped after it.
#pragma once

#include <cstdint>
#include <span>
#include <variant>

#include <asio/awaitable.hpp>

#include "errors/core_error.h"
#include "io/byte_stream.h"
#include "quic/types.h"
#include "result/result.h"
#include "task/timer.h"

namespace tolvenar::p2p {
class QuicSendStream;
}

namespace tolvenar::serve {

using ServeError = std::variant<task::TimedOut, io::StreamError, p2p::ConnectionError, CoreError>;
using ServeResult = Result<void, ServeError>;

// Writes all the bytes; a failed write ends the exchange with its error.
asio::awaitable<ServeResult> write(p2p::QuicSendStream& stream, std::span<const std::uint8_t> bytes);

}  // namespace tolvenar::serve
