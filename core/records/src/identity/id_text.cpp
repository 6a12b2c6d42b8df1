/*
 * Writes IDs as text and reads them back from what users paste or peers send. A pasted text is
 * trimmed, has a web link turned into its app link and loses the link prefix in app_link_body
 * before it is decoded as an ID or a linking code. Text from a peer goes straight to read_id_text,
 * so links are refused there. The writers all draw on id_text_chars, which keeps the full and
 * short forms in step.
 */
#include "identity/id_text.h"

#include "encoding/zbase32.h"
#include "invite/room_invite.h"
#include "text/text_rules.h"

namespace tolvenar::identity {
namespace {

// Unlike std::tolower, these two ignore the locale and accept negative char values.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

// The reading shared by pasted texts and messages: trimmed, lower-cased,
// strict z-base-32 of exactly 32 bytes that decompress to a curve point.
// Only ASCII letters change case, as in every other reader of ID texts.
std::optional<UserId> read_id_text(std::string_view text) {
    text = text::trim_white_space(text);
    if (text.size() != ID_TEXT_LENGTH) return std::nullopt;  // only 52 characters give 32 bytes
    std::array<char, ID_TEXT_LENGTH> lowered;
    for (std::size_t i = 0; i < text.size(); ++i) lowered[i] = ascii_lower(text[i]);
    std::array<std::uint8_t, 32> bytes;
    if (encoding::zbase32_decode_into(std::string_view(lowered.data(), lowered.size()), bytes).is_error())
        return std::nullopt;
    return UserId::from_bytes(bytes);
}

// For "tolvenar://<kind>/<rest>" (scheme and kind in any ASCII case, trailing
// "/" dropped) gives <rest>; for a text without "://" gives the whole text;
// nothing for any other link.
std::optional<std::string> app_link_body(std::string_view text, std::string_view kind) {
    std::size_t scheme_end = text.find("://");
    if (scheme_end == std::string_view::npos) return std::string(text);
    if (scheme_end != 8 || !equals_ignoring_ascii_case(text.substr(0, 8), "tolvenar")) return std::nullopt;
    std::string_view path = text.substr(scheme_end + 3);
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    // Trailing slashes are already gone, so "amigo/" has become "amigo" and is refused here for
    // want of a slash.
    std::size_t slash = path.find('/');
    if (slash == std::string_view::npos || !equals_ignoring_ascii_case(path.substr(0, slash), kind))
        return std::nullopt;
    // Only the first slash splits: "amigo/x/<ID text>" leaves "x/<ID text>", which read_id_text
    // then refuses for its length.
    return std::string(path.substr(slash + 1));
}

}  // namespace

std::array<char, ID_TEXT_LENGTH> id_text_chars(const UserId& id) {
    std::array<char, ID_TEXT_LENGTH> out;
    encoding::zbase32_encode_into(id.bytes(), out);
    return out;
}

void write_id_text(const UserId& id, std::string& sink) {
    const auto chars = id_text_chars(id);
    sink.append(chars.data(), chars.size());
}

std::string id_text(const UserId& id) {
    std::string out;
    write_id_text(id, out);
    return out;
}

std::string short_id_text(const UserId& id) {
    const auto chars = id_text_chars(id);
    std::string out;
    for (std::size_t i = 0; i < 8; ++i) {
        if (i == 4) out.push_back('-');
        out.push_back(ascii_upper(chars[i]));
    }
    return out;
}

std::optional<UserId> parse_id_or_link(std::string_view text) {
    // Trimming here puts the scheme at the very start; read_id_text trims again for blanks that
    // follow "amigo/".
    std::string link = invite::web_link_to_app_link(text::trim_white_space(text));
    std::optional<std::string> body = app_link_body(link, "amigo");
    if (!body) return std::nullopt;
    return read_id_text(*body);
}

std::optional<codes::ShortCode> parse_link_code(std::string_view text) {
    std::string link = invite::web_link_to_app_link(text::trim_white_space(text));
    std::optional<std::string> body = app_link_body(link, "vincular");
    if (!body) return std::nullopt;
    std::optional<codes::ShortCode> code = codes::parse_code_text(*body);
    // Counted after normalising, so the hyphen in "abcd-efgh" does not count towards the eight.
    if (!code || code->size() != 8) return std::nullopt;
    return code;
}

Result<UserId, CoreError> decode_device_id(std::string_view text) {
    std::optional<UserId> id = read_id_text(text);
    if (!id) return fail(CoreError::note("that Tolvenar ID is not valid"));
    return *id;
}

}  // namespace tolvenar::identity
