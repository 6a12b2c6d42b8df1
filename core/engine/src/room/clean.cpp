/*
 * Cleans chat text and tests the size and leading bytes of pictures and the field sizes of badges.
 * Plain chat lines and reply fallbacks pass through the same clean_kept_lines, so both obey one
 * length limit. The picture tests look at the first bytes only and decode nothing.
 */
#include "room/clean.h"

#include <algorithm>
#include <cctype>

#include "text/text_rules.h"

namespace tolvenar::room {

namespace {

constexpr std::size_t BADGE_STATUS_BYTES = 32'768;
constexpr std::size_t BADGE_NAME_BYTES = 32;

std::string clean_kept_lines(std::string_view text) {
    const std::string cleaned = text::clean_user_text(text, text::LineBreaks::Keep);
    // Trims before cutting, so white space at the ends uses up none of the 2000 characters.
    return text::cut_chars(text::trim_white_space(cleaned), CHAT_TEXT_CHARS);
}

}  // namespace

std::string clean_chat_text(std::string_view text) { return clean_kept_lines(text); }

std::string reply_fallback_text(std::string_view text, std::string_view quote) {
    std::string joined = "> ";
    joined += quote;
    joined += '\n';
    joined += text;
    // The limit covers the joined text: a 100-character quote takes 103 with "> " and the line
    // break, leaving 1897 for the reply.
    std::string fallback = clean_kept_lines(joined);
    return fallback.empty() ? std::string(text) : fallback;
}

std::optional<std::string> normalize_music_title(std::string text) { return text::normalize_line_text_b(text); }

std::optional<wire::Bytes> accept_gif_bytes(std::optional<wire::Bytes> bytes, std::size_t limit) {
    // The size test also keeps the four reads below within bounds.
    if (!bytes || bytes->size() < 4 || bytes->size() > limit) return std::nullopt;
    const auto& b = *bytes;
    if (b[0] != 'G' || b[1] != 'I' || b[2] != 'F' || b[3] != '8') return std::nullopt;
    return bytes;
}

bool is_jpeg(const wire::Bytes& bytes, std::size_t limit) {
    return bytes.size() >= 3 && bytes.size() <= limit && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF;
}

bool badge_shape_ok(const wire::BadgeProof& badge) {
    return badge.status.text.size() <= BADGE_STATUS_BYTES && badge.status.signature.size() == SIGNATURE_BYTES &&
           badge.binding.size() == SIGNATURE_BYTES && (!badge.worn || badge.worn->size() <= BADGE_NAME_BYTES);
}

}  // namespace tolvenar::room
