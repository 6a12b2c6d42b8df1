/*
 * Turns a room invite into a payload and a link, and takes apart the link forms people paste. On
 * the way out, the address and key are serialized, a short hash is appended and the whole is
 * base64url encoded. On the way back, a web link is first rewritten as an app link and its last
 * segment cut out. That segment still has to be base64url decoded and its check split off before
 * the payload is parsed.
 */
#include "invite/room_invite.h"

#include <algorithm>

#include "crypto/blake3_modes.h"
#include "encoding/base64.h"
#include "text/text_rules.h"

namespace tolvenar::invite {

namespace {

// UTF-8 continuation bytes have 10 as their top two bits: 0xA9 masks to 0x80 and matches, while
// the lead byte 0xC3 masks to 0xC0 and does not.
bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

SecureBytes encode_invite(const RoomInvite& invite) {
    // The writer zeroes every buffer it lets go of, so the key leaves no copy.
    codec::CompactWriter w(codec::CompactWriter::Wipe::Yes);
    write_endpoint_addr(w, invite.addr);
    w.write_array32(invite.key.bytes());
    if (w.error()) fatal("serializar a memoria no falla");
    return w.take_secure();
}

// The check is not examined here; if it is still attached, its four bytes come back in rest.
Result<DecodedInvite, CoreError> decode_room_invite(std::span<const std::uint8_t> payload) {
    codec::CompactReader r(payload);
    auto addr = read_endpoint_addr(r);
    if (!addr) return fail(CoreError::note(INVITE_FROM_OTHER_VERSION));
    auto key = r.read_raw(32);
    if (!key) return fail(CoreError::note(INVITE_FROM_OTHER_VERSION));
    return DecodedInvite{RoomInvite{addr.release_value(), SecretArray<32>(key->first<32>())}, r.rest()};
}

std::array<std::uint8_t, INVITE_CHECK_BYTES> invite_check(std::span<const std::uint8_t> payload) {
    const auto digest = crypto::blake3_hash(payload);
    std::array<std::uint8_t, INVITE_CHECK_BYTES> check;
    std::copy_n(digest.begin(), INVITE_CHECK_BYTES, check.begin());
    return check;
}

std::string invite_link_text(const RoomInvite& invite) {
    SecureBytes payload = encode_invite(invite);
    // Room for both parts is reserved up front, so the appends fit in the first buffer.
    SecureBytes checked = SecureBytes::with_capacity(payload.size() + INVITE_CHECK_BYTES);
    const auto check = invite_check(payload.bytes());
    checked.append(payload.bytes());
    checked.append(check);
    return std::string(ROOM_LINK_PREFIX) + encoding::base64url_encode(checked.bytes());
}

std::string web_link_to_app_link(std::string_view text) {
    if (text.size() < 8 || (text.size() > 8 && is_continuation_byte(text[8]))) return std::string(text);
    if (!text::equals_ignoring_ascii_case(text.substr(0, 8), "https://") &&
        !text::equals_ignoring_ascii_case(text.substr(0, 7), "http://"))
        return std::string(text);
    const std::size_t hash = text.find('#');
    if (hash == std::string_view::npos || hash + 1 == text.size()) return std::string(text);
    std::string_view rest = text.substr(hash + 1);
    while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    return "tolvenar://" + std::string(rest);
}

std::optional<std::string_view> link_payload_segment(std::string_view text) {
    // The length test comes first because substr throws when its start lies past the end.
    if (text.size() < 11 || text.substr(8, 3) != "://" ||
        !text::equals_ignoring_ascii_case(text.substr(0, 8), "tolvenar"))
        return std::nullopt;
    // Trailing slashes go before the last slash is sought, so "sala/abc//" gives "abc" and a bare
    // "sala/" gives "sala". The result is a view into text, which must outlive it.
    std::string_view rest = text.substr(11);
    while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
    const std::size_t slash = rest.rfind('/');
    if (slash != std::string_view::npos) rest = rest.substr(slash + 1);
    if (rest.empty()) return std::nullopt;
    return rest;
}

}  // namespace tolvenar::invite
