// Sealed records: content encrypted with a BLAKE3 keystream and
// authenticated with a BLAKE3 keyed tag, both keys derived from one 32-byte
// sealing key. Layout: 16-byte nonce, ciphertext, 32-byte tag.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "secret/secure_bytes.h"

namespace tolvenar::records {

inline constexpr std::size_t SEALED_NONCE_BYTES = 16;
inline constexpr std::size_t SEALED_TAG_BYTES = 32;
inline constexpr std::size_t SEALED_OVERHEAD_BYTES = SEALED_NONCE_BYTES + SEALED_TAG_BYTES;

// XORs the keystream of (sealing key, nonce) into the buffer; the same call
// encrypts and decrypts.
void code_cipher(const SecretArray<32>& sealing_key, std::span<const std::uint8_t, SEALED_NONCE_BYTES> nonce,
                 std::span<std::uint8_t> buffer);

// A fresh random nonce every time, so sealing twice never gives the same bytes.
std::vector<std::uint8_t> seal_code_record(const SecretArray<32>& sealing_key, std::span<const std::uint8_t> plaintext);

// Nothing for anything shorter than the overhead or with a wrong tag.
std::optional<SecureBytes> open_code_record(const SecretArray<32>& sealing_key, std::span<const std::uint8_t> sealed);

}  // namespace tolvenar::records
