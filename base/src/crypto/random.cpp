/*
 * Fills a caller's buffer from libsodium's generator after initialising the library; empty spans
 * are skipped.
 */
#include "crypto/random.h"

#include <sodium.h>

#include "crypto/sodium_init.h"

namespace tolvenar::crypto {

void random_bytes(std::span<std::uint8_t> out) {
    ensure_sodium();
    if (!out.empty()) randombytes_buf(out.data(), out.size());
}

}  // namespace tolvenar::crypto
