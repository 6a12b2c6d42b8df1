// Diagnostic texts of wire values: a record is its name and its fields in
// wire order, numbers in decimal, texts quoted, byte strings as lists of
// numbers, options as None or Some(..). Secrets never show: a ResumeKey is
// always "ResumeKey(oculta)".
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "codec/fields.h"
#include "errors/core_error.h"
#include "secret/secure_bytes.h"
#include "wire/link_records.h"
#include "wire/records.h"

namespace tolvenar::wire {

void describe(std::string& out, bool value);
void describe(std::string& out, std::uint8_t value);
void describe(std::string& out, std::uint16_t value);
void describe(std::string& out, std::uint64_t value);
void describe(std::string& out, std::int16_t value);
void describe(std::string& out, const std::string& value);
void describe(std::string& out, const Bytes& value);
void describe(std::string& out, const ResumeKey& value);
void describe(std::string& out, const SecureBytes& value);
void describe(std::string& out, JoinRefusal value);
void describe(std::string& out, MouseButton value);
void describe(std::string& out, Availability value);

template <std::size_t N>
void describe(std::string& out, const std::array<std::uint8_t, N>& value);
template <class T>
void describe(std::string& out, const std::optional<T>& value);
template <class T>
void describe(std::string& out, const std::vector<T>& value);
template <class... Ts>
void describe(std::string& out, const std::variant<Ts...>& value);
template <codec::WireRecord T>
void describe(std::string& out, const T& value);

namespace detail {
void describe_byte_list(std::string& out, const std::uint8_t* data, std::size_t size);
// The i-th name of a comma-separated field list.
std::string_view field_name(std::string_view names, std::size_t index);

template <class F>
void describe_field(std::string& out, bool unnamed, std::string_view names, std::size_t index, const F& field) {
    if (index > 0) out += ", ";
    if (!unnamed) {
        out += field_name(names, index);
        out += ": ";
    }
    describe(out, field);
}
}  // namespace detail

template <std::size_t N>
void describe(std::string& out, const std::array<std::uint8_t, N>& value) {
    detail::describe_byte_list(out, value.data(), N);
}

template <class T>
void describe(std::string& out, const std::optional<T>& value) {
    if (!value) {
        out += "None";
        return;
    }
    out += "Some(";
    describe(out, *value);
    out += ')';
}

template <class T>
void describe(std::string& out, const std::vector<T>& value) {
    out += '[';
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (i > 0) out += ", ";
        describe(out, value[i]);
    }
    out += ']';
}

template <class... Ts>
void describe(std::string& out, const std::variant<Ts...>& value) {
    std::visit([&](const auto& alternative) { describe(out, alternative); }, value);
}

template <codec::WireRecord T>
void describe(std::string& out, const T& value) {
    out += T::wire_name;
    const auto fields = value.compact_fields();
    constexpr std::size_t count = std::tuple_size_v<decltype(fields)>;
    if constexpr (count > 0) {
        out += T::wire_unnamed ? "(" : " { ";
        std::size_t index = 0;
        std::apply(
            [&](const auto&... field) {
                (detail::describe_field(out, T::wire_unnamed, T::wire_field_names, index++, field), ...);
            },
            fields);
        out += T::wire_unnamed ? ")" : " }";
    }
}

template <class T>
std::string describe_text(const T& value) {
    std::string out;
    describe(out, value);
    return out;
}

}  // namespace tolvenar::wire
