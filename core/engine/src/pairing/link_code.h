// The phone-link code: an 8-character code derived from a fresh 32-byte
// secret, published with the link endpoint's address for ten minutes and
// good for one pairing. A renewal or a stop retires the code in use and
// withdraws its record.
#pragma once

#include <asio/awaitable.hpp>

#include <chrono>
#include <memory>

#include "errors/core_error.h"
#include "pairing/link_endpoint.h"
#include "records/code_publisher.h"
#include "result/result.h"

namespace tolvenar::pairing {

inline constexpr std::chrono::seconds LINK_CODE_LIFE{600};

// Retires the current code, if any, and starts a new one. Called from the
// interface thread; the tasks run on the handle's runtime.
Result<void, CoreError> renew_link_code(const std::shared_ptr<LinkHandle>& handle);

// Retires the current code without starting another.
asio::awaitable<void> stop_link_code(std::shared_ptr<LinkHandle> handle);

// Ends the code's secret 600 s after it was made, unless a newer code took
// its place, and withdraws the code's record.
asio::awaitable<void> link_code_expiry_task(std::shared_ptr<LinkState> state, LinkSecret secret,
                                            std::shared_ptr<records::CodePublisher> publisher);

// None while no code is active (no secret, or an empty slot); otherwise
// the publication's own state.
records::CodeStatus current_link_code(LinkHandle& handle);

}  // namespace tolvenar::pairing
