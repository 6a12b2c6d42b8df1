// The server side of "tolvenar/update/1": the release this device holds in
// its ReleaseSlot, offered to a peer and sent at a paced rate on request.
#pragma once

#include <asio/awaitable.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "errors/core_error.h"
#include "quic/endpoint.h"
#include "result/result.h"
#include "serve/serve_error.h"
#include "task/sync.h"
#include "update/release_slot.h"
#include "update/release_trailer.h"

namespace tolvenar::serve {

using update::UPDATE_ALPN;
using update::UPDATE_GREETING;
inline constexpr std::size_t RELEASE_CHUNK = 65'536;
using update::RELEASE_TRAILER_BYTES;

// Release contents sent at once in the whole process; taken without waiting.
task::Semaphore& release_send_permits();

// Where serve_release finds what to offer, read once per exchange.
using ReleaseSource = std::function<std::optional<update::LocalRelease>()>;

// A copy of what the slot holds, taken under its read lock.
std::optional<update::LocalRelease> clone_local_release(const update::ReleaseSlot& slot);

// A permit passes through; none becomes "demasiados envíos a la vez".
Result<task::Permit, CoreError> too_many_sends_error(std::optional<task::Permit> permit);

// A failure to open or read the release file becomes a Protocol error
// carrying the system's own description.
template <class T>
Result<T, CoreError> transfer_error_text(Result<T, std::error_code> opened) {
    if (opened) return opened.release_value();
    return fail(CoreError::protocol(opened.error().message()));
}

// One zero-filled buffer of RELEASE_CHUNK bytes per exchange.
std::vector<std::uint8_t> new_chunk_buffer();

using update::encode_release_trailer;

// One update exchange on an established connection; the caller closes the
// connection with "fin" afterwards and bounds the whole of it.
asio::awaitable<ServeResult> serve_release(p2p::Connection connection, ReleaseSource source);

}  // namespace tolvenar::serve
