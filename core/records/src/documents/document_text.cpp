/*
 * Checks the frame around the maker's signed documents and supplies the readers for their lines.
 * Size and signature are tested on the raw text before it is split and its label compared, so line
 * readers see only text the given key signed. The resulting lines are views, so the document must
 * outlive them.
 */
#include "documents/document_text.h"

#include <limits>

#include "crypto/ed25519.h"
#include "text/text_rules.h"

namespace tolvenar::documents {
namespace {

// Characters outside these ranges stay, even invisible ones such as U+200B.
bool dropped_from_documents(char32_t c) {
    return c < 0x20 || (c >= 0x7f && c <= 0x9f) || (c >= 0x2028 && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

std::optional<std::vector<std::string_view>> checked_document_lines(const wire::Signed& document,
                                                                    const MakerKey& key, std::string_view label) {
    // The sizes are checked first, so an oversized text costs no signature check.
    if (document.signature.size() != DOCUMENT_SIGNATURE_BYTES || document.text.size() > MAX_DOCUMENT_BYTES)
        return std::nullopt;
    const std::string_view text = document.text;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    if (!crypto::ed25519_verify(key, std::span<const std::uint8_t>(bytes, text.size()),
                                std::span<const std::uint8_t, DOCUMENT_SIGNATURE_BYTES>(document.signature.data(),
                                                                                        DOCUMENT_SIGNATURE_BYTES)))
        return std::nullopt;
    std::vector<std::string_view> lines = split_document_lines(text);
    // The splitter returns at least one line even for empty text, so front() has an element. The
    // label is part of the signed text, so a document signed for one format can't pass as another.
    if (lines.front() != label) return std::nullopt;
    lines.erase(lines.begin());
    return lines;
}

std::vector<std::string_view> split_document_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            // What follows the last line feed is a line too, even when empty: "a\n" gives "a" and
            // "". Its carriage return, if it has one, is kept.
            lines.push_back(text.substr(start));
            return lines;
        }
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        start = end + 1;
    }
}

std::optional<std::pair<std::string_view, std::string_view>> split_once(std::string_view line, char separator) {
    const std::size_t at = line.find(separator);
    if (at == std::string_view::npos) return std::nullopt;
    return std::pair{line.substr(0, at), line.substr(at + 1)};
}

std::optional<std::uint64_t> read_decimal_u64(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, so nothing wraps. For 18446744073709551616 the last step holds
        // 1844674407370955161, while (max - 6) / 10 is one less, so the number is refused; a last
        // digit of 5 still fits.
        if (value > (max - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

std::optional<std::uint32_t> read_decimal_u32(std::string_view text) {
    std::optional<std::uint64_t> value = read_decimal_u64(text);
    if (!value || *value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return static_cast<std::uint32_t>(*value);
}

std::string cut_printable_text(std::string_view text, std::size_t n) {
    std::u32string kept;
    // Dropped characters don't count towards the limit, but blanks do, because trimming comes
    // later: "  abc" cut to 3 gives "a".
    for (char32_t c : text::decode_chars(text)) {
        if (kept.size() >= n) break;
        if (!dropped_from_documents(c)) kept.push_back(c);
    }
    std::size_t begin = 0;
    std::size_t end = kept.size();
    while (begin < end && text::is_white_space(kept[begin])) ++begin;
    while (end > begin && text::is_white_space(kept[end - 1])) --end;
    return text::encode_chars(std::u32string_view(kept).substr(begin, end - begin));
}

}  // namespace tolvenar::documents
