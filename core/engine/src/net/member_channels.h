// The channels between the user interface and this device's member of a
// call, hosted or joined: the interface's ends, the network side's, and the
// one maker of both.
#pragma once

#include <cstddef>

#include "net/writers.h"
#include "task/channel.h"
#include "wire/guest_message.h"
#include "wire/host_message.h"
#include "wire/media_packet.h"

namespace tolvenar::net {

// The interface's own voice and video, as deep as the connection queues a
// guest's call forwards them to. A producer only tries: a full or closed
// channel loses the packet. Commands take protocol::COMMAND_CHANNEL_CAPACITY.
inline constexpr std::size_t CALL_AUDIO_CAPACITY = AUDIO_QUEUE_CAPACITY;
inline constexpr std::size_t CALL_VIDEO_CAPACITY = VIDEO_QUEUE_CAPACITY;
// What the call delivers to the interface. Events wait for room; media that
// finds its channel full is lost. A guest's incoming video is twice as deep
// as the room's member queue that a host's local member reads instead.
inline constexpr std::size_t EVENT_CHANNEL_CAPACITY = 256;
inline constexpr std::size_t INCOMING_AUDIO_CAPACITY = 128;
inline constexpr std::size_t INCOMING_VIDEO_CAPACITY = 24;

// The interface's ends of its member's channels: commands (a send never
// waits; full or closed gives the command back), voice and video go in;
// events and the others' voice and video come out.
struct InterfaceEnds {
    task::Sender<wire::GuestMessage> commands;
    task::Sender<wire::PacketBytes> audio;
    task::Sender<wire::PacketBytes> video;
    task::Receiver<wire::HostMessage> events;
    task::Receiver<wire::PacketBytes> incoming_audio;
    task::Receiver<wire::PacketBytes> incoming_video;
};

// The network side's sending halves toward the interface. Every connection
// of a call shares them, across reconnections and a takeover.
struct CallSenders {
    task::Sender<wire::HostMessage> events;
    task::Sender<wire::PacketBytes> incoming_audio;
    task::Sender<wire::PacketBytes> incoming_video;
};

// The network side's receiving halves of what the interface sends.
struct CallReceivers {
    task::Receiver<wire::GuestMessage> commands;
    task::Receiver<wire::PacketBytes> audio;
    task::Receiver<wire::PacketBytes> video;
};

struct MemberChannels {
    InterfaceEnds interface;
    CallReceivers from_interface;
    CallSenders to_interface;
};

// Six channels with the capacities above.
MemberChannels make_member_channels();

}  // namespace tolvenar::net
