// Field lists for wire records: one macro line inside a record names its
// fields in wire order; the compact codec (write_value/read_value) and the
// diagnostic text walk that list, so a record or message variant costs a
// few lines.
#pragma once

#include <string_view>
#include <tuple>

// Record with named fields, in wire order.
#define TOLVENAR_WIRE_FIELDS(Type, ...)                                           \
    static constexpr std::string_view wire_name = #Type;                          \
    static constexpr std::string_view wire_field_names = #__VA_ARGS__;            \
    static constexpr bool wire_unnamed = false;                                   \
    auto compact_fields() { return std::tie(__VA_ARGS__); }                       \
    auto compact_fields() const { return std::tie(__VA_ARGS__); }                 \
    bool operator==(const Type&) const = default;

// A variant that carries one unnamed value, shown as Type(value).
#define TOLVENAR_WIRE_UNNAMED(Type, field)                                        \
    static constexpr std::string_view wire_name = #Type;                          \
    static constexpr std::string_view wire_field_names = #field;                  \
    static constexpr bool wire_unnamed = true;                                    \
    auto compact_fields() { return std::tie(field); }                             \
    auto compact_fields() const { return std::tie(field); }                       \
    bool operator==(const Type&) const = default;

// A variant without fields: its tag alone.
#define TOLVENAR_WIRE_EMPTY(Type)                                                 \
    static constexpr std::string_view wire_name = #Type;                          \
    static constexpr std::string_view wire_field_names = "";                      \
    static constexpr bool wire_unnamed = false;                                   \
    auto compact_fields() { return std::tuple<>(); }                              \
    auto compact_fields() const { return std::tuple<>(); }                        \
    bool operator==(const Type&) const = default;

namespace tolvenar::codec {

template <class T>
concept WireRecord = requires(T& t) {
    T::wire_name;
    t.compact_fields();
};

}  // namespace tolvenar::codec
