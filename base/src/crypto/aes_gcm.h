// AES-256-GCM (NIST SP 800-38D) with a 12-byte nonce and a 16-byte tag.
// libsodium's version needs AES-NI and PCLMUL; elsewhere GnuTLS does the work,
// with identical output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "result/result.h"

namespace tolvenar::crypto {

inline constexpr std::size_t AES_GCM_KEY_LEN = 32;
inline constexpr std::size_t AES_GCM_NONCE_LEN = 12;
inline constexpr std::size_t AES_GCM_TAG_LEN = 16;

// out receives the ciphertext followed by the tag: plaintext.size() + 16 bytes.
Result<void, Error> aes256gcm_encrypt(std::span<const std::uint8_t, AES_GCM_KEY_LEN> key,
                                      std::span<const std::uint8_t, AES_GCM_NONCE_LEN> nonce,
                                      std::span<const std::uint8_t> associated_data,
                                      std::span<const std::uint8_t> plaintext, std::span<std::uint8_t> out);

// sealed is ciphertext then tag; out receives sealed.size() − 16 bytes. A tag
// that does not match fails and leaves out zeroed.
Result<void, Error> aes256gcm_decrypt(std::span<const std::uint8_t, AES_GCM_KEY_LEN> key,
                                      std::span<const std::uint8_t, AES_GCM_NONCE_LEN> nonce,
                                      std::span<const std::uint8_t> associated_data,
                                      std::span<const std::uint8_t> sealed, std::span<std::uint8_t> out);

namespace detail {
// The two implementations, reachable so that tests can hold them to each other.
enum class AesGcmBackend { Sodium, GnuTls };
bool aes256gcm_backend_available(AesGcmBackend backend);
Result<void, Error> aes256gcm_encrypt_with(AesGcmBackend backend, std::span<const std::uint8_t, AES_GCM_KEY_LEN> key,
                                           std::span<const std::uint8_t, AES_GCM_NONCE_LEN> nonce,
                                           std::span<const std::uint8_t> associated_data,
                                           std::span<const std::uint8_t> plaintext, std::span<std::uint8_t> out);
Result<void, Error> aes256gcm_decrypt_with(AesGcmBackend backend, std::span<const std::uint8_t, AES_GCM_KEY_LEN> key,
                                           std::span<const std::uint8_t, AES_GCM_NONCE_LEN> nonce,
                                           std::span<const std::uint8_t> associated_data,
                                           std::span<const std::uint8_t> sealed, std::span<std::uint8_t> out);
}  // namespace detail

}  // namespace tolvenar::crypto
