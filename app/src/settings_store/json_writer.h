// Writes JSON in the settings file's layout: every member and element on its
// own line, two spaces per level, "[]" and "{}" when empty, no final line
// feed, strings escaped the settings way and floats in their shortest form.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tolvenar::settings_store {

class JsonWriter {
public:
    JsonWriter() = default;
    // Writes into the given text, which is cleared first; its storage is
    // reused, so that a caller keeping it spares an allocation per save.
    explicit JsonWriter(std::string&& reuse) : m_out(std::move(reuse)) { m_out.clear(); }

    void begin_object();
    void end_object();
    void begin_array();
    void end_array();
    // The key of the next member of the open object.
    void key(std::string_view name);

    void null();
    void boolean(bool value);
    void unsigned_number(std::uint64_t value);
    // A finite value; the caller replaces a non-finite one first.
    void float_number(float value);
    void string(std::string_view text);

    std::string take() { return std::move(m_out); }

private:
    void before_value();

    std::string m_out;
    // Per open container: how many entries it has so far.
    std::vector<std::size_t> m_counts;
    bool m_after_key = false;
};

// The shortest decimal text that reads back as the same float; whole values
// keep ".0", very large and very small ones take an exponent.
std::string format_f32(float value);

void append_json_string(std::string& out, std::string_view text);

}  // namespace tolvenar::settings_store
