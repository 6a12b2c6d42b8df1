// Small text forms shared by many screens and requests: versions, short
// codes, hexadecimal digests; and the comparison of 64-byte key records.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tolvenar::util {

struct Version {
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    std::uint32_t patch = 0;
    auto operator<=>(const Version&) const = default;
};

// "major.minor.patch".
void fmt_version(const Version& version, std::string& sink);
// The same form back, white space around it dropped, each part decimal
// digits after an optional plus sign; none for any other text.
std::optional<Version> parse_version(std::string_view text);
// The two halves of a short code joined by "-" ("ABC-DEF", "ABCD-EFGH").
void fmt_short_code(std::string_view code, std::string& sink);
void fmt_short_code_ref(const std::string& code, std::string& sink);

// Byte-for-byte equality in constant time; no copy of the keys is made.
bool keys64_equal(std::span<const std::uint8_t, 64> a, std::span<const std::uint8_t, 64> b);
// 64 lower-case hexadecimal digits.
std::string hex32_text(std::span<const std::uint8_t, 32> bytes);

}  // namespace tolvenar::util
