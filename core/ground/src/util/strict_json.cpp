#include "util/strict_json.h"

#include <string>
#include <unordered_set>
#include <vector>

namespace tolvenar::util {
namespace {

using json = nlohmann::json;

// Builds the value with the library's own DOM builder and watches the keys
// of every open object on the way.
class StrictHandler {
public:
    explicit StrictHandler(json& result) : m_dom(result, false) {}

    bool null() { return m_dom.null(); }
    bool boolean(bool value) { return m_dom.boolean(value); }
    bool number_integer(json::number_integer_t value) { return m_dom.number_integer(value); }
    bool number_unsigned(json::number_unsigned_t value) { return m_dom.number_unsigned(value); }
    bool number_float(json::number_float_t value, const json::string_t& text) {
        return m_dom.number_float(value, text);
    }
    bool string(json::string_t& value) { return m_dom.string(value); }
    bool binary(json::binary_t& value) { return m_dom.binary(value); }

    bool start_object(std::size_t count) {
        if (m_open.size() >= MAX_JSON_DEPTH) return false;
        m_open.emplace_back();
        return m_dom.start_object(count);
    }
    bool key(json::string_t& name) {
        if (!m_open.back().insert(name).second) return false;
        return m_dom.key(name);
    }
    bool end_object() {
        m_open.pop_back();
        return m_dom.end_object();
    }
    bool start_array(std::size_t count) {
        if (m_open.size() >= MAX_JSON_DEPTH) return false;
        m_open.emplace_back();
        return m_dom.start_array(count);
    }
    bool end_array() {
        m_open.pop_back();
        return m_dom.end_array();
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

private:
    nlohmann::detail::json_sax_dom_parser<json> m_dom;
    // The keys seen so far in each open object; arrays hold an empty set.
    std::vector<std::unordered_set<std::string>> m_open;
};

}  // namespace

std::optional<json> parse_json_strict(std::string_view text) {
    try {
        json result;
        StrictHandler handler(result);
        if (!json::sax_parse(text.begin(), text.end(), &handler, json::input_format_t::json, true))
            return std::nullopt;
        return result;
    } catch (...) {
        // Only allocation failures are left to throw here.
        return std::nullopt;
    }
}

}  // namespace tolvenar::util
