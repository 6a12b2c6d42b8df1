/*
 * Wraps a stream's write error as a ServeError, so that a serving coroutine can return it and
 * stop.
 */
#include "serve/serve_error.h"

#include "quic/endpoint.h"

namespace tolvenar::serve {

asio::awaitable<ServeResult> write(p2p::QuicSendStream& stream, std::span<const std::uint8_t> bytes) {
    auto wrote = co_await stream.write_all(bytes);
    if (!wrote) co_return fail(ServeError(wrote.error()));
    co_return ServeResult{};
}

}  // namespace tolvenar::serve
