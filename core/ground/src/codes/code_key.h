// The code key: a code text stretched with Argon2id into an Ed25519 key pair
// that names and signs the published record, and a key that seals its content.
#pragma once

#include <cstdint>
#include <string_view>

#include "codes/short_code.h"
#include "crypto/argon2id.h"
#include "crypto/ed25519.h"
#include "secret/secure_bytes.h"

namespace tolvenar::codes {

// Argon2id version 19: 32,768 KiB, 3 passes, 1 lane, 64 bytes of output.
inline constexpr crypto::Argon2Params CODE_ARGON2_PARAMS{3, 32768, 1};

// Move-only; its seed and sealing key are zeroed on release.
class CodeKey {
public:
    CodeKey(crypto::Ed25519KeyPair signing_key, SecretArray<32> sealing_key)
        : m_signing_key(std::move(signing_key)), m_sealing_key(std::move(sealing_key)) {}

    CodeKey clone() const { return CodeKey(m_signing_key.clone(), m_sealing_key.clone()); }

    // Signs the published record; its public key is the record's name.
    const crypto::Ed25519KeyPair& signing_key() const { return m_signing_key; }
    const crypto::Ed25519PublicKey& public_key() const { return m_signing_key.public_key(); }
    // Encrypts and authenticates the record's content.
    const SecretArray<32>& sealing_key() const { return m_sealing_key; }

private:
    crypto::Ed25519KeyPair m_signing_key;
    SecretArray<32> m_sealing_key;
};

// Blocking: about 32 MiB of memory and three passes over it. Never call it on
// a task runtime worker. The text is used as given; callers pass the
// normalised code.
CodeKey code_key_from_text(std::string_view code_text, CodeMode mode);

}  // namespace tolvenar::codes
