// A strict JSON reader for the settings file: a tree that keeps the members
// of every object in file order, duplicates included, so that the record
// readers can refuse a key given twice; nesting is limited.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "result/result.h"

namespace tolvenar::ajustes {

struct JsonMember;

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

// Arrays and objects may nest this deep; the outermost counts as one.
inline constexpr int JSON_NESTING_LIMIT = 127;

// Parses one JSON value that fills the whole input but for surrounding white
// space. Gives the parser's error text on any failure.
Result<JsonValue> parse_json(std::span<const std::uint8_t> bytes);

// A short name of the value's type, for error texts.
const char* json_type_name(const JsonValue& value);

}  // namespace tolvenar::ajustes
