/*
 * Holds the non-template describe overloads and the two helpers that the templates in the header
 * call. Each overload appends its text to a DescribeOut, which cuts at its budget, so the loops
 * here stop once it is full and closing marks are simply offered and dropped. Secret types give a
 * fixed text, at most with their size.
 */
#include "wire/describe.h"

namespace tolvenar::wire {

void describe(DescribeOut& out, bool value) { out += value ? "true" : "false"; }
void describe(DescribeOut& out, std::uint8_t value) { out += std::to_string(value); }
void describe(DescribeOut& out, std::uint16_t value) { out += std::to_string(value); }
void describe(DescribeOut& out, std::uint64_t value) { out += std::to_string(value); }
void describe(DescribeOut& out, std::int16_t value) { out += std::to_string(value); }

void describe(DescribeOut& out, const std::string& value) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    for (char c : value) {
        if (out.full()) break;
        // Where char is signed, bytes from 0x80 up are negative and would count as control
        // characters below.
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (u < 0x20 || u == 0x7F) {
                    out += "\\u{";
                    out += hex[u >> 4];
                    out += hex[u & 0x0F];
                    out += '}';
                } else {
                    out += c;
                }
        }
    }
    out += '"';
}

void describe(DescribeOut& out, const Bytes& value) { detail::describe_byte_list(out, value.data(), value.size()); }

// The parameter has no name, so the key's bytes can't reach the text.
void describe(DescribeOut& out, const ResumeKey&) { out += "ResumeKey(oculta)"; }

void describe(DescribeOut& out, const SecureBytes& value) {
    out += "SecureBytes(oculta, ";
    out += std::to_string(value.size());
    out += " bytes)";
}

void describe(DescribeOut& out, JoinRefusal value) {
    switch (value) {
        case JoinRefusal::BadInvite: out += "BadInvite"; return;
        case JoinRefusal::RoomFull: out += "RoomFull"; return;
        case JoinRefusal::VersionMismatch: out += "VersionMismatch"; return;
    }
    // Reached only by a value outside the enumerators, such as one made by a cast.
    out += "?";
}

void describe(DescribeOut& out, MouseButton value) {
    switch (value) {
        case MouseButton::Left: out += "Left"; return;
        case MouseButton::Right: out += "Right"; return;
        case MouseButton::Middle: out += "Middle"; return;
    }
    out += "?";
}

void describe(DescribeOut& out, Availability value) {
    switch (value) {
        case Availability::Available: out += "Available"; return;
        case Availability::Away: out += "Away"; return;
        case Availability::DoNotDisturb: out += "DoNotDisturb"; return;
    }
    out += "?";
}

namespace detail {

void describe_byte_list(DescribeOut& out, const std::uint8_t* data, std::size_t size) {
    out += '[';
    for (std::size_t i = 0; i < size && !out.full(); ++i) {
        if (i > 0) out += ", ";
        out += std::to_string(data[i]);
    }
    out += ']';
}

// Drops one name and its comma per step, then leading spaces: index 2 of "a, b, c" leaves " c" and
// gives "c". An index past the last name gives an empty view. The result points into names, which
// must outlive it.
std::string_view field_name(std::string_view names, std::size_t index) {
    for (std::size_t i = 0; i < index; ++i) {
        const std::size_t comma = names.find(',');
        if (comma == std::string_view::npos) return {};
        names.remove_prefix(comma + 1);
    }
    while (!names.empty() && names.front() == ' ') names.remove_prefix(1);
    return names.substr(0, names.find(','));
}

}  // namespace detail
}  // namespace tolvenar::wire
