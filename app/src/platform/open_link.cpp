/*
 * Checks a link's scheme and characters, then starts xdg-open with it; a refused link and a failed
 * start give the caller the same translated error.
 */
#include "platform/open_link.h"

#include "i18n/i18n.h"
#include "platform/spawn.h"

#include <unicode/utf8.h>

#include <array>
#include <string>

namespace tolvenar::platform {

namespace {

bool has_accepted_scheme(std::string_view text) {
    constexpr std::array<std::string_view, 3> SCHEMES{"https://", "http://", "mailto:"};
    for (std::string_view scheme : SCHEMES) {
        // A text shorter than the scheme cannot match, and skipping it keeps text[i] below in
        // range; an empty text so matches none.
        if (text.size() < scheme.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < scheme.size() && same; ++i) {
            char c = text[i];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            same = c == scheme[i];
        }
        if (same) return true;
    }
    return false;
}

// Code points below 32 and 127 to 159; bytes that are not UTF-8 are refused too.
bool has_control_character(std::string_view text) {
    std::int32_t at = 0;
    const auto length = static_cast<std::int32_t>(text.size());
    while (at < length) {
        UChar32 c = 0;
        // U8_NEXT moves at past the bytes it read and sets c negative when they are malformed. The
        // bytes C2 85 decode to 133, which the range check refuses.
        U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), at, length, c);
        if (c < 0 || c < 32 || (c >= 127 && c <= 159)) return true;
    }
    return false;
}

}  // namespace

Result<void> open_link(std::string_view text) {
    const auto refused = [] { return fail(Error{std::string(tr("that link cannot be opened"))}); };
    if (!has_accepted_scheme(text) || has_control_character(text)) return refused();
    if (!start_program({"xdg-open", std::string(text)})) return refused();
    return {};
}

}  // namespace tolvenar::platform
