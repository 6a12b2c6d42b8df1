// X25519 (RFC 7748) key agreement.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "result/result.h"
#include "secret/secure_bytes.h"

namespace tolvenar::crypto {

using X25519PublicKey = std::array<std::uint8_t, 32>;

// The public key of a 32-byte secret (clamped as RFC 7748 says), X25519(secret, 9).
X25519PublicKey x25519_public_key(const SecretArray<32>& secret);

// X25519(secret, peer). An all-zero result (a peer key of small order) is an
// error, since it would make the shared secret known to anyone.
Result<SecretArray<32>, Error> x25519_shared_secret(const SecretArray<32>& secret,
                                                    std::span<const std::uint8_t, 32> peer_public_key);

}  // namespace tolvenar::crypto
