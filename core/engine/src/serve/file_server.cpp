#include "serve/file_server.h"

#include <array>
#include <cstdint>
#include <optional>

#include "protocol/facts.h"
#include "serve/limits.h"
#include "task/task.h"
#include "transfer/registry.h"

namespace tolvenar::serve {
namespace {

struct Request {
    p2p::BiStream stream;
    transfer::Token token{};
};

asio::awaitable<Result<Request, ServeError>> read_request(p2p::Connection& connection) {
    auto accepted = co_await connection.accept_bi();
    if (!accepted) co_return fail(ServeError(accepted.error()));
    Request request{accepted.release_value(), {}};
    auto read = co_await request.stream.recv.read_exact(request.token);
    if (!read) co_return fail(ServeError(read.error()));
    co_return request;
}

std::array<std::uint8_t, 8> u64_le(std::uint64_t value) {
    std::array<std::uint8_t, 8> out{};
    for (int i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
    return out;
}

// Writes the length and the bytes under a sending turn; the turn and the
// file's reference go as soon as the bytes are written.
asio::awaitable<ServeResult> send_offered(p2p::QuicSendStream& stream, transfer::OfferedFilePtr file) {
    task::Permit turn = co_await file_send_permits().acquire();
    // The length sent is the length of the bytes sent, whatever the record
    // says, so that the answer and the content can never disagree.
    const auto length = u64_le(file->bytes.size());
    auto wrote = co_await write(stream, length);
    if (!wrote) co_return wrote;
    co_return co_await write(stream, file->bytes);
}

}  // namespace

task::Semaphore& file_send_permits() {
    static task::Semaphore permits(FILE_SEND_PERMITS);
    return permits;
}

asio::awaitable<ServeResult> serve_file(p2p::Connection connection) {
    auto timed = co_await task::with_timeout(STEP_TIMEOUT, read_request(connection));
    if (!timed) co_return fail(ServeError(task::TimedOut{}));
    auto requested = timed.release_value();
    if (!requested) co_return fail(requested.error());
    Request request = requested.release_value();

    std::optional<transfer::OfferedFilePtr> file = transfer::find_active_transfer(transfer::token_halves(request.token));
    if (!file) {
        const auto unknown = u64_le(protocol::NO_SUCH_FILE);
        auto wrote = co_await write(request.stream.send, unknown);
        if (!wrote) co_return wrote;
    } else {
        auto sent = co_await send_offered(request.stream.send, std::move(*file));
        if (!sent) co_return sent;
    }
    auto finished = co_await request.stream.send.finish();
    if (!finished) co_return fail(ServeError(finished.error()));
    auto acknowledged = co_await request.stream.send.stopped();
    if (!acknowledged) co_return fail(ServeError(acknowledged.error()));
    co_return ServeResult{};
}

}  // namespace tolvenar::serve
