/*
 * Turns versions, short codes and 32-byte digests into text, and reads versions back. The fmt
 * functions append to the caller's string and do not clear it, so several of them can build one
 * line.
 */
#include "util/formats.h"

#include <charconv>

#include "secret/secure_bytes.h"
#include "text/text_rules.h"

namespace tolvenar::util {

void fmt_version(const Version& version, std::string& sink) {
    sink += std::to_string(version.major);
    sink += '.';
    sink += std::to_string(version.minor);
    sink += '.';
    sink += std::to_string(version.patch);
}

std::optional<Version> parse_version(std::string_view text) {
    const std::string_view trimmed = text::trim_white_space(text);
    Version version;
    std::uint32_t* const parts[] = {&version.major, &version.minor, &version.patch};
    const char* p = trimmed.data();
    const char* const end = trimmed.data() + trimmed.size();
    for (std::size_t i = 0; i < 3; ++i) {
        // A plus sign may lead a part; from_chars alone takes neither sign.
        if (p != end && *p == '+') ++p;
        if (p == end || *p < '0' || *p > '9') return std::nullopt;
        auto [next, ec] = std::from_chars(p, end, *parts[i]);
        // A part above 4,294,967,295 does not fit 32 bits and fails the whole text instead of
        // wrapping.
        if (ec != std::errc{}) return std::nullopt;
        p = next;
        if (i < 2) {
            if (p == end || *p != '.') return std::nullopt;
            ++p;
        }
    }
    if (p != end) return std::nullopt;
    return version;
}

// With an odd length the extra character goes to the second half: 7 splits into 3 and 4. An empty
// code gives just "-".
void fmt_short_code(std::string_view code, std::string& sink) {
    const std::size_t half = code.size() / 2;
    sink.append(code.substr(0, half));
    sink += '-';
    sink.append(code.substr(half));
}

void fmt_short_code_ref(const std::string& code, std::string& sink) { fmt_short_code(code, sink); }

bool keys64_equal(std::span<const std::uint8_t, 64> a, std::span<const std::uint8_t, 64> b) {
    return constant_time_equal(a, b);
}

std::string hex32_text(std::span<const std::uint8_t, 32> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(64);
    for (std::uint8_t b : bytes) {
        // High four bits first, so 0x0A gives "0a".
        out += digits[b >> 4];
        out += digits[b & 0x0F];
    }
    return out;
}

}  // namespace tolvenar::util
