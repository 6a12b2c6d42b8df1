// Reading JSON from outside with the rules the program's readers share: a
// key given twice in one object makes the whole text unreadable (the JSON
// library would silently keep the last value), and so does deep nesting.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tolvenar::util {

inline constexpr std::size_t MAX_JSON_DEPTH = 64;

// One JSON value, or none when the text is malformed, holds a duplicate key
// in any object or nests objects and arrays deeper than MAX_JSON_DEPTH.
// Never throws.
std::optional<nlohmann::json> parse_json_strict(std::string_view text);

}  // namespace tolvenar::util
