// Reading JSON from outside with the rules the program's readers share: a
// bounded depth, one whole value, and no key given twice going unnoticed
// (the JSON library's own tree would silently keep the last value).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "result/result.h"

namespace tolvenar::util {

inline constexpr std::size_t MAX_JSON_DEPTH = 64;

struct JsonMember;

// One value as the text wrote it: each object keeps its members in text
// order, duplicates included, so that a reader decides on a key given twice.
struct JsonValue {
    enum class Kind : std::uint8_t { Null, Bool, Unsigned, Negative, Float, String, Array, Object };
    Kind kind = Kind::Null;
    bool boolean = false;
    std::uint64_t unsigned_value = 0;
    std::int64_t negative_value = 0;  // only below zero, or a written "-0"
    double float_value = 0.0;
    std::string text;
    std::vector<JsonValue> items;
    std::vector<JsonMember> members;

    bool is_number() const { return kind == Kind::Unsigned || kind == Kind::Negative || kind == Kind::Float; }
    // The value as a double, for any number kind.
    double as_double() const;
};

struct JsonMember {
    std::string key;
    JsonValue value;
};

// One JSON value that fills the whole text but for white space around it,
// with arrays and objects nested at most max_depth deep (the outermost
// counts as one). Gives the parser's error text on any failure. Never throws.
Result<JsonValue> parse_json_tree(std::string_view text, std::size_t max_depth = MAX_JSON_DEPTH);

// The same as the JSON library's value, or none when the text is malformed,
// holds a duplicate key in any object or nests deeper than MAX_JSON_DEPTH.
// Never throws.
std::optional<nlohmann::json> parse_json_strict(std::string_view text);

}  // namespace tolvenar::util
