// A watcher asks a sharer for a key frame at most once a second per stream.
#pragma once

#include <optional>

#include "video/thread_clock.h"
#include "wire/guest_message.h"

namespace tolvenar::video {

inline constexpr Duration KEYFRAME_ASK_SPACING = std::chrono::seconds(1);

// `asked_at` is the stream's last request; it is set before the send,
// whether or not the send succeeds. `commands` is any sender whose try_send
// never waits; a full or closed one loses the request.
template <class Sender>
bool request_keyframe_throttled(std::optional<SteadyTime>& asked_at, SteadyTime now, Sender& commands,
                                std::uint16_t sharer) {
    if (asked_at && (now < *asked_at || now - *asked_at < KEYFRAME_ASK_SPACING)) return false;
    asked_at = now;
    (void)commands.try_send(wire::GuestMessage(wire::guest::RequestKeyframe{sharer}));
    return true;
}

}  // namespace tolvenar::video
