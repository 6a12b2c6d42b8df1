#include "ajustes/json_value.h"

#include <nlohmann/json.hpp>

namespace tolvenar::ajustes {
namespace {

using nlohmann::json;

// Builds the tree as the parser reports it. nlohmann's own tree would keep
// only the last of two equal keys, so it cannot be used here.
class TreeBuilder {
public:
    using number_integer_t = json::number_integer_t;
    using number_unsigned_t = json::number_unsigned_t;
    using number_float_t = json::number_float_t;
    using string_t = json::string_t;
    using binary_t = json::binary_t;

    JsonValue root;
    std::string error;

    bool null() { return add(JsonValue{}); }
    bool boolean(bool value) {
        JsonValue v;
        v.kind = JsonValue::Kind::Bool;
        v.boolean = value;
        return add(std::move(v));
    }
    bool number_integer(number_integer_t value) {
        JsonValue v;
        if (value >= 0) {
            v.kind = JsonValue::Kind::Unsigned;
            v.unsigned_value = static_cast<std::uint64_t>(value);
        } else {
            v.kind = JsonValue::Kind::Negative;
            v.negative_value = value;
        }
        return add(std::move(v));
    }
    bool number_unsigned(number_unsigned_t value) {
        JsonValue v;
        v.kind = JsonValue::Kind::Unsigned;
        v.unsigned_value = value;
        return add(std::move(v));
    }
    bool number_float(number_float_t value, const string_t&) {
        JsonValue v;
        v.kind = JsonValue::Kind::Float;
        v.float_value = value;
        return add(std::move(v));
    }
    bool string(string_t& value) {
        JsonValue v;
        v.kind = JsonValue::Kind::String;
        v.text = std::move(value);
        return add(std::move(v));
    }
    bool binary(binary_t&) { return false; }
    bool start_object(std::size_t) { return open(JsonValue::Kind::Object); }
    bool key(string_t& value) {
        m_stack.back()->members.push_back(JsonMember{std::move(value), JsonValue{}});
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(JsonValue::Kind::Array); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
        error = ex.what();
        return false;
    }

private:
    // Where the next value goes: the root, the last member's value of an
    // object, or a new element of an array.
    JsonValue* slot() {
        if (m_stack.empty()) return &root;
        JsonValue* top = m_stack.back();
        if (top->kind == JsonValue::Kind::Object) return &top->members.back().value;
        top->items.emplace_back();
        return &top->items.back();
    }
    bool add(JsonValue value) {
        *slot() = std::move(value);
        return true;
    }
    bool open(JsonValue::Kind kind) {
        if (static_cast<int>(m_stack.size()) >= JSON_NESTING_LIMIT) {
            error = "recursion limit exceeded";
            return false;
        }
        JsonValue* target = slot();
        target->kind = kind;
        m_stack.push_back(target);
        return true;
    }
    bool close() {
        m_stack.pop_back();
        return true;
    }

    // Pointers into vectors stay valid: a container only grows while it is
    // the innermost open one, and then no pointer to its elements is held.
    std::vector<JsonValue*> m_stack;
};

}  // namespace

double JsonValue::as_double() const {
    switch (kind) {
        case Kind::Unsigned: return static_cast<double>(unsigned_value);
        case Kind::Negative: return static_cast<double>(negative_value);
        case Kind::Float: return float_value;
        default: return 0.0;
    }
}

Result<JsonValue> parse_json(std::span<const std::uint8_t> bytes) {
    // The parser would skip a byte-order mark; the caller removes one and a
    // second one is not JSON.
    if (bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
        return fail(Error{"expected value at line 1 column 1"});
    }
    TreeBuilder builder;
    bool parsed = false;
    try {
        parsed = json::sax_parse(bytes.begin(), bytes.end(), &builder, json::input_format_t::json, true, false);
    } catch (const std::exception& ex) {
        return fail(Error{ex.what()});
    }
    if (!parsed) return fail(Error{builder.error.empty() ? "malformed JSON" : builder.error});
    return std::move(builder.root);
}

const char* json_type_name(const JsonValue& value) {
    switch (value.kind) {
        case JsonValue::Kind::Null: return "null";
        case JsonValue::Kind::Bool: return "a boolean";
        case JsonValue::Kind::Unsigned:
        case JsonValue::Kind::Negative: return "an integer";
        case JsonValue::Kind::Float: return "a floating point number";
        case JsonValue::Kind::String: return "a string";
        case JsonValue::Kind::Array: return "an array";
        case JsonValue::Kind::Object: return "an object";
    }
    return "a value";
}

}  // namespace tolvenar::ajustes
