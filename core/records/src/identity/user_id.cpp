/*
 * Turns raw bytes into device ids, hashes those ids for maps, and builds identity keys around an
 * Ed25519 key pair.
 */
#include "identity/user_id.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>

#include "crypto/random.h"

namespace tolvenar::identity {

UserId::UserId(std::span<const std::uint8_t, 32> bytes) {
    std::copy(bytes.begin(), bytes.end(), m_bytes.begin());
}

// The constructor does no check of its own, so outside bytes must pass here first; bytes that give
// no curve point yield none.
std::optional<UserId> UserId::from_bytes(std::span<const std::uint8_t, 32> bytes) {
    if (!crypto::ed25519_point_decompresses(bytes)) return std::nullopt;
    return UserId(bytes);
}

// The id is read from m_key_pair, not from the moved-from parameter, so m_key_pair must stay
// declared before m_user_id.
IdentityKey::IdentityKey(crypto::Ed25519KeyPair key_pair)
    : m_key_pair(std::move(key_pair)), m_user_id(m_key_pair.public_key()) {}

IdentityKey IdentityKey::from_seed(std::span<const std::uint8_t, 32> seed) {
    return IdentityKey(crypto::Ed25519KeyPair::from_seed(seed));
}

std::size_t user_id_hash(const UserId& id) noexcept {
    static const SecretArray<crypto_shorthash_KEYBYTES> key = crypto::random_secret<crypto_shorthash_KEYBYTES>();
    unsigned char out[crypto_shorthash_BYTES];
    crypto_shorthash(out, id.bytes().data(), id.bytes().size(), key.data());
    std::size_t h;
    std::memcpy(&h, out, sizeof h);
    return h;
}

IdentityKey IdentityKey::generate() { return IdentityKey(crypto::Ed25519KeyPair::generate()); }

}  // namespace tolvenar::identity
