/*
 * Writes and recognises community links and compares the keys they carry. community_invite_body
 * cuts out the payload text; it neither decodes it nor tests the check that community_invite_text
 * appends.
 */
#include "invite/community_invite.h"

#include <algorithm>

#include "crypto/blake3_modes.h"
#include "encoding/base64.h"
#include "text/text_rules.h"

namespace tolvenar::invite {

bool CommunityKeys::operator==(const CommunityKeys& other) const {
    // Both compared every time, so the answer's timing tells nothing.
    const bool same_id = constant_time_equal(id, other.id);
    const bool same_secret = secret == other.secret;
    return same_id && same_secret;
}

std::optional<std::string_view> community_invite_body(std::string_view text) {
    const std::size_t scheme_end = text.find("://");
    if (scheme_end != 8 || !text::equals_ignoring_ascii_case(text.substr(0, 8), "tolvenar") ||
        text.size() > MAX_COMMUNITY_LINK_BYTES)
        return std::nullopt;
    // The scheme takes 8 characters and "://" three, so the rest starts at 11; "comunidad" takes 9
    // and its slash one, so the payload starts at 10.
    std::string_view rest = text.substr(11);
    while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
    if (rest.find('/') != 9 || !text::equals_ignoring_ascii_case(rest.substr(0, 9), "comunidad")) return std::nullopt;
    std::string_view payload = rest.substr(10);
    if (payload.empty() || payload.find('/') != std::string_view::npos) return std::nullopt;
    return payload;
}

std::string community_invite_text(const CommunityKeys& keys) {
    SecretArray<68> checked;
    auto bytes = checked.mutable_bytes();
    std::copy(keys.id.begin(), keys.id.end(), bytes.begin());
    std::copy(keys.secret.bytes().begin(), keys.secret.bytes().end(), bytes.begin() + 32);
    // 32 bytes of id, 32 of secret and the first 4 of their hash make 68 bytes, or 91 characters
    // without padding; with the 21 of the prefix that is 112.
    const auto digest = crypto::blake3_hash(bytes.first(64));
    std::copy_n(digest.begin(), 4, bytes.begin() + 64);
    return std::string(COMMUNITY_LINK_PREFIX) + encoding::base64url_encode(checked.bytes());
}

}  // namespace tolvenar::invite
