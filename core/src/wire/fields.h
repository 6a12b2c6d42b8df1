// Field lists for wire records: one macro line inside a record names its
// fields in wire order, and the generic encoder, decoder and diagnostic text
// walk that list, so a record or message variant costs a few lines.
#pragma once

#include <string_view>
#include <tuple>

// Record with named fields, in wire order.
#define TOLVENAR_WIRE_FIELDS(Type, ...)                                           \
    static constexpr std::string_view wire_name = #Type;                          \
    static constexpr std::string_view wire_field_names = #__VA_ARGS__;            \
    static constexpr bool wire_unnamed = false;                                   \
    auto wire_fields() { return std::tie(__VA_ARGS__); }                          \
    auto wire_fields() const { return std::tie(__VA_ARGS__); }                    \
    bool operator==(const Type&) const = default;

// A variant that carries one unnamed value, shown as Type(value).
#define TOLVENAR_WIRE_UNNAMED(Type, field)                                        \
    static constexpr std::string_view wire_name = #Type;                          \
    static constexpr std::string_view wire_field_names = #field;                  \
    static constexpr bool wire_unnamed = true;                                    \
    auto wire_fields() { return std::tie(field); }                                \
    auto wire_fields() const { return std::tie(field); }                          \
    bool operator==(const Type&) const = default;

// A variant without fields: its tag alone.
#define TOLVENAR_WIRE_EMPTY(Type)                                                 \
    static constexpr std::string_view wire_name = #Type;                          \
    static constexpr std::string_view wire_field_names = "";                      \
    static constexpr bool wire_unnamed = false;                                   \
    auto wire_fields() { return std::tuple<>(); }                                 \
    auto wire_fields() const { return std::tuple<>(); }                           \
    bool operator==(const Type&) const = default;

namespace tolvenar::wire {

template <class T>
concept WireRecord = requires(T& t) {
    T::wire_name;
    t.wire_fields();
};

}  // namespace tolvenar::wire
