// The room screen's link to its call, hosted or joined: the command channel
// and the media senders, the session, the own and the host's slots, and
// what the goodbye needs. The call is connected while the link is present;
// every sender of commands checks it and drops the command without it.
#pragma once

#include <asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "call/hosting.h"
#include "net/member_channels.h"
#include "net/watch.h"
#include "protocol/facts.h"
#include "session/session.h"
#include "task/channel.h"
#include "task/runtime.h"
#include "wire/guest_message.h"
#include "wire/host_message.h"
#include "wire/media_packet.h"

namespace tolvenar::room_screen {

struct CallLink {
    std::vector<wire::PeerInfo> peers_at_join;
    session::GuestMessageSender commands;
    task::Sender<wire::PacketBytes> audio_out;
    task::Sender<wire::PacketBytes> video_out;
    std::shared_ptr<session::Session> session;
    // A guest's accept loop and connection task: dropping them ends the call.
    std::optional<task::TaskSet> session_tasks;
    // Held for the life of the call (the guest's session link).
    std::shared_ptr<void> extra;
    std::shared_ptr<net::LinkQuality> link_quality;
    std::uint16_t own_slot = 0;
    std::uint16_t host_slot = 0;
    // Member places of the room as far as this device can tell.
    std::size_t capacity = protocol::LARGE_ROOM_CAPACITY;
    // What leaving needs: the session, the endpoint and its connections.
    call::CallHandle handle;
    // Set only where a goodbye other than the call's own is wanted (tests
    // that hold the goodbye back); the call's own otherwise.
    std::function<asio::awaitable<void>(bool close_for_everyone)> close;
};

// What the call delivers besides the link: the host's events for the event
// forwarder and the others' voice and video for the media threads.
struct CallInbox {
    task::Receiver<wire::HostMessage> events;
    task::Receiver<wire::PacketBytes> incoming_audio;
    task::Receiver<wire::PacketBytes> incoming_video;
};

struct LinkedCall {
    CallLink link;
    CallInbox inbox;
};

LinkedCall link_call(call::JoinedCall joined);
LinkedCall link_call(call::HostingCall hosting);
LinkedCall link_call(call::OpenedCall opened);

// The own slot: the link's, or 0 without one.
inline std::uint16_t own_slot(const std::optional<CallLink>& call) { return call ? call->own_slot : 0; }
// Whether this device hosts the room.
bool hosting(const std::optional<CallLink>& call);
// Queues a command; without a link, or with the session gone, it is dropped.
void send_command(std::optional<CallLink>& call, wire::GuestMessage message);

// The goodbye: the link's own close when set, else the call's leave (a host
// closing for everyone ends the room for all). Nothing without a link.
asio::awaitable<void> close_call_link(std::optional<CallLink> link, bool close_for_everyone);

}  // namespace tolvenar::room_screen
