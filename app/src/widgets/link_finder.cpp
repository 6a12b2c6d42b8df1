/*
 * Splits text in a single left-to-right walk, one decoded character at a time. At each position
 * scan_links first looks at the preceding character, then tries the prefixes, and lets link_end
 * find and trim the end; an accepted link flushes the plain text waiting before it. find_links
 * merely collects these spans, and link_to_browser_url works separately on the text of one link.
 * Malformed bytes neither end a link nor prevent one, and progress is kept in local variables
 * only.
 */
#include "widgets/link_finder.h"

#include "text/text_rules.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

namespace tolvenar::widgets {
namespace {

// One character at `at`: its code point (none for an invalid sequence,
// which counts as one byte) and where the next one starts.
struct Decoded {
    char32_t code = 0;
    bool valid = false;
    std::size_t next = 0;
};

Decoded decode_at(std::string_view text, std::size_t at) {
    // `at` must be below text.size(), because U8_NEXT reads the first byte without a length check.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    auto offset = static_cast<std::int32_t>(at);
    UChar32 c = 0;
    U8_NEXT(bytes, offset, static_cast<std::int32_t>(text.size()), c);
    // ICU reports a malformed sequence as a negative code; the maximum guarantees at least one
    // byte of progress, which the loops walking by `next` depend on.
    if (c < 0) return {0, false, std::max<std::size_t>(at + 1, static_cast<std::size_t>(offset))};
    return {static_cast<char32_t>(c), true, static_cast<std::size_t>(offset)};
}

// The start of the character that ends right before `end`.
std::size_t previous_start(std::string_view text, std::size_t end) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    auto offset = static_cast<std::int32_t>(end);
    UChar32 c = 0;
    // Reads backwards before any check, so `end` must be above zero; callers pass an end that lies
    // past a link's start.
    U8_PREV(bytes, 0, offset, c);
    (void)c;
    return static_cast<std::size_t>(offset);
}

bool blocks_a_following_link(const Decoded& c) {
    if (!c.valid) return false;
    const char32_t code = c.code;
    if (code == '-' || code == '.' || code == '/' || code == '@' || code == '_') return true;
    if (u_hasBinaryProperty(static_cast<UChar32>(code), UCHAR_ALPHABETIC)) return true;
    const auto category = u_charType(static_cast<UChar32>(code));
    return category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER || category == U_OTHER_NUMBER;
}

bool ends_a_link(const Decoded& c) {
    if (!c.valid) return false;
    const char32_t code = c.code;
    if (code < 0x20 || (code >= 0x7F && code <= 0x9F)) return true;
    if (code == '"' || code == '<' || code == '>' || code == '`') return true;
    return u_hasBinaryProperty(static_cast<UChar32>(code), UCHAR_WHITE_SPACE);
}

// Applies only at the tail of a link, where such marks usually belong to the sentence; the same
// characters further inside are kept.
bool is_trimmed(char32_t code) {
    switch (code) {
    case '!': case '\'': case '*': case ',': case '.': case ':': case ';': case '?':
    case 0x2019: case 0x201D: case 0x2026: case 0x00BB: return true;
    default: return false;
    }
}

char opening_partner(char32_t code) {
    switch (code) {
    case ')': return '(';
    case ']': return '[';
    case '}': return '{';
    default: return 0;
    }
}

// No two of these can match at the same position, so the scan may stop at the first match whatever
// the order.
constexpr std::array<std::string_view, 3> PREFIXES{"https://", "http://", "www."};

// The link that starts at `pos` with a prefix of `prefix_length` bytes:
// its end, or none when the rules refuse it.
std::optional<std::size_t> link_end(std::string_view text, std::size_t pos, std::size_t prefix_length, bool www) {
    // Runs forward to the first character that cannot be in a link; the second loop then walks
    // back over the tail.
    std::size_t end = pos;
    while (end < text.size()) {
        const Decoded c = decode_at(text, end);
        if (ends_a_link(c)) break;
        end = c.next;
    }
    while (end > pos) {
        const std::size_t last = previous_start(text, end);
        const Decoded c = decode_at(text, last);
        if (c.valid && is_trimmed(c.code)) {
            end = last;
            continue;
        }
        const char open = c.valid ? opening_partner(c.code) : 0;
        if (!open) break;
        const std::string_view candidate = text.substr(pos, end - pos);
        const auto closing = std::count(candidate.begin(), candidate.end(), static_cast<char>(c.code));
        const auto opening = std::count(candidate.begin(), candidate.end(), open);
        // A closing bracket stays while it has a partner inside the link: a path ending in "x_(y)"
        // keeps it with one of each, but "x)" loses it with one against none. The counts are taken
        // again after each cut.
        if (closing <= opening) break;
        end = last;
    }
    if (end - pos <= prefix_length) return std::nullopt;
    const std::string_view rest = text.substr(pos + prefix_length, end - pos - prefix_length);
    const std::string_view host = rest.substr(0, rest.find_first_of("#/?"));
    if (host.empty()) return std::nullopt;
    if (www && (host.find('.') == std::string_view::npos || host.back() == '.')) return std::nullopt;
    return end;
}

}  // namespace

void scan_links(std::string_view text, SpanSink& sink) {
    const auto emit = [&](const LinkSpan& span) { sink.span(span); };
    // Everything before `last` has been emitted, and the bytes from `last` to `pos` are plain text
    // still waiting; this is what makes the spans gapless and joins neighbouring plain characters
    // into one.
    std::size_t pos = 0, last = 0;
    Decoded before{};  // the character before `pos`; none at the start
    bool at_start = true;
    while (pos < text.size()) {
        const Decoded here = decode_at(text, pos);
        auto advance = [&] {
            before = here;
            at_start = false;
            pos = here.next;
        };
        if (!at_start && blocks_a_following_link(before)) {
            advance();
            continue;
        }
        std::optional<std::size_t> end;
        for (std::string_view prefix : PREFIXES) {
            if (!text::starts_with_ignoring_ascii_case(text.substr(pos), prefix)) continue;
            end = link_end(text, pos, prefix.size(), prefix == "www.");
            break;
        }
        if (!end) {
            // A refused prefix is passed one character at a time, like any other text.
            advance();
            continue;
        }
        if (pos > last) emit(LinkSpan{LinkSpan::Kind::Plain, last, pos});
        emit(LinkSpan{LinkSpan::Kind::Link, pos, *end});
        // The link's last character precedes what follows.
        before = decode_at(text, previous_start(text, *end));
        at_start = false;
        // Resumes at the trimmed end, so the cut tail is scanned again. A nine-byte candidate at 2
        // ending in a full stop yields plain 0 to 2 and link 2 to 10, leaving byte 10 to the next
        // plain span.
        pos = last = *end;
    }
    if (text.size() > last) emit(LinkSpan{LinkSpan::Kind::Plain, last, text.size()});
}

// Shares decode_at's precondition: `at` must lie inside the text.
std::size_t next_character(std::string_view text, std::size_t at) { return decode_at(text, at).next; }

std::vector<LinkSpan> find_links(std::string_view text) {
    std::vector<LinkSpan> spans;
    scan_links(text, [&](const LinkSpan& span) { spans.push_back(span); });
    return spans;
}

std::string link_to_browser_url(std::string_view link) {
    constexpr std::string_view KEPT = "-._~:/?#[]@!$&'()*+=%";
    constexpr char HEX[] = "0123456789ABCDEF";
    std::string url;
    url.reserve(link.size() + 8);
    if (text::starts_with_ignoring_ascii_case(link, "www.")) url = "https://";
    for (const char ch : link) {
        const auto byte = static_cast<unsigned char>(ch);
        const bool alnum = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9');
        // Works on bytes, not characters, so "ñ" (C3 B1) becomes "%C3%B1", and malformed bytes are
        // escaped the same way.
        if (alnum || KEPT.find(ch) != std::string_view::npos) {
            url.push_back(ch);
        } else {
            url.push_back('%');
            url.push_back(HEX[byte >> 4]);
            url.push_back(HEX[byte & 15]);
        }
    }
    return url;
}

}  // namespace tolvenar::widgets
