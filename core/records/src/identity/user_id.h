// The device identity: the Ed25519 key pair of one installation. Its public
// key, the UserId, names the device everywhere; the IdentityKey signs the
// device's own statements.
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "crypto/ed25519.h"
#include "secret/secure_bytes.h"

namespace tolvenar::identity {

// A 32-byte Ed25519 public key that decompresses to a curve point; no value
// is made from other bytes.
class UserId {
public:
    static std::optional<UserId> from_bytes(std::span<const std::uint8_t, 32> bytes);

    const std::array<std::uint8_t, 32>& bytes() const { return m_bytes; }

    auto operator<=>(const UserId&) const = default;

private:
    explicit UserId(std::span<const std::uint8_t, 32> bytes);
    friend class IdentityKey;
    std::array<std::uint8_t, 32> m_bytes{};
};

// A UserId as messages carry it (as its ID text on the wire).
using DeviceId = UserId;

// The device's Ed25519 secret key (its 32-byte seed). Move-only, zeroed on
// release. Reading and writing its file belongs to the settings store.
class IdentityKey {
public:
    static IdentityKey from_seed(std::span<const std::uint8_t, 32> seed);
    // A new key from the system's secure random source.
    static IdentityKey generate();

    IdentityKey clone() const { return from_seed(seed()); }

    UserId user_id() const { return m_user_id; }
    // The 32 secret bytes, for the key file; never log or show them.
    std::span<const std::uint8_t, 32> seed() const { return m_key_pair.seed(); }
    const crypto::Ed25519KeyPair& key_pair() const { return m_key_pair; }
    crypto::Ed25519Signature sign(std::span<const std::uint8_t> message) const { return m_key_pair.sign(message); }

private:
    explicit IdentityKey(crypto::Ed25519KeyPair key_pair);
    crypto::Ed25519KeyPair m_key_pair;
    UserId m_user_id;
};

}  // namespace tolvenar::identity

namespace tolvenar::identity {
// SipHash under a key drawn once per process: peers choose the IDs that land
// in our maps, so a plain slice of the bytes would let them flood one bucket.
std::size_t user_id_hash(const UserId& id) noexcept;
}  // namespace tolvenar::identity

template <>
struct std::hash<tolvenar::identity::UserId> {
    std::size_t operator()(const tolvenar::identity::UserId& id) const noexcept {
        return tolvenar::identity::user_id_hash(id);
    }
};
