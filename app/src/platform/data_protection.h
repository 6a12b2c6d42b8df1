// Protected storage of secrets for the current user: a blob is "TVP1", a
// 24-byte nonce and the XChaCha20-Poly1305 output under a random 32-byte key
// kept in "clave-local.key" (0600) in the data folder.
//
// This stops other users of the machine (they cannot read the key file) and
// copies of a single file (a settings file without its key file), but not
// the same user's own processes, which can read the key file like we do.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "result/result.h"
#include "secret/secure_bytes.h"

namespace tolvenar::platform {

inline constexpr std::uint8_t PROTECTED_MAGIC[4] = {'T', 'V', 'P', '1'};
inline constexpr std::size_t PROTECTED_NONCE_BYTES = 24;
inline constexpr std::size_t PROTECTED_TAG_BYTES = 16;
inline constexpr std::size_t PROTECTED_OVERHEAD = 4 + PROTECTED_NONCE_BYTES + PROTECTED_TAG_BYTES;
inline constexpr const char* LOCAL_KEY_FILE = "clave-local.key";

// Whether the bytes have the shape of a blob of ours: the magic and at least
// the overhead. Says nothing of whether they open.
bool is_protected_blob(std::span<const std::uint8_t> bytes);

enum class KeyMode : std::uint8_t {
    CreateIfMissing,  // for protecting: a first save makes the key
    ExistingOnly,     // for reading: reading never creates anything
};

class DataProtection {
public:
    // Loads the key of the given data folder. A key file that is damaged or
    // owned by another user is an error and is never replaced: replacing it
    // would make every blob made under it unreadable.
    static Result<DataProtection> open(const std::filesystem::path& folder, KeyMode mode);

    std::vector<std::uint8_t> protect(std::span<const std::uint8_t> plain) const;
    Result<SecureBytes> unprotect(std::span<const std::uint8_t> blob) const;

private:
    explicit DataProtection(SecretArray<32> key) : m_key(std::move(key)) {}
    SecretArray<32> m_key;
};

}  // namespace tolvenar::platform
