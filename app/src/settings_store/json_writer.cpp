/*
 * Builds indented JSON text by appending to one string, with a stack holding the number of entries
 * in each open container. Each value and key first passes through before_value, which adds the
 * comma, line break and indentation, so callers only make calls in document order. Inside an
 * object, each value must follow its own key, and each begin needs its matching end. String
 * escaping and float layout are free functions that need no writer.
 */
#include "settings_store/json_writer.h"

#include <charconv>
#include <cstdlib>

namespace tolvenar::settings_store {

void JsonWriter::before_value() {
    // A value right after its key stays on the same line and is not counted again, as the key was
    // already counted.
    if (m_after_key) {
        m_after_key = false;
        return;
    }
    if (m_counts.empty()) return;
    // The first entry gets only a line break, later ones a comma before it. Two open containers
    // give four spaces.
    m_out += m_counts.back()++ == 0 ? "\n" : ",\n";
    m_out.append(2 * m_counts.size(), ' ');
}

void JsonWriter::begin_object() {
    before_value();
    m_out += '{';
    // Pushed after before_value, so the object itself counts as an entry of its parent.
    m_counts.push_back(0);
}

void JsonWriter::begin_array() {
    before_value();
    m_out += '[';
    m_counts.push_back(0);
}

void JsonWriter::end_object() {
    std::size_t count = m_counts.back();
    m_counts.pop_back();
    // The stack is already popped, so the bracket lines up with the line that opened the
    // container. With no entries it closes at once, as {}.
    if (count != 0) {
        m_out += '\n';
        m_out.append(2 * m_counts.size(), ' ');
    }
    m_out += '}';
}

void JsonWriter::end_array() {
    std::size_t count = m_counts.back();
    m_counts.pop_back();
    if (count != 0) {
        m_out += '\n';
        m_out.append(2 * m_counts.size(), ' ');
    }
    m_out += ']';
}

void JsonWriter::key(std::string_view name) {
    before_value();
    append_json_string(m_out, name);
    m_out += ": ";
    m_after_key = true;
}

void JsonWriter::null() {
    before_value();
    m_out += "null";
}

void JsonWriter::boolean(bool value) {
    before_value();
    m_out += value ? "true" : "false";
}

void JsonWriter::unsigned_number(std::uint64_t value) {
    before_value();
    // The largest 64-bit value has 20 digits, so the conversion cannot run out of room.
    char buffer[24];
    auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    m_out.append(buffer, end);
}

void JsonWriter::float_number(float value) {
    before_value();
    m_out += format_f32(value);
}

void JsonWriter::string(std::string_view text) {
    before_value();
    append_json_string(m_out, text);
}

void append_json_string(std::string& out, std::string_view text) {
    static constexpr char HEX_DIGITS[] = "0123456789abcdef";
    out += '"';
    std::size_t run = 0;  // start of the characters not yet appended
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto byte = static_cast<unsigned char>(text[i]);
        // Bytes from 0x80 up pass unchanged, which keeps UTF-8 sequences whole.
        if (byte >= 0x20 && byte != '"' && byte != '\\') continue;
        out.append(text.data() + run, i - run);
        run = i + 1;
        switch (byte) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                out += "\\u00";
                out += HEX_DIGITS[byte >> 4];
                out += HEX_DIGITS[byte & 15];
        }
    }
    out.append(text.data() + run, text.size() - run);
    out += '"';
}

// Expects a finite value; write_record replaces the others beforehand.
std::string format_f32(float value) {
    // The shortest digits come from to_chars; the layout is then chosen by
    // where the decimal point falls.
    char buffer[32];
    auto end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific).ptr;
    std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
    std::string out;
    if (text.front() == '-') {
        out += '-';
        text.remove_prefix(1);
    }
    std::size_t e = text.find('e');
    std::string digits;
    for (char c : text.substr(0, e)) {
        if (c != '.') digits += c;
    }
    int exponent = std::atoi(std::string(text.substr(e + 1)).c_str());
    int length = static_cast<int>(digits.size());
    int point = exponent + 1;  // digits before the decimal point
    // Zeros needed to reach the decimal point: 420 arrives as 4.2e+02, so digits is "42", point 3
    // and trailing 1, giving "420.0".
    int trailing = point - length;
    // The limit of 13 makes 1e12 print in full, while 1e13 takes the exponent form.
    if (trailing >= 0 && point <= 13) {
        out += digits;
        out.append(static_cast<std::size_t>(trailing), '0');
        out += ".0";
    } else if (point > 0 && point <= 13) {
        out += digits.substr(0, static_cast<std::size_t>(point));
        out += '.';
        out += digits.substr(static_cast<std::size_t>(point));
    } else if (point > -6 && point <= 0) {
        // 0.001234 has exponent -3 and so point -2: two zeros go before the digits.
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += digits;
    } else {
        // 1e-7 has point -6, just outside the range above, and prints as "1e-7"; 1.5e20 has point
        // 21 and keeps its fraction.
        out += digits[0];
        if (length > 1) {
            out += '.';
            out += digits.substr(1);
        }
        out += 'e';
        out += std::to_string(point - 1);
    }
    return out;
}

}  // namespace tolvenar::settings_store
