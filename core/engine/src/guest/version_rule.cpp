#include "guest/version_rule.h"

#include <array>
#include <utility>

namespace tolvenar::guest {

namespace {

// Indexed by the command's tag.
constexpr std::array<std::uint8_t, 35> MIN_VERSION{
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // Hello .. Kick
    1,                                // Watching
    2,                                // ChatImage
    3,                                // ChatReply
    4, 4,                             // FriendRequest, FriendTag
    5,                                // Card
    6, 6, 6, 6, 6, 6, 6,              // TalkingAvatar .. ReleaseControl
    7,                                // Badge
    8,                                // TalkingGif
    9,                                // Backdrop
    10, 10,                           // Seal, Proof
    11, 11,                           // Member, Community
    12, 12,                           // Decor, BannerGif
    13,                               // Typing
    14,                               // Juntos
};
static_assert(MIN_VERSION.size() == std::variant_size_v<wire::GuestMessage>);

}  // namespace

std::uint8_t min_host_version(const wire::GuestMessage& message) { return MIN_VERSION[message.index()]; }

std::optional<wire::GuestMessage> apply_version_rule(wire::GuestMessage message, std::uint8_t version) {
    if (version >= min_host_version(message)) return message;
    if (auto* watching = std::get_if<wire::guest::Watching>(&message)) {
        wire::guest::Watch watch;
        if (!watching->sharers.empty()) watch.sharer = watching->sharers.back();
        return wire::GuestMessage(std::move(watch));
    }
    if (auto* reply = std::get_if<wire::guest::ChatReply>(&message))
        return wire::GuestMessage(wire::guest::Chat{std::move(reply->text)});
    return std::nullopt;
}

}  // namespace tolvenar::guest
