#include "communities/channel_room/room_tasks.h"

#include "net/endpoint.h"

namespace tolvenar::communities {

namespace {

// Moves the room's events to the frame thread, one repaint per event; ends
// with the room's stream or once nobody reads `out`.
asio::awaitable<void> forward_room_events(task::Receiver<wire::HostMessage> in, task::Sender<wire::HostMessage> out,
                                          std::shared_ptr<gui::RepaintSink> repaint) {
    for (;;) {
        auto event = co_await in.recv();
        if (!event) break;
        if (!out.try_send(std::move(*event))) break;
        repaint->request_repaint_after(std::chrono::nanoseconds(0));
    }
    // Once more, so that the frame sees the end.
    repaint->request_repaint_after(std::chrono::nanoseconds(0));
}

struct CallParts {
    net::InterfaceEnds channels;
    std::uint16_t own = 0;
    std::uint16_t host = 0;
    std::vector<wire::PeerInfo> peers;
    RoomLeave leave;
};

// The rest of a joined call lives as long as the room record does.
struct HeldJoin {
    std::optional<task::TaskSet> tasks;
    std::shared_ptr<guest::GuestSession> guest;
    std::shared_ptr<net::LinkQuality> link_quality;
    net::InterfaceEnds media;  // voice and video ends stay open, unused
};
struct HeldHosting {
    call::HostedCall hosted;
    std::shared_ptr<net::LinkQuality> link_quality;
    net::InterfaceEnds media;
};

// The events and commands go to the room record; the rest stays held.
net::InterfaceEnds take_media(net::InterfaceEnds& channels) {
    net::InterfaceEnds media;
    media.audio = std::move(channels.audio);
    media.video = std::move(channels.video);
    media.incoming_audio = std::move(channels.incoming_audio);
    media.incoming_video = std::move(channels.incoming_video);
    return media;
}

CallParts parts_of(call::OpenedCall opened) {
    CallParts parts;
    if (auto* joined = std::get_if<call::JoinedCall>(&opened)) {
        guest::JoinedRoom& room = joined->room;
        parts.own = room.you;
        parts.host = room.host;
        parts.peers = std::move(room.peers);
        parts.leave = RoomLeave{joined->session, room.endpoint, joined->connections, nullptr};
        auto held = std::make_shared<HeldJoin>(HeldJoin{std::move(room.tasks), std::move(room.session),
                                                        std::move(room.link_quality), take_media(room.channels)});
        parts.leave.held = std::move(held);
        parts.channels = std::move(room.channels);
        return parts;
    }
    auto& hosting = std::get<call::HostingCall>(opened);
    parts.own = hosting.local.member.welcome.you;
    parts.host = hosting.local.member.welcome.host;
    parts.peers = std::move(hosting.local.member.welcome.peers);
    parts.leave = RoomLeave{hosting.local.session, hosting.hosted.room->endpoint, hosting.hosted.connections, nullptr};
    auto held = std::make_shared<HeldHosting>(HeldHosting{hosting.hosted, std::move(hosting.local.link_quality),
                                                          take_media(hosting.local.member.channels)});
    parts.leave.held = std::move(held);
    parts.channels = std::move(hosting.local.member.channels);
    return parts;
}

asio::awaitable<void> leave(RoomLeave leave) {
    if (!leave.session) co_return;
    co_await call::leave_room(leave.session, leave.endpoint, leave.connections);
}

}  // namespace

asio::awaitable<Result<call::OpenedCall, CoreError>> open_saved_channel_room(OpenRequest request) {
    net::RelaySettings settings;
    settings.relay = net::relay_choice_from_setting(request.relay_url.value_or(""));
    settings.hide_ip = request.hide_ip;
    settings.code_length = codes::CodeLength::Eight;
    settings.idle_timeout = request.idle_timeout;
    session::RoomKeySet keys{std::move(request.keys.identity_seed), std::move(request.keys.room_key), false};
    // The channel room carries no voice: the member shows as it always has.
    auto opening = call::open_saved_room(std::move(settings), std::move(keys), std::move(request.profile),
                                         wire::VoiceState{});
    co_return co_await std::move(opening);
}

// After inlining, g++ 12 matches asio's coroutine-frame operator new against
// the global delete and warns; asio allocates and frees its frames itself.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
asio::awaitable<void> open_community_room(OpenRequest request, RoomOpener opener,
                                          task::OneShotSender<ChannelRoomOpened> report,
                                          std::shared_ptr<gui::RepaintSink> repaint) {
    auto opening = opener(std::move(request));
    auto opened = co_await std::move(opening);
    if (!opened) {
        report.send(ChannelRoomOpened(to_text(opened.error())));
        repaint->request_repaint_after(std::chrono::nanoseconds(0));
        co_return;
    }
    CallParts parts = parts_of(opened.release_value());
    ChannelRoom room;
    for (auto& peer : parts.peers) room.members.insert_or_assign(peer.id, new_room_member(std::move(peer.profile)));
    auto [events_in, events_out] = task::make_unbounded_channel<wire::HostMessage>();
    auto executor = co_await asio::this_coro::executor;
    task::TaskSet forwarding(executor);
    forwarding.spawn(forward_room_events(std::move(parts.channels.events), std::move(events_in), repaint));
    room.events = std::move(events_out);
    room.commands = std::move(parts.channels.commands);
    room.session = parts.leave.session;
    room.own_slot = parts.own;
    room.host_slot = parts.host;
    // The forwarder ends with the room; its set lives with the room's parts.
    struct WithForwarder {
        std::shared_ptr<void> held;
        task::TaskSet forwarding;
    };
    parts.leave.held = std::make_shared<WithForwarder>(WithForwarder{std::move(parts.leave.held), std::move(forwarding)});
    room.leave = parts.leave;
    const bool delivered = report.send(ChannelRoomOpened(std::move(room)));
    repaint->request_repaint_after(std::chrono::nanoseconds(0));
    if (!delivered) co_await leave(std::move(parts.leave));
}
#pragma GCC diagnostic pop

void close_room_in_background(CommunityRooms& live, task::TaskSet& tasks) {
    live.typing = room::TypingState{};
    live.typing_notice = room::TypingSender{};
    if (!live.room) return;
    RoomLeave leaving = std::move(live.room->leave);
    live.room.reset();
    tasks.spawn(leave(std::move(leaving)));
}

}  // namespace tolvenar::communities
