/*
 * Creates one member's bounded event, audio and video channels and splits their ends between the
 * room, which sends, and whoever drains them; no datagram connection is set, so audio starts out
 * queued.
 */
#include "room/records.h"

namespace tolvenar::room {

MemberQueues new_member_queues() {
    auto [events_tx, events_rx] = task::make_channel<MemberEvent>(MEMBER_EVENT_QUEUE_CAPACITY);
    auto [audio_tx, audio_rx] = task::make_channel<wire::PacketBytes>(net::AUDIO_QUEUE_CAPACITY);
    auto [video_tx, video_rx] = task::make_channel<wire::PacketBytes>(net::VIDEO_QUEUE_CAPACITY);
    return MemberQueues{
        MemberQueueSenders{std::move(events_tx), std::move(audio_tx), std::move(video_tx), std::nullopt},
        MemberQueueReceivers{std::move(events_rx), std::move(audio_rx), std::move(video_rx)},
    };
}

}  // namespace tolvenar::room
