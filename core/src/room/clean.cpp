/*
 * Cleans text and checks the form of data that members of a room supply. Chat text and reply
 * fallbacks share one cleaning path, while file names have their own, which replaces characters
 * instead of removing them. The picture and badge checks look at sizes and leading bytes; they
 * decode no image and verify no signature.
 */
#include "room/clean.h"

#include <algorithm>
#include <cctype>

#include "text/text_rules.h"

namespace tolvenar::room {

namespace {

constexpr std::size_t BADGE_STATUS_BYTES = 32'768;
constexpr std::size_t BADGE_NAME_BYTES = 32;

// Trimming comes before the cut, so blanks at the start do not use up the character limit.
std::string clean_kept_lines(std::string_view text) {
    const std::string cleaned = text::clean_user_text(text, text::LineBreaks::Keep);
    return text::cut_chars(text::trim_white_space(cleaned), CHAT_TEXT_CHARS);
}

}  // namespace

std::string clean_chat_text(std::string_view text) { return clean_kept_lines(text); }

// A quote "hola" and a text "sí" give "> hola", a line feed and "sí". The quote comes first, so
// when the whole is too long it is the end of the text that is cut.
std::string reply_fallback_text(std::string_view text, std::string_view quote) {
    std::string joined = "> ";
    joined += quote;
    joined += '\n';
    joined += text;
    std::string fallback = clean_kept_lines(joined);
    return fallback.empty() ? std::string(text) : fallback;
}

std::optional<std::string> normalize_music_title(std::string text) { return text::normalize_line_text_b(text); }

std::optional<wire::Bytes> accept_gif_bytes(std::optional<wire::Bytes> bytes, std::size_t limit) {
    // The size test has to come first: the marker check below reads four bytes.
    if (!bytes || bytes->size() < 4 || bytes->size() > limit) return std::nullopt;
    const auto& b = *bytes;
    if (b[0] != 'G' || b[1] != 'I' || b[2] != 'F' || b[3] != '8') return std::nullopt;
    return bytes;
}

bool is_jpeg(const wire::Bytes& bytes, std::size_t limit) {
    return bytes.size() >= 3 && bytes.size() <= limit && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF;
}

std::string sanitize_file_name(std::string_view name) {
    // Keeps what follows the last separator of either kind: "a/b\c.txt" becomes "c.txt". A name
    // that ends in a separator is left empty and turns into "_" below.
    const std::size_t cut = name.find_last_of("/\\");
    if (cut != std::string_view::npos) name.remove_prefix(cut + 1);
    std::u32string chars;
    // Works on decoded characters, so a removed character of several bytes becomes one underscore.
    for (const char32_t c : text::decode_chars(name)) {
        const bool reserved = c == '<' || c == '>' || c == ':' || c == '"' || c == '|' || c == '?' || c == '*';
        chars.push_back(reserved || text::is_removed_char(c, text::LineBreaks::Remove) ? U'_' : c);
    }
    std::string out = text::encode_chars(chars);
    if (out.empty() || out == "." || out == "..") return "_";
    // Device names are reserved with any extension, in any case.
    std::string stem = out.substr(0, out.find('.'));
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // UTF-8 bytes can be where char is signed.
    for (char& c : stem) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    static constexpr std::string_view DEVICES[] = {"CON", "PRN", "AUX", "NUL"};
    bool device = std::find(std::begin(DEVICES), std::end(DEVICES), stem) != std::end(DEVICES);
    // "com1.txt" has the stem "COM1" and becomes "_com1.txt"; "com10" has five characters and
    // stays as it is.
    if (stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) && stem[3] >= '1' && stem[3] <= '9')
        device = true;
    return device ? "_" + out : out;
}

bool badge_shape_ok(const wire::BadgeProof& badge) {
    return badge.status.text.size() <= BADGE_STATUS_BYTES && badge.status.signature.size() == SIGNATURE_BYTES &&
           badge.binding.size() == SIGNATURE_BYTES && (!badge.worn || badge.worn->size() <= BADGE_NAME_BYTES);
}

}  // namespace tolvenar::room
