// The time limits and permit counts of the peer servers. Busy servers refuse
// at once rather than queue; only the send of an offered file waits.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace tolvenar::serve {

inline constexpr std::size_t HANDSHAKE_PERMITS = 8;   // per accept loop
inline constexpr std::size_t SERVICE_PERMITS = 32;    // per accept loop: update and file exchanges
inline constexpr std::size_t RELEASE_SEND_PERMITS = 2;  // per process
inline constexpr std::size_t FILE_SEND_PERMITS = 4;     // per process

inline constexpr std::chrono::seconds HANDSHAKE_TIMEOUT{10};
inline constexpr std::chrono::seconds STEP_TIMEOUT{10};  // each awaited client step
// 60 s plus one second per 32 KiB of the largest release content.
inline constexpr std::chrono::seconds UPDATE_EXCHANGE_LIMIT{3132};
inline constexpr std::chrono::seconds FILE_EXCHANGE_LIMIT{1800};
// 64 KiB per 31.25 ms: at most 2 MiB/s per release upload.
inline constexpr std::chrono::nanoseconds RELEASE_CHUNK_PAUSE{31'250'000};

}  // namespace tolvenar::serve
