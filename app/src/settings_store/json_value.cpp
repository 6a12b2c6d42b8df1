/*
 * Puts the settings file's own rules in front of the shared strict parser: a leading byte-order
 * mark is refused and nesting is limited. It also names a parsed value's type for error texts.
 */
#include "settings_store/json_value.h"

#include <string_view>

namespace tolvenar::settings_store {

Result<JsonValue> parse_json(std::span<const std::uint8_t> bytes) {
    // The parser would skip a byte-order mark; the caller removes one and a
    // second one is not JSON.
    if (bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
        return fail(Error{"expected value at line 1 column 1"});
    }
    // The bytes are viewed as characters, not copied.
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return util::parse_json_tree(text, JSON_NESTING_LIMIT);
}

const char* json_type_name(const JsonValue& value) {
    switch (value.kind) {
        case JsonValue::Kind::Null: return "null";
        case JsonValue::Kind::Bool: return "a boolean";
        // The sign split is a storage detail, so both kinds share one name.
        case JsonValue::Kind::Unsigned:
        case JsonValue::Kind::Negative: return "an integer";
        case JsonValue::Kind::Float: return "a floating point number";
        case JsonValue::Kind::String: return "a string";
        case JsonValue::Kind::Array: return "an array";
        case JsonValue::Kind::Object: return "an object";
    }
    // Reached only if kind holds none of the listed values.
    return "a value";
}

}  // namespace tolvenar::settings_store
