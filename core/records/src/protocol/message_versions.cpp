/*
 * Decides how new a member's protocol version must be before a guest's message is relayed to it,
 * by mapping the message's type to the version that introduced its feature.
 */
#include "protocol/message_versions.h"

#include "protocol/facts.h"

namespace tolvenar::protocol {

std::uint32_t relay_min_version(const wire::GuestMessage& message) {
    // Members of older versions fail to decode what they do not know and
    // are then treated as gone, so the host holds these messages back.
    using namespace wire::guest;
    // std::visit picks the branch from the type the variant holds; the field values play no part.
    return std::visit(
        [](const auto& m) -> std::uint32_t {
            using M = std::decay_t<decltype(m)>;
            // The tests compare exact types, which is why decay_t first strips the const reference
            // from m. A type without a branch falls through to 0 and is relayed to every member,
            // so a new message that older versions cannot decode needs its own branch here.
            if constexpr (std::is_same_v<M, TalkingAvatar>) return MIN_VERSION_TALKING_AVATAR;
            else if constexpr (std::is_same_v<M, Music>) return MIN_VERSION_MUSIC;
            else if constexpr (std::is_same_v<M, GrantControl> || std::is_same_v<M, ReleaseControl>)
                return MIN_VERSION_REMOTE_CONTROL;
            else if constexpr (std::is_same_v<M, Badge>) return MIN_VERSION_BADGE;
            else if constexpr (std::is_same_v<M, TalkingGif>) return MIN_VERSION_TALKING_GIF;
            else if constexpr (std::is_same_v<M, Backdrop>) return MIN_VERSION_BACKDROP;
            else if constexpr (std::is_same_v<M, Seal> || std::is_same_v<M, Proof>) return MIN_VERSION_SIGNED_LINES;
            else if constexpr (std::is_same_v<M, Member> || std::is_same_v<M, Community>) return MIN_VERSION_COMMUNITY;
            else if constexpr (std::is_same_v<M, Decor> || std::is_same_v<M, BannerGif>) return MIN_VERSION_DECOR;
            else if constexpr (std::is_same_v<M, Typing>) return MIN_VERSION_TYPING;
            else if constexpr (std::is_same_v<M, Juntos>) return MIN_VERSION_JUNTOS;
            else return 0;
        },
        message);
}

}  // namespace tolvenar::protocol
