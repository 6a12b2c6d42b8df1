// The system's secure random source (libsodium's, backed by getrandom).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "secret/secure_bytes.h"

namespace tolvenar::crypto {

// Fills the buffer; it has no failure path.
void random_bytes(std::span<std::uint8_t> out);

// Fresh secret key material, such as a room key or a key seed.
template <std::size_t N>
SecretArray<N> random_secret() {
    SecretArray<N> out;
    random_bytes(out.mutable_bytes());
    return out;
}

}  // namespace tolvenar::crypto
