// Why one served exchange ended early. The peer never sees these: the
// connection's close is all it gets, and the value is dropped after it.
#pragma once

#include <variant>

#include "errors/core_error.h"
#include "io/byte_stream.h"
#include "quic/types.h"
#include "result/result.h"
#include "task/timer.h"

namespace tolvenar::serve {

using ServeError = std::variant<task::TimedOut, io::StreamError, p2p::ConnectionError, CoreError>;
using ServeResult = Result<void, ServeError>;

}  // namespace tolvenar::serve
