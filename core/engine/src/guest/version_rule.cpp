/*
 * Decides what a host of a given version receives. The command's position in the GuestMessage
 * variant picks its minimum version from a table; at or above it the command passes unchanged.
 * Below it, two commands have an older form to fall back on and the others yield none.
 */
#include "guest/version_rule.h"

#include <array>
#include <utility>

#include "protocol/facts.h"

namespace tolvenar::guest {

namespace {

// Indexed by the command's tag.
using namespace protocol;
// The entries must stand in the order of the variant's alternatives. A 0 means every host gets the
// command as it is.
constexpr std::array<std::uint8_t, 35> MIN_VERSION{
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // Hello .. Kick
    MIN_VERSION_WATCHING,
    MIN_VERSION_CHAT_IMAGE,
    MIN_VERSION_CHAT_REPLY,
    MIN_VERSION_FRIENDS, MIN_VERSION_FRIENDS,  // FriendRequest, FriendTag
    MIN_VERSION_CARD,
    MIN_VERSION_TALKING_AVATAR,
    MIN_VERSION_MUSIC,
    MIN_VERSION_FILE_OFFER,
    MIN_VERSION_REMOTE_CONTROL, MIN_VERSION_REMOTE_CONTROL,  // RequestControl, GrantControl
    MIN_VERSION_REMOTE_CONTROL, MIN_VERSION_REMOTE_CONTROL,  // ControlInput, ReleaseControl
    MIN_VERSION_BADGE,
    MIN_VERSION_TALKING_GIF,
    MIN_VERSION_BACKDROP,
    MIN_VERSION_SIGNED_LINES, MIN_VERSION_SIGNED_LINES,  // Seal, Proof
    MIN_VERSION_COMMUNITY, MIN_VERSION_COMMUNITY,        // Member, Community
    MIN_VERSION_DECOR, MIN_VERSION_DECOR,                // Decor, BannerGif
    MIN_VERSION_TYPING,
    MIN_VERSION_JUNTOS,
};
// Catches an alternative added without an entry, but not two entries in the wrong order.
static_assert(MIN_VERSION.size() == std::variant_size_v<wire::GuestMessage>);

}  // namespace

std::uint8_t min_host_version(const wire::GuestMessage& message) { return MIN_VERSION[message.index()]; }

std::optional<wire::GuestMessage> apply_version_rule(wire::GuestMessage message, std::uint8_t version) {
    if (version >= min_host_version(message)) return message;
    if (auto* watching = std::get_if<wire::guest::Watching>(&message)) {
        wire::guest::Watch watch;
        // The older form holds one sharer, so the last one listed is kept: 3, 5 becomes 5. An
        // empty list leaves the sharer unset.
        if (!watching->sharers.empty()) watch.sharer = watching->sharers.back();
        return wire::GuestMessage(std::move(watch));
    }
    // Only the reply's own text survives; what it answered is lost.
    if (auto* reply = std::get_if<wire::guest::ChatReply>(&message))
        return wire::GuestMessage(wire::guest::Chat{std::move(reply->text)});
    return std::nullopt;
}

}  // namespace tolvenar::guest
