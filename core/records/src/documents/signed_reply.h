// The web service's reply envelope for a signed document: a JSON object with
// the string members "texto" (the signed text as received) and "firma" (the
// 64-byte signature as 128 hexadecimal digits).
#pragma once

#include <optional>
#include <string_view>

#include "wire/records.h"

namespace tolvenar::documents {

// None when the body is not such an object (a key given twice included) or
// "firma" is not exactly 128 hexadecimal digits.
std::optional<wire::Signed> parse_signed_reply(std::string_view body);

}  // namespace tolvenar::documents
