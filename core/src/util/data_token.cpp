/*
 * Builds a text token that ties an identity to a stamp. The key pair comes from the identity key,
 * its public half is encoded as the id, and the signature covers the statement made from id and
 * stamp.
 */
#include "util/data_token.h"

#include "crypto/ed25519.h"
#include "encoding/hex.h"
#include "encoding/zbase32.h"
#include "util/stamp.h"

namespace tolvenar::util {

// These exact bytes are signed, so a verifier must rebuild them alike: decimal stamp, no final
// line feed.
std::string data_token_statement(const std::string& id_text, std::uint64_t stamp) {
    return "tolvenar-datos/1\n" + id_text + "\n" + std::to_string(stamp);
}

std::string signed_data_token_at(const SecretArray<32>& identity_key, std::uint64_t stamp) {
    const auto pair = crypto::Ed25519KeyPair::from_seed(identity_key.bytes());
    const std::string id = encoding::zbase32_encode(pair.public_key());
    const std::string statement = data_token_statement(id, stamp);
    const auto signature = pair.sign(
        std::span(reinterpret_cast<const std::uint8_t*>(statement.data()), statement.size()));
    return id + "." + std::to_string(stamp) + "." + encoding::hex_encode(signature);
}

std::string signed_data_token(const SecretArray<32>& identity_key) {
    return signed_data_token_at(identity_key, take_stamp());
}

}  // namespace tolvenar::util
