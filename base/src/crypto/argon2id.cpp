#include "crypto/argon2id.h"

#include <argon2.h>

#include <string>

#include "secret/secure_bytes.h"

namespace tolvenar::crypto {

Result<void, Error> argon2id_hash(std::span<const std::uint8_t> password, std::span<const std::uint8_t> salt,
                                  const Argon2Params& params, std::span<std::uint8_t> out) {
    // argon2id_hash_raw always uses the current version, 0x13. The library
    // zeroes its working memory before freeing it.
    int status = argon2id_hash_raw(params.passes, params.memory_kib, params.lanes, password.data(), password.size(),
                                   salt.data(), salt.size(), out.data(), out.size());
    if (status != ARGON2_OK) {
        secure_zero(out.data(), out.size());
        return fail(Error{std::string("Argon2id failed: ") + argon2_error_message(status)});
    }
    return {};
}

}  // namespace tolvenar::crypto
