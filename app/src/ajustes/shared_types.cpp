/*
 * Turns user IDs into text and back, and tells whether a decoration has anything chosen. Reading
 * trims white space at both ends, folds capitals, decodes z-base-32 and last checks that the bytes
 * are a curve point. An ID comes out only when the last two steps both succeed.
 */
#include "ajustes/shared_types.h"

#include "crypto/ed25519.h"
#include "encoding/zbase32.h"

namespace tolvenar::ajustes {
namespace {

// Unicode White_Space, UTF-8 encoded, at the front of the text: its length.
std::size_t leading_space(std::string_view text) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    if (text.empty()) return 0;
    unsigned char first = byte(0);
    if (first == ' ' || (first >= 0x09 && first <= 0x0D)) return 1;
    if (text.size() >= 2 && first == 0xC2 && (byte(1) == 0x85 || byte(1) == 0xA0)) return 2;
    if (text.size() >= 3) {
        // Joins 4, 6 and 6 payload bits into one code point: E2 80 83 gives 0x2003.
        unsigned code = ((first & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
        if ((first & 0xF0) == 0xE0 &&
            (code == 0x1680 || (code >= 0x2000 && code <= 0x200A) || code == 0x2028 || code == 0x2029 ||
             code == 0x202F || code == 0x205F || code == 0x3000)) {
            return 3;
        }
    }
    return 0;
}

std::size_t trailing_space(std::string_view text) {
    // A width counts only when one white space character fills it exactly. Without that test the
    // text " x" would match at width 2 through its leading space and lose the x.
    for (std::size_t width = 1; width <= 3 && width <= text.size(); ++width) {
        std::string_view tail = text.substr(text.size() - width);
        if (leading_space(tail) == width) return width;
    }
    return 0;
}

}  // namespace

std::string write_id_text(const UserId& id) { return encoding::zbase32_encode(id); }

std::optional<UserId> decode_id_text(std::string_view text) {
    while (std::size_t width = leading_space(text)) text.remove_prefix(width);
    while (std::size_t width = trailing_space(text)) text.remove_suffix(width);
    std::string lower(text);
    // Folds only A to Z, so the result does not depend on the locale.
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    UserId id{};
    if (encoding::zbase32_decode_into(lower, id).is_error()) return std::nullopt;
    if (!crypto::ed25519_point_decompresses(id)) return std::nullopt;
    return id;
}

bool decor_is_empty(const Decor& decor) {
    return decor.pronouns.empty() && !decor.colors.has_value() && decor.frame == 0 && decor.effect == 0 &&
           decor.plate == 0 && decor.name_style == 0 && decor.name_font == 0;
}

}  // namespace tolvenar::ajustes
