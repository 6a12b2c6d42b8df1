// Diagnostic texts of wire values: a record is its name and its fields in
// wire order, numbers in decimal, texts quoted, byte strings as lists of
// numbers, options as None or Some(..). Secrets never show: a ResumeKey is
// always "ResumeKey(oculta)".
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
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

// Where a diagnostic text is written. Without a budget it keeps everything;
// with one it keeps the text's first `budget` bytes, and once they are spent
// the loops over lists, byte strings and texts stop, so describing a
// message of a whole frame costs no more than its first bytes.
class DescribeOut {
public:
    DescribeOut() = default;
    explicit DescribeOut(std::size_t budget) : m_budget(budget) {}

    DescribeOut& operator+=(std::string_view text) {
        const std::size_t room = m_budget - m_text.size();
        if (text.size() <= room) {
            m_text += text;
        } else {
            m_text += text.substr(0, room);
            m_dropped += text.size() - room;
        }
        return *this;
    }
    DescribeOut& operator+=(char c) { return *this += std::string_view(&c, 1); }

    // The budget is spent: whatever comes next is dropped.
    bool full() const { return m_text.size() >= m_budget; }
    // How many bytes were offered past the budget (how far formatting ran on).
    std::size_t dropped() const { return m_dropped; }
    const std::string& text() const { return m_text; }
    std::string take() { return std::move(m_text); }

private:
    std::string m_text;
    std::size_t m_budget = std::numeric_limits<std::size_t>::max();
    std::size_t m_dropped = 0;
};

void describe(DescribeOut& out, bool value);
void describe(DescribeOut& out, std::uint8_t value);
void describe(DescribeOut& out, std::uint16_t value);
void describe(DescribeOut& out, std::uint64_t value);
void describe(DescribeOut& out, std::int16_t value);
void describe(DescribeOut& out, const std::string& value);
void describe(DescribeOut& out, const Bytes& value);
void describe(DescribeOut& out, const ResumeKey& value);
void describe(DescribeOut& out, const SecureBytes& value);
void describe(DescribeOut& out, JoinRefusal value);
void describe(DescribeOut& out, MouseButton value);
void describe(DescribeOut& out, Availability value);

template <std::size_t N>
void describe(DescribeOut& out, const std::array<std::uint8_t, N>& value);
template <class T>
void describe(DescribeOut& out, const std::optional<T>& value);
template <class T>
void describe(DescribeOut& out, const std::vector<T>& value);
template <class... Ts>
void describe(DescribeOut& out, const std::variant<Ts...>& value);
template <codec::WireRecord T>
void describe(DescribeOut& out, const T& value);

namespace detail {
void describe_byte_list(DescribeOut& out, const std::uint8_t* data, std::size_t size);
// The i-th name of a comma-separated field list.
std::string_view field_name(std::string_view names, std::size_t index);

template <class F>
void describe_field(DescribeOut& out, bool unnamed, std::string_view names, std::size_t index, const F& field) {
    if (index > 0) out += ", ";
    if (!unnamed) {
        out += field_name(names, index);
        out += ": ";
    }
    describe(out, field);
}
}  // namespace detail

template <std::size_t N>
void describe(DescribeOut& out, const std::array<std::uint8_t, N>& value) {
    detail::describe_byte_list(out, value.data(), N);
}

template <class T>
void describe(DescribeOut& out, const std::optional<T>& value) {
    if (!value) {
        out += "None";
        return;
    }
    out += "Some(";
    describe(out, *value);
    out += ')';
}

template <class T>
void describe(DescribeOut& out, const std::vector<T>& value) {
    out += '[';
    for (std::size_t i = 0; i < value.size() && !out.full(); ++i) {
        if (i > 0) out += ", ";
        describe(out, value[i]);
    }
    out += ']';
}

template <class... Ts>
void describe(DescribeOut& out, const std::variant<Ts...>& value) {
    std::visit([&](const auto& alternative) { describe(out, alternative); }, value);
}

template <codec::WireRecord T>
void describe(DescribeOut& out, const T& value) {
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
    DescribeOut out;
    describe(out, value);
    return out.take();
}

// The text's first `max_bytes` bytes (a character may be cut), formatted no
// further than that.
template <class T>
std::string describe_text(const T& value, std::size_t max_bytes) {
    DescribeOut out(max_bytes);
    describe(out, value);
    return out.take();
}

}  // namespace tolvenar::wire
