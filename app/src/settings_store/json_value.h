// The settings file's JSON: the program's strict reader with the file's own
// limits, and the type names its error texts use. Each object keeps its
// members in file order, duplicates included, so that the record readers can
// refuse a key given twice.
#pragma once

#include <cstdint>
#include <span>

#include "result/result.h"
#include "util/strict_json.h"

namespace tolvenar::settings_store {

using util::JsonMember;
using util::JsonValue;

// Arrays and objects may nest this deep; the outermost counts as one.
inline constexpr int JSON_NESTING_LIMIT = 127;

// Parses one JSON value that fills the whole input but for surrounding white
// space. Gives the parser's error text on any failure.
Result<JsonValue> parse_json(std::span<const std::uint8_t> bytes);

// A short name of the value's type, for error texts.
const char* json_type_name(const JsonValue& value);

}  // namespace tolvenar::settings_store
