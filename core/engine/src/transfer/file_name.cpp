#include "transfer/file_name.h"

#include <cstddef>

#include "text/text_rules.h"

namespace tolvenar::transfer {
namespace {

constexpr std::size_t MAX_NAME_CHARS = 120;
constexpr std::size_t MAX_EXTENSION_CHARS = 16;

bool dropped(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

bool replaced(char32_t c) {
    return c == U'"' || c == U'*' || c == U':' || c == U'<' || c == U'>' || c == U'?' || c == U'|';
}

std::u32string last_component(const std::u32string& name) {
    const std::size_t cut = name.find_last_of(U"/\\");
    return cut == std::u32string::npos ? name : name.substr(cut + 1);
}

std::u32string fold_white_space(const std::u32string& in) {
    std::u32string out;
    bool pending_space = false;
    for (char32_t c : in) {
        if (text::is_white_space(c)) {
            pending_space = !out.empty();
            continue;
        }
        if (pending_space) out.push_back(U' ');
        pending_space = false;
        out.push_back(c);
    }
    return out;
}

void trim_trailing_dots_and_spaces(std::u32string& s) {
    while (!s.empty() && (s.back() == U'.' || s.back() == U' ')) s.pop_back();
}

// Cuts to at most `limit` characters, keeping a short extension.
void shorten(std::u32string& name, std::size_t limit) {
    if (name.size() <= limit) return;
    std::u32string extension;
    const std::size_t dot = name.rfind(U'.');
    if (dot != std::u32string::npos && name.size() - dot <= MAX_EXTENSION_CHARS) extension = name.substr(dot);
    std::u32string head = name.substr(0, limit - 1 - extension.size());
    trim_trailing_dots_and_spaces(head);
    name = head + U"\u2026" + extension;
}

// Windows refuses these names whatever the extension, and the names travel
// to peers that may run it.
bool is_device_name(const std::u32string& name) {
    std::u32string stem = name.substr(0, name.find(U'.'));
    while (!stem.empty() && text::is_white_space(stem.back())) stem.pop_back();
    for (char32_t& c : stem)
        if (c >= U'a' && c <= U'z') c = c - U'a' + U'A';
    if (stem == U"CON" || stem == U"PRN" || stem == U"AUX" || stem == U"NUL") return true;
    return stem.size() == 4 && (stem.starts_with(U"COM") || stem.starts_with(U"LPT")) && stem[3] >= U'1' &&
           stem[3] <= U'9';
}

}  // namespace

std::string sanitize_file_name(std::string_view name) {
    std::u32string kept;
    for (char32_t c : last_component(text::decode_chars(name))) {
        if (dropped(c)) continue;
        kept.push_back(replaced(c) ? U'_' : c);
    }
    std::u32string result = fold_white_space(kept);
    // Removing the leading dots can uncover a space (". a"), which a second
    // pass would fold away: both go, so that cleaning a clean name changes
    // nothing. Sender, host and receiver each clean the same name.
    const std::size_t first = result.find_first_not_of(U". ");
    result.erase(0, first == std::u32string::npos ? result.size() : first);
    trim_trailing_dots_and_spaces(result);
    if (result.empty()) return "archivo";
    // The device-name mark is decided before the cut, and the cut leaves room
    // for it: a marked name stays within the limit. The cut keeps the part
    // before the first '.' or puts "…" into it, so it never makes a device name.
    const bool device = is_device_name(result);
    shorten(result, device ? MAX_NAME_CHARS - 1 : MAX_NAME_CHARS);
    if (device) result.insert(result.begin(), U'_');
    return text::encode_chars(result);
}

}  // namespace tolvenar::transfer
