#include "util/strict_json.h"

#include <utility>

namespace tolvenar::util {
namespace {

using json = nlohmann::json;

// Builds the tree as the parser reports it, members in text order.
class TreeBuilder {
public:
    using number_integer_t = json::number_integer_t;
    using number_unsigned_t = json::number_unsigned_t;
    using number_float_t = json::number_float_t;
    using string_t = json::string_t;
    using binary_t = json::binary_t;

    explicit TreeBuilder(std::size_t max_depth) : m_max_depth(max_depth) {}

    JsonValue root;
    std::string error;

    bool null() { return add(JsonValue{}); }
    bool boolean(bool value) {
        JsonValue v;
        v.kind = JsonValue::Kind::Bool;
        v.boolean = value;
        return add(std::move(v));
    }
    // The parser reports every number written with a minus sign here, "-0"
    // too, and every other integer as unsigned.
    bool number_integer(number_integer_t value) {
        JsonValue v;
        v.kind = JsonValue::Kind::Negative;
        v.negative_value = value;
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
        if (m_stack.size() >= m_max_depth) {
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

    std::size_t m_max_depth;
    // Pointers into vectors stay valid: a container only grows while it is
    // the innermost open one, and then no pointer to its elements is held.
    std::vector<JsonValue*> m_stack;
};

// The library's value of a tree; false on a key given twice in one object.
// The tree's depth is bounded, so the recursion is too.
bool to_library_value(JsonValue& value, json& out) {
    switch (value.kind) {
        case JsonValue::Kind::Null: out = nullptr; return true;
        case JsonValue::Kind::Bool: out = value.boolean; return true;
        case JsonValue::Kind::Unsigned: out = value.unsigned_value; return true;
        case JsonValue::Kind::Negative: out = value.negative_value; return true;
        case JsonValue::Kind::Float: out = value.float_value; return true;
        case JsonValue::Kind::String: out = std::move(value.text); return true;
        case JsonValue::Kind::Array:
            out = json::array();
            for (JsonValue& item : value.items) {
                json element;
                if (!to_library_value(item, element)) return false;
                out.push_back(std::move(element));
            }
            return true;
        case JsonValue::Kind::Object:
            out = json::object();
            for (JsonMember& member : value.members) {
                auto [place, inserted] = out.emplace(std::move(member.key), nullptr);
                if (!inserted || !to_library_value(member.value, *place)) return false;
            }
            return true;
    }
    return false;
}

}  // namespace

double JsonValue::as_double() const {
    switch (kind) {
        case Kind::Unsigned: return static_cast<double>(unsigned_value);
        case Kind::Negative: return static_cast<double>(negative_value);
        case Kind::Float: return float_value;
        default: return 0.0;
    }
}

Result<JsonValue> parse_json_tree(std::string_view text, std::size_t max_depth) {
    TreeBuilder builder(max_depth);
    try {
        if (!json::sax_parse(text.begin(), text.end(), &builder, json::input_format_t::json, true))
            return fail(Error{builder.error.empty() ? "malformed JSON" : builder.error});
        return std::move(builder.root);
    } catch (const std::exception& ex) {
        // Only allocation failures are left to throw here.
        return fail(Error{ex.what()});
    }
}

std::optional<json> parse_json_strict(std::string_view text) {
    auto tree = parse_json_tree(text);
    if (tree.is_error()) return std::nullopt;
    try {
        json result;
        if (!to_library_value(tree.value(), result)) return std::nullopt;
        return result;
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace tolvenar::util
