/*
 * Derives X25519 public keys and shared secrets with libsodium's scalar multiplication. A failed
 * base-point multiple is fatal, while a refused peer key is returned as an error, because that key
 * comes from the other side and the caller must handle it.
 */
#include "crypto/x25519.h"

#include <sodium.h>

#include "crypto/sodium_init.h"

namespace tolvenar::crypto {

X25519PublicKey x25519_public_key(const SecretArray<32>& secret) {
    ensure_sodium();
    X25519PublicKey out;
    if (crypto_scalarmult_base(out.data(), secret.data()) != 0) fatal("X25519 base-point multiple failed");
    return out;
}

Result<SecretArray<32>, Error> x25519_shared_secret(const SecretArray<32>& secret,
                                                    std::span<const std::uint8_t, 32> peer_public_key) {
    ensure_sodium();
    SecretArray<32> shared;
    // libsodium itself refuses an all-zero result with -1.
    if (crypto_scalarmult(shared.data(), secret.data(), peer_public_key.data()) != 0)
        return fail(Error{"the peer's X25519 key is of small order"});
    return shared;
}

}  // namespace tolvenar::crypto
