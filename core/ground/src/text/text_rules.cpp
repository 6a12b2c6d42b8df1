/*
 * Decodes UTF-8 into char32_t strings, applies the rules there and encodes the result again. Most
 * public functions are short chains of the same steps: folding white space, dropping characters,
 * trimming and cutting. The order of those steps differs between them and decides the result,
 * above all for line breaks and tabs. The inner helpers pass views, so the string behind a view
 * has to stay alive until the result is encoded or copied.
 */
#include "text/text_rules.h"

#include <array>
#include <vector>

namespace tolvenar::text {
namespace {

// The rules work on decoded characters so that every limit counts scalar
// values. A malformed byte becomes U+FFFD, so the output is always UTF-8.
struct Decoded {
    char32_t c;
    // Bytes consumed, at least 1, so loops that advance by it always end.
    std::size_t len;
};

// Reads one character at i, which must be below in.size(). Truncated, overlong, surrogate and
// out-of-range sequences all count as malformed.
Decoded decode_one(std::string_view in, std::size_t i) {
    const auto b0 = static_cast<unsigned char>(in[i]);
    if (b0 < 0x80) return {b0, 1};
    std::size_t len = 0;
    char32_t c = 0;
    char32_t min = 0;
    // min is the smallest value that needs this many bytes. It exposes overlong forms: C0 80
    // decodes to 0, below 0x80, and is refused.
    if ((b0 & 0xE0) == 0xC0) { len = 2; c = b0 & 0x1F; min = 0x80; }
    else if ((b0 & 0xF0) == 0xE0) { len = 3; c = b0 & 0x0F; min = 0x800; }
    else if ((b0 & 0xF8) == 0xF0) { len = 4; c = b0 & 0x07; min = 0x10000; }
    // len is still 0 for a stray continuation byte or an impossible lead byte. The second test
    // keeps the loop from reading past the end.
    bool ok = len != 0 && i + len <= in.size();
    for (std::size_t k = 1; ok && k < len; ++k) {
        const auto b = static_cast<unsigned char>(in[i + k]);
        if ((b & 0xC0) != 0x80) ok = false;
        c = (c << 6) | (b & 0x3F);
    }
    if (ok && (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))) ok = false;
    // Just one byte is consumed, so decoding resumes at the very next one: E2 82 41 gives U+FFFD,
    // U+FFFD, "A".
    if (!ok) return {0xFFFD, 1};
    return {c, len};
}

std::u32string decode(std::string_view in) {
    std::u32string out;
    // Each character takes at least one byte, so this capacity is enough.
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size();) {
        const Decoded d = decode_one(in, i);
        out.push_back(d.c);
        i += d.len;
    }
    return out;
}

// Expects a scalar value, as decode delivers. U+00E9 takes the two-byte branch: 0xC0 | 3 is C3 and
// 0x80 | 0x29 is A9.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

std::string encode(std::u32string_view in) {
    std::string out;
    out.reserve(in.size());
    for (char32_t c : in) append_utf8(out, c);
    return out;
}

std::u32string clean(std::u32string_view in, LineBreaks line_breaks) {
    std::u32string out;
    out.reserve(in.size());
    for (char32_t c : in)
        if (!is_removed_char(c, line_breaks)) out.push_back(c);
    return out;
}

std::u32string_view trim(std::u32string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && is_white_space(s[b])) ++b;
    while (e > b && is_white_space(s[e - 1])) --e;
    return s.substr(b, e - b);
}

std::u32string_view trim_end(std::u32string_view s) {
    std::size_t e = s.size();
    while (e > 0 && is_white_space(s[e - 1])) --e;
    return s.substr(0, e);
}

// The lines are views into s, without their LF. A final LF opens no further line: "a\n" gives one
// line, "a\n\n" gives "a" and an empty one, and an empty text gives none.
std::vector<std::u32string_view> split_lines(std::u32string_view s) {
    std::vector<std::u32string_view> lines;
    std::size_t start = 0;
    while (start < s.size()) {
        const std::size_t lf = s.find(U'\n', start);
        if (lf == std::u32string_view::npos) {
            lines.push_back(s.substr(start));
            break;
        }
        lines.push_back(s.substr(start, lf - start));
        start = lf + 1;
    }
    return lines;
}

// The shared steps of the line-text family; empty when nothing is left.
std::u32string line_text(std::string_view text, std::size_t limit) {
    const std::u32string folded = fold_white_space(decode(text));
    const std::u32string cleaned = clean(folded, LineBreaks::Keep);
    const std::u32string_view trimmed = trim(cleaned);
    return std::u32string(trimmed.substr(0, limit));
}

}  // namespace

std::string_view trim_ascii_white_space(std::string_view text) {
    constexpr std::string_view blanks = " \t\r\n\v\f";
    const auto first = text.find_first_not_of(blanks);
    // Without this return a blank text would pass npos to substr, which throws.
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// Bytes outside A to Z must match exactly, so "É" and "é" differ.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

bool starts_with_ignoring_ascii_case(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && equals_ignoring_ascii_case(text.substr(0, prefix.size()), prefix);
}

std::u32string fold_white_space(std::u32string_view text) {
    std::u32string out;
    out.reserve(text.size());
    // Set when white space follows a written character. The space is written only once another
    // character arrives, so runs at either end leave nothing.
    bool pending = false;
    for (char32_t c : text) {
        if (is_white_space(c)) {
            pending = !out.empty();
            continue;
        }
        if (pending) out.push_back(U' ');
        pending = false;
        out.push_back(c);
    }
    return out;
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// U+200C and U+200D are not listed, which keeps joined emoji whole. U+2028 and U+2029 are also
// white space, so they turn into a space if folding runs first and vanish if this runs first.
bool is_removed_char(char32_t c, LineBreaks line_breaks) {
    // CR goes in both modes, which turns CRLF into LF under Keep.
    if (c <= 0x1F) return !(line_breaks == LineBreaks::Keep && (c == 0x09 || c == 0x0A));
    return (c >= 0x7F && c <= 0x9F) || c == 0xAD || c == 0x061C || c == 0x200B || c == 0x200E ||
           c == 0x200F || c == 0x2028 || c == 0x2029 || (c >= 0x202A && c <= 0x202E) || c == 0x2060 ||
           (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF;
}

std::string clean_user_text(std::string_view text, LineBreaks line_breaks) {
    return encode(clean(decode(text), line_breaks));
}

std::string normalize_line_text(std::string_view text) { return encode(line_text(text, 40)); }

std::string normalize_line_text_c(std::string_view text) { return encode(line_text(text, 40)); }

std::optional<std::string> normalize_line_text_b(std::string_view text) {
    const std::u32string out = line_text(text, 48);
    // Tested after the clean-up, so a text of invisible characters alone also counts as absent.
    if (out.empty()) return std::nullopt;
    return encode(out);
}

std::optional<std::string> normalize_optional_line_text(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return normalize_line_text_b(*text);
}

std::string normalize_quote_text(std::string_view text) {
    // No limit is passed, because the full length decides whether an ellipsis is needed: 141
    // characters become 139 plus one, 140 in all.
    std::u32string out = line_text(text, std::u32string::npos);
    if (out.size() > 140) {
        out.resize(139);
        out.push_back(U'\u2026');
    }
    return encode(out);
}

std::string clean_name_32(std::string_view text) {
    // Cleaning runs before folding here, the reverse of line_text. LF and TAB vanish instead of
    // becoming spaces, so "Bel\nén" gives "Belén", and no double space can remain.
    const std::u32string folded = fold_white_space(clean(decode(text), LineBreaks::Remove));
    return encode(std::u32string_view(folded).substr(0, 32));
}

std::string clean_bio_text(std::string_view text) {
    const std::u32string cleaned = clean(decode(text), LineBreaks::Keep);
    // This cut comes before the line split, so a later line can be lost to a long run of spaces:
    // "a", 3000 spaces, LF and "b" give just "a".
    const std::u32string_view cut = trim(cleaned).substr(0, 2000);
    std::u32string joined;
    const auto lines = split_lines(cut);
    for (std::size_t i = 0; i < lines.size() && i < 4; ++i) {
        if (i > 0) joined.push_back(U'\n');
        joined.append(trim_end(lines[i]));
    }
    // The four lines kept may end in empty ones: "a\n\n\n\nb" joins to "a\n\n\n", and this trim
    // leaves "a".
    return encode(trim(joined).substr(0, 190));
}

std::string normalize_multiline_text(std::string_view text) {
    // Tabs become four spaces up front, since cleaning with Keep would let them through.
    std::u32string tabs;
    for (char32_t c : decode(text)) {
        if (c == U'\t') tabs.append(U"    ");
        else tabs.push_back(c);
    }
    const std::u32string cleaned = clean(tabs, LineBreaks::Keep);
    std::vector<std::u32string_view> lines;
    // Trimming the ends turns lines of mere blanks into empty ones, which the tests for blank
    // lines below rely on. Indentation stays.
    for (auto line : split_lines(cleaned)) lines.push_back(trim_end(line));
    std::size_t first = 0, last = lines.size();
    while (first < last && lines[first].empty()) ++first;
    while (last > first && lines[last - 1].empty()) --last;
    std::u32string joined;
    bool previous_blank = false;
    for (std::size_t i = first; i < last; ++i) {
        const bool blank = lines[i].empty();
        // Only the first blank line of a run is joined: "x", three LF and "y" become "x\n\ny".
        if (blank && previous_blank) continue;
        if (i > first) joined.push_back(U'\n');
        joined.append(lines[i]);
        previous_blank = blank;
    }
    // The first line alone loses its indentation; later lines keep theirs.
    std::u32string_view out = joined;
    while (!out.empty() && is_white_space(out.front())) out.remove_prefix(1);
    return encode(out.substr(0, 1000));
}

std::string replace_line_breaks(std::string_view text, std::string_view replacement) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // Working on bytes is enough, as CR and LF never occur inside a multi-byte UTF-8
        // character. CRLF yields the replacement twice.
        if (c == '\r' || c == '\n') out.append(replacement);
        else out.push_back(c);
    }
    return out;
}

// Decodes in place and returns a view into the caller's text, which must outlive it. Malformed
// bytes are not white space and stay unchanged.
std::string_view trim_white_space(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const Decoded d = decode_one(text, begin);
        if (!is_white_space(d.c)) break;
        begin += d.len;
    }
    // The end of the last character that is not white space.
    std::size_t end = begin;
    // UTF-8 is read forwards only, so end moves up after each visible character. For "a b " it
    // stops at 3; for a blank text it stays at begin and the view is empty.
    for (std::size_t i = begin; i < text.size();) {
        const Decoded d = decode_one(text, i);
        i += d.len;
        if (!is_white_space(d.c)) end = i;
    }
    return text.substr(begin, end - begin);
}

std::string cut_chars(std::string_view text, std::size_t limit) {
    // The decoded temporary lives until the full expression ends, so the view is valid while
    // encode reads it.
    return encode(std::u32string_view(decode(text)).substr(0, limit));
}

std::size_t count_chars(std::string_view text) { return decode(text).size(); }

std::u32string decode_chars(std::string_view text) { return decode(text); }

std::string encode_chars(std::u32string_view chars) { return encode(chars); }

}  // namespace tolvenar::text
