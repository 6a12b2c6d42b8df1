// Ed25519 (RFC 8032): key pairs from a 32-byte seed, signing, verification,
// and the validity rule for public keys that arrive as bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "secret/secure_bytes.h"

namespace tolvenar::crypto {

inline constexpr std::size_t ED25519_SEED_LEN = 32;
inline constexpr std::size_t ED25519_PUBLIC_KEY_LEN = 32;
inline constexpr std::size_t ED25519_SIGNATURE_LEN = 64;

using Ed25519PublicKey = std::array<std::uint8_t, ED25519_PUBLIC_KEY_LEN>;
using Ed25519Signature = std::array<std::uint8_t, ED25519_SIGNATURE_LEN>;

// An expanded key pair. Move-only; the secret half is zeroed on release.
class Ed25519KeyPair {
public:
    static Ed25519KeyPair from_seed(std::span<const std::uint8_t, ED25519_SEED_LEN> seed);
    // A fresh key pair from the secure random source.
    static Ed25519KeyPair generate();

    Ed25519KeyPair clone() const { return from_seed(seed()); }

    const Ed25519PublicKey& public_key() const { return m_public; }
    std::span<const std::uint8_t, ED25519_SEED_LEN> seed() const { return m_secret.bytes().first<ED25519_SEED_LEN>(); }
    Ed25519Signature sign(std::span<const std::uint8_t> message) const;

private:
    Ed25519KeyPair() = default;
    SecretArray<64> m_secret;  // libsodium's form: the seed, then the public key
    Ed25519PublicKey m_public{};
};

// Plain Ed25519 verification without context. libsodium also refuses
// small-order and non-canonical keys and signatures here.
bool ed25519_verify(std::span<const std::uint8_t, ED25519_PUBLIC_KEY_LEN> public_key,
                    std::span<const std::uint8_t> message,
                    std::span<const std::uint8_t, ED25519_SIGNATURE_LEN> signature);

// True when the 32 bytes decompress to a point of the curve (RFC 8032
// decoding: y below the field prime, x² = (y² − 1) / (d·y² + 1) a square, and
// no sign bit on x = 0). This is looser than libsodium's
// crypto_core_ed25519_is_valid_point, which also refuses small-order and
// mixed-order points; public keys read from texts and messages use this rule.
bool ed25519_point_decompresses(std::span<const std::uint8_t, ED25519_PUBLIC_KEY_LEN> encoding);

}  // namespace tolvenar::crypto
