// The clean-up rules for every text that crosses from one device to another:
// invisible and direction-changing characters go, white space folds, and
// texts are cut to a number of characters (Unicode scalar values, never
// bytes). None of them fails.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tolvenar::text {

enum class LineBreaks { Remove, Keep };

// Unicode White_Space.
bool is_white_space(char32_t c);
// ASCII letters compared without case, every other byte as it is.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);
bool starts_with_ignoring_ascii_case(std::string_view text, std::string_view prefix);
// The text without the ASCII white space at its ends.
std::string_view trim_ascii_white_space(std::string_view text);
// The characters that clean_user_text drops (TAB and LF only when asked).
bool is_removed_char(char32_t c, LineBreaks line_breaks);

// Words between runs of white space, joined by single spaces; none at the ends.
std::u32string fold_white_space(std::u32string_view text);

// Drops control, invisible and direction-changing characters; nothing else.
std::string clean_user_text(std::string_view text, LineBreaks line_breaks);

// One line with single spaces, at most 40 characters; blank gives "".
std::string normalize_line_text(std::string_view text);
// The same rule for a gifted room's name.
std::string normalize_line_text_c(std::string_view text);
// At most 48 characters; blank gives no text (music titles).
std::optional<std::string> normalize_line_text_b(std::string_view text);
// At most 48 characters; absent or blank gives no text.
std::optional<std::string> normalize_optional_line_text(const std::optional<std::string>& text);
// At most 140 characters; a longer text keeps 139 and ends in "…".
std::string normalize_quote_text(std::string_view text);

// One line, single spaces, at most 32 characters (community post authors).
std::string clean_name_32(std::string_view text);
// At most 4 lines and 190 characters (profile card texts).
std::string clean_bio_text(std::string_view text);
// Paragraphs with single blank lines, at most 1000 characters (channel posts).
std::string normalize_multiline_text(std::string_view text);
// Each CR and each LF becomes `replacement`.
std::string replace_line_breaks(std::string_view text, std::string_view replacement);

// Trims Unicode white space at both ends.
std::string_view trim_white_space(std::string_view text);
// The first `limit` characters.
std::string cut_chars(std::string_view text, std::size_t limit);
// Number of characters; a malformed byte counts as one.
std::size_t count_chars(std::string_view text);
// The characters of a text; a malformed byte becomes U+FFFD.
std::u32string decode_chars(std::string_view text);
std::string encode_chars(std::u32string_view chars);

}  // namespace tolvenar::text
