/*
 * Sorts a pasted text into a room invite, a short code or a refusal. The text is trimmed and web
 * links are turned into app links, then links meant for other purposes are refused, then a code is
 * tried, and what is left must be a base64url invite. Its check is compared before the payload is
 * decoded.
 */
#include "invite/parse_invite.h"

#include <algorithm>
#include <string>

#include "encoding/base64.h"
#include "invite/community_invite.h"
#include "text/text_rules.h"

namespace tolvenar::invite {

namespace {

bool contains_ignoring_ascii_case(std::string_view text, std::string_view needle) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    return std::search(text.begin(), text.end(), needle.begin(), needle.end(),
                       [&](char a, char b) { return lower(a) == lower(b); }) != text.end();
}

CoreError refusal(const char* text) { return CoreError::note(text); }

}  // namespace

Result<ParsedInvite, CoreError> parse_invite_text(std::string_view text) {
    // segment and encoded are views into t, so t must outlive them and stay unchanged.
    const std::string t = web_link_to_app_link(text::trim_white_space(text));

    if (contains_ignoring_ascii_case(t, "://vincular/"))
        return fail(refusal("that link is for linking a phone to its PC, not for joining a room"));
    if (community_invite_body(t)) return fail(refusal("that link is for joining a community, not a room"));

    const std::optional<std::string_view> segment = link_payload_segment(t);
    if (auto code = codes::parse_code_text(segment.value_or(std::string_view(t)))) return ParsedInvite(*code);

    // The limit follows the code test, so an overlong link that ends in a code is still accepted.
    if (t.size() > MAX_INVITE_TEXT_BYTES) return fail(refusal("that invite is too long"));

    std::string_view encoded;
    if (segment) {
        encoded = *segment;
    } else if (std::string_view(t).starts_with(PLAIN_INVITE_PREFIX)) {
        encoded = std::string_view(t).substr(PLAIN_INVITE_PREFIX.size());
    } else {
        return fail(refusal("that text is not a Tolvenar invite or code"));
    }

    // The decoded bytes hold the room key: a zeroing buffer throughout.
    auto decoded = encoding::base64url_decode_secret(encoded);
    if (!decoded) return fail(refusal("the invite has invalid characters"));
    const std::span<const std::uint8_t> bytes = decoded->bytes();
    // At least one payload byte must remain, which also keeps the subtraction below from wrapping
    // round.
    if (bytes.size() <= INVITE_CHECK_BYTES) return fail(refusal("the invite is incomplete"));

    const auto payload = bytes.first(bytes.size() - INVITE_CHECK_BYTES);
    const auto check = invite_check(payload);
    if (!std::equal(check.begin(), check.end(), bytes.last(INVITE_CHECK_BYTES).begin()))
        return fail(refusal("the invite is incomplete or was copied wrong"));

    auto invite = decode_room_invite(payload);
    if (!invite) return fail(invite.release_error());
    return ParsedInvite(std::move(invite->invite));
}

}  // namespace tolvenar::invite
