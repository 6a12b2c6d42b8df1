// The identity-signed data token that opens the web page showing what the
// web service keeps about this device: "ID.stamp.signature".
#pragma once

#include <cstdint>
#include <string>

#include "identity/user_id.h"

namespace tolvenar::identity {

// The statement the token signs: "tolvenar-datos/1", the ID text and the
// decimal stamp, one per line.
std::string data_token_statement(const std::string& id_text, std::uint64_t stamp);

// Takes a stamp by the stamp rule and signs it with the identity key.
std::string signed_data_token(const IdentityKey& identity_key);
// The same with a given stamp.
std::string signed_data_token_at(const IdentityKey& identity_key, std::uint64_t stamp);

}  // namespace tolvenar::identity
