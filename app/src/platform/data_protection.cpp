/*
 * Seals and opens secrets with XChaCha20-Poly1305 under a key kept in the data folder. open() must
 * come first: it reads the key file or, if that is absent and the mode allows, draws a random key
 * and writes it out. protect() and unprotect() then work from the key in memory and touch no file.
 * The magic bytes are both the blob's prefix and the cipher's associated data, so both directions
 * have to pass the same ones.
 */
#include "platform/data_protection.h"

#include <cerrno>
#include <cstring>

#include <sodium.h>

#include "i18n/i18n.h"
#include "platform/data_folder.h"

namespace tolvenar::platform {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t KEY_BYTES = 32;
// The header states these sizes as plain numbers and the offsets below are built on them, so a
// disagreement with libsodium stops the build.
static_assert(crypto_aead_xchacha20poly1305_ietf_NPUBBYTES == PROTECTED_NONCE_BYTES);
static_assert(crypto_aead_xchacha20poly1305_ietf_ABYTES == PROTECTED_TAG_BYTES);
static_assert(crypto_aead_xchacha20poly1305_ietf_KEYBYTES == KEY_BYTES);

Result<SecretArray<KEY_BYTES>> key_from_file(const SecureBytes& bytes) {
    if (bytes.size() != KEY_BYTES) return fail(Error{std::string(tr("the local key file is damaged"))});
    return SecretArray<KEY_BYTES>(bytes.bytes().first<KEY_BYTES>());
}

Result<SecretArray<KEY_BYTES>> read_key(const fs::path& path, bool& missing) {
    auto read = read_secret_file(path, 4096);
    if (read.is_error()) {
        // Set only when the read itself fails. A file of the wrong length leaves it false, so
        // open() reports damage and doesn't take the key for absent.
        missing = read.error().missing();
        if (read.error().error_number == EPERM) {
            return fail(Error{std::string(tr("the local key file belongs to another user"))});
        }
        return fail(Error{read.error().text});
    }
    return key_from_file(read.value());
}

}  // namespace

bool is_protected_blob(std::span<const std::uint8_t> bytes) {
    // The size goes first so that memcmp never reads past a short span. The least is 4 + 24 + 16 =
    // 44 bytes, the blob of an empty secret.
    return bytes.size() >= PROTECTED_OVERHEAD && std::memcmp(bytes.data(), PROTECTED_MAGIC, 4) == 0;
}

Result<DataProtection> DataProtection::open(const fs::path& folder, KeyMode mode) {
    // A repeated call returns 1, not an error, so open() may run many times.
    if (sodium_init() < 0) return fail(Error{"libsodium could not start"});
    fs::path path = folder / LOCAL_KEY_FILE;
    bool missing = false;
    auto key = read_key(path, missing);
    if (key.has_value()) return DataProtection(key.release_value());
    if (!missing || mode == KeyMode::ExistingOnly) return fail(key.release_error());

    TRY(create_private_dir(folder));
    SecretArray<KEY_BYTES> fresh;
    randombytes_buf(fresh.data(), KEY_BYTES);
    // Never over another key: a second process may have made one meanwhile,
    // and then its key is the one to use.
    auto written = write_file_atomic(path, fresh.bytes(), Replace::No, Flush::FileAndFolder);
    if (written.is_error()) {
        bool again_missing = false;
        auto theirs = read_key(path, again_missing);
        if (theirs.has_value()) return DataProtection(theirs.release_value());
        return fail(written.release_error());
    }
    return DataProtection(std::move(fresh));
}

std::vector<std::uint8_t> DataProtection::protect(std::span<const std::uint8_t> plain) const {
    // Nine plain bytes give 53: 4 of magic, 24 of nonce, then 9 of ciphertext and 16 of tag.
    std::vector<std::uint8_t> blob(PROTECTED_OVERHEAD + plain.size());
    std::memcpy(blob.data(), PROTECTED_MAGIC, 4);
    std::uint8_t* nonce = blob.data() + 4;
    // A new nonce for each call: reusing one under the same key would break the cipher, and 24
    // random bytes make a repeat negligible.
    randombytes_buf(nonce, PROTECTED_NONCE_BYTES);
    unsigned long long length = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(nonce + PROTECTED_NONCE_BYTES, &length, plain.data(), plain.size(),
                                               PROTECTED_MAGIC, 4, nullptr, nonce, m_key.data());
    blob.resize(4 + PROTECTED_NONCE_BYTES + length);
    return blob;
}

Result<SecureBytes> DataProtection::unprotect(std::span<const std::uint8_t> blob) const {
    if (!is_protected_blob(blob)) return fail(Error{"not a protected value"});
    const std::uint8_t* nonce = blob.data() + 4;
    const std::uint8_t* sealed = nonce + PROTECTED_NONCE_BYTES;
    // Can't wrap around: the shape check leaves at least 16 bytes here, so the subtraction of the
    // tag below can't either. A 53-byte blob has 25 sealed bytes and 9 plain ones.
    std::size_t sealed_size = blob.size() - 4 - PROTECTED_NONCE_BYTES;
    SecureBytes plain(sealed_size - PROTECTED_TAG_BYTES);
    unsigned long long length = 0;
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(plain.data(), &length, nullptr, sealed, sealed_size,
                                                   PROTECTED_MAGIC, 4, nonce, m_key.data()) != 0) {
        return fail(Error{"the protected value does not open with this user's key"});
    }
    plain.truncate(static_cast<std::size_t>(length));
    return plain;
}

}  // namespace tolvenar::platform
