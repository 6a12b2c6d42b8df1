/*
 * Builds a token that shows possession of an identity key at a given stamp. The signature covers a
 * separate three-line statement, which a checker can rebuild from the token's ID and stamp.
 */
#include "identity/data_token.h"

#include "encoding/hex.h"
#include "identity/id_text.h"
#include "util/stamp.h"

namespace tolvenar::identity {

std::string data_token_statement(const std::string& id_text, std::uint64_t stamp) {
    return "tolvenar-datos/1\n" + id_text + "\n" + std::to_string(stamp);
}

std::string signed_data_token_at(const IdentityKey& identity_key, std::uint64_t stamp) {
    const std::string id = id_text(identity_key.user_id());
    const std::string statement = data_token_statement(id, stamp);
    const auto signature = identity_key.sign(
        std::span(reinterpret_cast<const std::uint8_t*>(statement.data()), statement.size()));
    // None of the three parts contains a dot, so the token splits without ambiguity.
    return id + "." + std::to_string(stamp) + "." + encoding::hex_encode(signature);
}

std::string signed_data_token(const IdentityKey& identity_key) {
    return signed_data_token_at(identity_key, util::take_stamp());
}

}  // namespace tolvenar::identity
