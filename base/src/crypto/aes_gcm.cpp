/*
 * Seals and opens AES-256-GCM messages through one of two libraries, with the choice made once per
 * process. The public pair at the end hands its arguments, plus the preferred backend, to the
 * matching function in detail, which can also be called with a backend named outright. Those
 * functions check buffer sizes first, then either call libsodium with the raw key or set up a
 * GnuTLS handle that lives for that one call. Failures come back as an Error, and once a
 * decryption has been attempted and failed, the output buffer is zeroed.
 */
#include "crypto/aes_gcm.h"

#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <sodium.h>

#include <string>

#include "crypto/sodium_init.h"
#include "secret/secure_bytes.h"

namespace tolvenar::crypto {
namespace detail {
namespace {

Error gnutls_failure(const char* what, int code) {
    return Error{std::string("AES-256-GCM ") + what + ": " + gnutls_strerror(code)};
}

// One GnuTLS cipher handle for one call; the handle holds the expanded key,
// which gnutls_aead_cipher_deinit wipes.
class GnuTlsCipher {
public:
    Result<void, Error> open(std::span<const std::uint8_t, AES_GCM_KEY_LEN> key) {
        // gnutls_datum_t has only a non-const data pointer, hence the const_cast; the key is input
        // here and is not written through it.
        gnutls_datum_t datum{const_cast<unsigned char*>(key.data()), static_cast<unsigned>(key.size())};
        int rc = gnutls_aead_cipher_init(&m_handle, GNUTLS_CIPHER_AES_256_GCM, &datum);
        if (rc < 0) {
            // A null handle is how the destructor knows there is nothing to release, so a failed
            // init must not leave a value behind.
            m_handle = nullptr;
            return fail(gnutls_failure("key setup failed", rc));
        }
        return {};
    }
    // Runs on every exit from the calling function, including the early returns after a failed
    // operation, so the expanded key never outlives the call.
    ~GnuTlsCipher() {
        if (m_handle) gnutls_aead_cipher_deinit(m_handle);
    }
    gnutls_aead_cipher_hd_t handle() const { return m_handle; }

private:
    gnutls_aead_cipher_hd_t m_handle = nullptr;
};

}  // namespace

// GnuTLS counts as present on every machine, which makes it the fallback. libsodium detects CPU
// features while it initialises, so ensure_sodium has to come before the availability query.
bool aes256gcm_backend_available(AesGcmBackend backend) {
    if (backend == AesGcmBackend::GnuTls) return true;
    ensure_sodium();
    return crypto_aead_aes256gcm_is_available() != 0;
}

Result<void, Error> aes256gcm_encrypt_with(AesGcmBackend backend, std::span<const std::uint8_t, AES_GCM_KEY_LEN> key,
                                           std::span<const std::uint8_t, AES_GCM_NONCE_LEN> nonce,
                                           std::span<const std::uint8_t> associated_data,
                                           std::span<const std::uint8_t> plaintext, std::span<std::uint8_t> out) {
    // The match must be exact: 20 bytes of plaintext need an out of 36. libsodium is given no
    // capacity for out, so this check is what bounds its write.
    if (out.size() != plaintext.size() + AES_GCM_TAG_LEN) return fail(Error{"AES-256-GCM: output size does not match"});
    if (backend == AesGcmBackend::Sodium) {
        // Checked on each call because a caller of this function can name Sodium directly; running
        // the hardware instructions on a CPU without them would crash the process.
        if (!aes256gcm_backend_available(backend)) return fail(Error{"AES-256-GCM: no AES-NI on this machine"});
        unsigned long long written = 0;
        // The nullptr fills libsodium's secret nonce parameter, which AES-GCM does not use.
        crypto_aead_aes256gcm_encrypt(out.data(), &written, plaintext.data(), plaintext.size(),
                                      associated_data.data(), associated_data.size(), nullptr, nonce.data(),
                                      key.data());
        return {};
    }
    GnuTlsCipher cipher;
    TRY(cipher.open(key));
    // Goes in as the capacity of out and comes back as the number of bytes written, which is why
    // it is compared with out.size() afterwards.
    std::size_t written = out.size();
    int rc = gnutls_aead_cipher_encrypt(cipher.handle(), nonce.data(), nonce.size(), associated_data.data(),
                                        associated_data.size(), AES_GCM_TAG_LEN, plaintext.data(), plaintext.size(),
                                        out.data(), &written);
    if (rc < 0 || written != out.size()) {
        secure_zero(out.data(), out.size());
        return fail(gnutls_failure("encryption failed", rc));
    }
    return {};
}

Result<void, Error> aes256gcm_decrypt_with(AesGcmBackend backend, std::span<const std::uint8_t, AES_GCM_KEY_LEN> key,
                                           std::span<const std::uint8_t, AES_GCM_NONCE_LEN> nonce,
                                           std::span<const std::uint8_t> associated_data,
                                           std::span<const std::uint8_t> sealed, std::span<std::uint8_t> out) {
    // The length test must stay first: sizes are unsigned, so for a 10-byte input 10 - 16 would
    // wrap to a huge number. Exactly 16 bytes is valid and means an empty plaintext with only a
    // tag.
    if (sealed.size() < AES_GCM_TAG_LEN || out.size() != sealed.size() - AES_GCM_TAG_LEN)
        return fail(Error{"AES-256-GCM: input or output size does not match"});
    if (backend == AesGcmBackend::Sodium) {
        if (!aes256gcm_backend_available(backend)) return fail(Error{"AES-256-GCM: no AES-NI on this machine"});
        unsigned long long written = 0;
        if (crypto_aead_aes256gcm_decrypt(out.data(), &written, nullptr, sealed.data(), sealed.size(),
                                          associated_data.data(), associated_data.size(), nonce.data(),
                                          key.data()) != 0) {
            secure_zero(out.data(), out.size());
            return fail(Error{"AES-256-GCM: the tag does not match"});
        }
        return {};
    }
    GnuTlsCipher cipher;
    TRY(cipher.open(key));
    std::size_t written = out.size();
    int rc = gnutls_aead_cipher_decrypt(cipher.handle(), nonce.data(), nonce.size(), associated_data.data(),
                                        associated_data.size(), AES_GCM_TAG_LEN, sealed.data(), sealed.size(),
                                        out.data(), &written);
    if (rc < 0 || written != out.size()) {
        secure_zero(out.data(), out.size());
        // Only this code means that authentication failed; other errors keep the GnuTLS text so
        // the two cases can be told apart.
        if (rc == GNUTLS_E_DECRYPTION_FAILED) return fail(Error{"AES-256-GCM: the tag does not match"});
        return fail(gnutls_failure("decryption failed", rc));
    }
    return {};
}

}  // namespace detail

namespace {
detail::AesGcmBackend preferred_backend() {
    // A function-local static is initialised once, even with several threads arriving together, so
    // the CPU check is settled on the first call and later calls reuse its answer.
    static const detail::AesGcmBackend backend = detail::aes256gcm_backend_available(detail::AesGcmBackend::Sodium)
                                                     ? detail::AesGcmBackend::Sodium
                                                     : detail::AesGcmBackend::GnuTls;
    return backend;
}
}  // namespace

Result<void, Error> aes256gcm_encrypt(std::span<const std::uint8_t, AES_GCM_KEY_LEN> key,
                                      std::span<const std::uint8_t, AES_GCM_NONCE_LEN> nonce,
                                      std::span<const std::uint8_t> associated_data,
                                      std::span<const std::uint8_t> plaintext, std::span<std::uint8_t> out) {
    return detail::aes256gcm_encrypt_with(preferred_backend(), key, nonce, associated_data, plaintext, out);
}

Result<void, Error> aes256gcm_decrypt(std::span<const std::uint8_t, AES_GCM_KEY_LEN> key,
                                      std::span<const std::uint8_t, AES_GCM_NONCE_LEN> nonce,
                                      std::span<const std::uint8_t> associated_data,
                                      std::span<const std::uint8_t> sealed, std::span<std::uint8_t> out) {
    return detail::aes256gcm_decrypt_with(preferred_backend(), key, nonce, associated_data, sealed, out);
}

}  // namespace tolvenar::crypto
