/*
 * Turns an opened call, joined or hosted, into the link the room screen keeps and the inbox of
 * receivers it reads from, then sends commands and the goodbye through that link. Both overloads
 * empty the call they are given: move-only parts go to one owner, while the command sender and the
 * session are shared by the link and its leaving handle.
 */
#include "room_screen/call_link.h"

#include <utility>

namespace tolvenar::room_screen {

LinkedCall link_call(call::JoinedCall joined) {
    guest::JoinedRoom& room = joined.room;
    LinkedCall out;
    CallLink& link = out.link;
    link.peers_at_join = std::move(room.peers);
    // Copied here because the original sender moves into the handle further down; after that move
    // it could no longer be read.
    link.commands = room.channels.commands;
    link.audio_out = std::move(room.channels.audio);
    link.video_out = std::move(room.channels.video);
    link.session = joined.session;
    link.session_tasks = std::move(room.tasks);
    link.extra = std::move(room.session);
    link.link_quality = std::move(room.link_quality);
    link.own_slot = room.you;
    link.host_slot = room.host;
    link.capacity = room.capacity;
    link.handle = call::CallHandle{joined.session, std::move(room.channels.commands), std::move(room.endpoint),
                                   std::move(joined.connections)};
    out.inbox = CallInbox{std::move(room.channels.events), std::move(room.channels.incoming_audio),
                          std::move(room.channels.incoming_video)};
    return out;
}

LinkedCall link_call(call::HostingCall hosting) {
    call::LocalCall& local = hosting.local;
    net::InterfaceEnds& ends = local.member.channels;
    LinkedCall out;
    CallLink& link = out.link;
    link.peers_at_join = std::move(local.member.welcome.peers);
    link.commands = ends.commands;
    link.audio_out = std::move(ends.audio);
    link.video_out = std::move(ends.video);
    link.session = local.session;
    link.link_quality = std::move(local.link_quality);
    link.own_slot = local.member.welcome.you;
    link.host_slot = local.member.welcome.host;
    // Endpoint and capacity are read before the room moves into link.extra, which leaves this
    // pointer null. Without a room the endpoint is null and the capacity keeps its default.
    net::NetEndpoint endpoint = hosting.hosted.room ? hosting.hosted.room->endpoint : nullptr;
    if (hosting.hosted.room) link.capacity = hosting.hosted.room->capacity;
    link.extra = std::move(hosting.hosted.room);
    link.handle = call::CallHandle{local.session, std::move(ends.commands), std::move(endpoint),
                                   std::move(hosting.hosted.connections)};
    out.inbox = CallInbox{std::move(ends.events), std::move(ends.incoming_audio), std::move(ends.incoming_video)};
    return out;
}

LinkedCall link_call(call::OpenedCall opened) {
    return std::visit([](auto& call) { return link_call(std::move(call)); }, opened);
}

bool hosting(const std::optional<CallLink>& call) { return call && call->session && call->session->hosted_room(); }

void send_command(std::optional<CallLink>& call, wire::GuestMessage message) {
    // The result of try_send is discarded, so the caller never learns whether the message was
    // queued.
    if (call) (void)call->commands.try_send(std::move(message));
}

// The link is taken by value so that the coroutine owns it while suspended, whatever the caller
// does with its own.
asio::awaitable<void> close_call_link(std::optional<CallLink> link, bool close_for_everyone) {
    if (!link) co_return;
    if (link->close) {
        co_await link->close(close_for_everyone);
        co_return;
    }
    // Built apart from the co_await: g++ 12 destroys temporaries of a
    // co_await expression twice.
    auto closing = call::close_room_session(std::move(link->handle), close_for_everyone);
    co_await std::move(closing);
}

}  // namespace tolvenar::room_screen
