/*
 * Makes the bounded channels of one call member and hands the two halves of each to opposite
 * sides, the interface and the network.
 */
#include "net/member_channels.h"

#include "protocol/facts.h"

namespace tolvenar::net {

MemberChannels make_member_channels() {
    auto [commands, command_receiver] = task::make_channel<wire::GuestMessage>(protocol::COMMAND_CHANNEL_CAPACITY);
    auto [audio, audio_receiver] = task::make_channel<wire::PacketBytes>(CALL_AUDIO_CAPACITY);
    auto [video, video_receiver] = task::make_channel<wire::PacketBytes>(CALL_VIDEO_CAPACITY);
    auto [event_sender, events] = task::make_channel<wire::HostMessage>(EVENT_CHANNEL_CAPACITY);
    auto [incoming_audio_sender, incoming_audio] = task::make_channel<wire::PacketBytes>(INCOMING_AUDIO_CAPACITY);
    auto [incoming_video_sender, incoming_video] = task::make_channel<wire::PacketBytes>(INCOMING_VIDEO_CAPACITY);
    // The bundles are filled by position, and the voice and video halves have the same type: a
    // swapped pair would still compile, so keep to the order of the structs' fields.
    return MemberChannels{
        InterfaceEnds{std::move(commands), std::move(audio), std::move(video), std::move(events),
                      std::move(incoming_audio), std::move(incoming_video)},
        CallReceivers{std::move(command_receiver), std::move(audio_receiver), std::move(video_receiver)},
        CallSenders{std::move(event_sender), std::move(incoming_audio_sender), std::move(incoming_video_sender)},
    };
}

}  // namespace tolvenar::net
