/*
 * Brings a typed "@" name to its stored form and checks the form separately. The check does not
 * normalize, so "Ana" fails until it has been lower-cased.
 */
#include "text/handle.h"

#include "text/text_rules.h"

namespace tolvenar::text {

std::string normalize_handle_text(std::string_view text) {
    // Trimming comes first so that an "@" behind blanks is reached. Blanks after the "@" stay: " @
    // Ana" becomes " ana", which the check refuses.
    std::string_view trimmed = text::trim_white_space(text);
    while (!trimmed.empty() && trimmed.front() == '@') trimmed.remove_prefix(1);
    std::string out(trimmed);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

Result<void, CoreError> check_handle_format(std::string_view handle) {
    const auto failure = [] { return fail(CoreError(CoreError::Kind::HandleFormat)); };
    // Bytes equal characters here because only ASCII passes below. The lower bound also keeps
    // front() and back() valid.
    if (handle.size() < 3 || handle.size() > 24) return failure();
    const auto is_mark = [](char c) { return c == '.' || c == '_'; };
    for (std::size_t i = 0; i < handle.size(); ++i) {
        const char c = handle[i];
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || is_mark(c))) return failure();
        if (i + 1 < handle.size() && is_mark(c) && is_mark(handle[i + 1])) return failure();
    }
    if (is_mark(handle.front()) || is_mark(handle.back())) return failure();
    return {};
}

}  // namespace tolvenar::text
