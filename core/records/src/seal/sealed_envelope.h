// The sealed envelope: a member's identity, and its signature on the chat
// key it uses in one room and slot, encrypted to the recipient key of its
// status document (X25519, SHA-256, AES-256-GCM). Only the holder of that
// recipient's secret can open it; this program only seals.
#pragma once

#include <cstdint>
#include <span>

#include "crypto/ed25519.h"
#include "errors/core_error.h"
#include "identity/user_id.h"
#include "result/result.h"
#include "secret/secure_bytes.h"
#include "wire/records.h"

namespace tolvenar::seal {

inline constexpr std::size_t SEALED_BYTES = 112;  // identity key and signature, encrypted, then the tag
inline constexpr std::string_view STATEMENT_LABEL = "tolvenar-sobre/1";

struct SealedEnvelope {
    wire::Seal seal;
    crypto::Ed25519KeyPair chat_signer;  // signs the member's chat items while room key and slot hold
    SecretArray<32> room_key;             // the room key the seal was made for
    std::uint16_t slot = 0;               // the slot the seal was made for
};

// The text the identity signs, which is also the associated data of the
// encryption: the label, the room key and the chat key in lower-case hex and
// the slot in decimal, one per line, without a final line feed. It holds the
// room key, so it stays in a zeroing buffer.
SecureBytes seal_statement(std::span<const std::uint8_t, 32> room_key, std::uint16_t slot,
                           std::span<const std::uint8_t, 32> chat_key);

// A fresh chat key pair and its seal. The only failure is a recipient key of
// small order: Protocol "no se pudo cerrar el sobre".
Result<SealedEnvelope, CoreError> seal_envelope(const identity::IdentityKey& identity,
                                                std::span<const std::uint8_t, 32> recipient,
                                                std::span<const std::uint8_t, 32> room_key, std::uint16_t slot);

}  // namespace tolvenar::seal
