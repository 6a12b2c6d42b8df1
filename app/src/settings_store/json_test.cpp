/*
 * Pins down the exact text the JSON writer produces and what the reader accepts. The writer tests
 * compare whole strings, so a change in spacing, escaping or float layout shows up at once. The
 * reader tests look at the parsed tree, then at a table of inputs that must pass or fail.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "settings_store/json_value.h"
#include "settings_store/json_writer.h"

namespace tolvenar::settings_store {
namespace {

// A view only: the text must outlive the span.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(JsonWriter, FloatsTakeTheirShortestForm) {
    struct Row {
        float value;
        const char* expected;
    };
    // The rows reach each layout of format_f32: whole numbers, a point inside the digits, leading
    // zeros, and an exponent with and without a fraction.
    const Row rows[] = {
        {-45.0f, "-45.0"}, {420.0f, "420.0"}, {1.0f, "1.0"},       {0.85f, "0.85"},
        {0.5f, "0.5"},     {0.0f, "0.0"},     {-0.0f, "-0.0"},     {0.1f, "0.1"},
        {1e-7f, "1e-7"},   {1e20f, "1e20"},   {1.5e20f, "1.5e20"}, {123456.0f, "123456.0"},
        {0.001234f, "0.001234"}, {16777216.0f, "16777216.0"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.expected);
        std::string text = format_f32(row.value);
        EXPECT_EQ(text, row.expected);
        // Reading the text back must give the same float. Since -0.0 == 0.0, only the text
        // comparison above guards the sign of zero.
        EXPECT_EQ(std::strtof(text.c_str(), nullptr), row.value);
    }
}

TEST(JsonWriter, EscapesStringsTheSettingsWay) {
    std::string out;
    append_json_string(out, "a\"b\\c\b\t\n\f\r\x01\x1f\x7f é");
    // DEL and the accented letter pass through unescaped; control characters without a short
    // escape take four hexadecimal digits.
    EXPECT_EQ(out, "\"a\\\"b\\\\c\\b\\t\\n\\f\\r\\u0001\\u001f\x7f é\"");
}

TEST(JsonWriter, LaysOutNestedValuesOnePerLine) {
    JsonWriter writer;
    writer.begin_object();
    writer.key("a");
    writer.begin_array();
    writer.end_array();
    writer.key("b");
    writer.begin_object();
    writer.end_object();
    writer.key("c");
    writer.begin_array();
    writer.unsigned_number(1);
    writer.begin_object();
    writer.key("d");
    writer.null();
    writer.end_object();
    writer.end_array();
    writer.end_object();
    // Empty containers close on the line they open on, and a value stays on the line of its key.
    EXPECT_EQ(writer.take(),
              "{\n  \"a\": [],\n  \"b\": {},\n  \"c\": [\n    1,\n    {\n      \"d\": null\n    }\n  ]\n}");
}

TEST(JsonReader, KeepsDuplicateMembersForTheRecordReaders) {
    auto parsed = parse_json(bytes_of(R"({"name": "a", "name": "b", "x": [1, -2, 2.5, true, null]})"));
    ASSERT_TRUE(parsed.has_value());
    const JsonValue& value = parsed.value();
    // Three, not two: both "name" members are kept, in file order.
    ASSERT_EQ(value.members.size(), 3u);
    EXPECT_EQ(value.members[0].value.text, "a");
    EXPECT_EQ(value.members[1].value.text, "b");
    const auto& items = value.members[2].value.items;
    ASSERT_EQ(items.size(), 5u);
    // Whole numbers are split by sign, so 1 and -2 get different kinds.
    EXPECT_EQ(items[0].kind, JsonValue::Kind::Unsigned);
    EXPECT_EQ(items[1].kind, JsonValue::Kind::Negative);
    EXPECT_EQ(items[2].kind, JsonValue::Kind::Float);
}

TEST(JsonReader, RefusesWhatIsNotOneWholeValue) {
    auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    // The innermost {} is a level too: objects(127) is 126 wrappers around it.
    auto objects = [](int depth) {
        std::string text;
        for (int i = 1; i < depth; ++i) text += "{\"a\": ";
        text += "{}";
        return text + std::string(depth - 1, '}');
    };
    struct Row {
        const char* name;
        std::string text;
        bool ok;
    };
    // The nesting rows stand on both sides of JSON_NESTING_LIMIT, for arrays and objects alike.
    const Row rows[] = {
        {"127 levels", nested(127), true},
        {"128 levels", nested(128), false},
        {"127 levels of objects", objects(127), true},
        {"128 levels of objects", objects(128), false},
        {"trailing text", "{} x", false},
        {"trailing white space", "{} \n\t\r", true},
        {"empty", "", false},
        {"white space only", "  ", false},
        {"a second byte-order mark", "\xEF\xBB\xBF{}", false},
        {"truncated", "{\"a\": ", false},
        {"number beyond double", "1e400", false},
        {"u64 max", "18446744073709551615", true},
        {"bad utf-8", "\"\xff\"", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(parse_json(bytes_of(row.text)).has_value(), row.ok);
    }
}

}  // namespace
}  // namespace tolvenar::settings_store
