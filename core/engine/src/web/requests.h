// What the web service's requests share: the compact JSON writer, the
// identity signature over a signed statement, and the list of the data the
// user agreed to share.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "identity/user_id.h"

namespace tolvenar::web {

// One JSON value without white space, object keys in ascending byte order
// (the library's sorted map), strings in UTF-8 as they are, with invalid
// sequences replaced rather than thrown.
std::string compact_json(const nlohmann::json& value);

// The lines of a signed statement joined by line feeds, none after the last.
std::string statement_text(std::initializer_list<std::string_view> lines);

// The identity's Ed25519 signature over the statement's bytes, as 128
// lower-case hexadecimal digits ("firma").
std::string statement_signature_hex(const identity::IdentityKey& identity, std::string_view statement);

// The names of the shared data ("uso", "equipo", "fallos", in that order)
// joined by ","; empty when the user shares none.
std::string optional_data_list(bool usage, bool device, bool crashes);

}  // namespace tolvenar::web
