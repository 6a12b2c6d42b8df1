// Argon2id, version 19 (0x13), from the reference library: libsodium's
// password hashing takes only 16-byte salts.
#pragma once

#include <cstdint>
#include <span>

#include "result/result.h"

namespace tolvenar::crypto {

struct Argon2Params {
    std::uint32_t passes = 3;
    std::uint32_t memory_kib = 32768;
    std::uint32_t lanes = 1;
};

// Blocking and memory-hungry (memory_kib of it); never call it on a task
// runtime worker. The output length is out.size(); no secret, no associated data.
Result<void, Error> argon2id_hash(std::span<const std::uint8_t> password, std::span<const std::uint8_t> salt,
                                  const Argon2Params& params, std::span<std::uint8_t> out);

}  // namespace tolvenar::crypto
