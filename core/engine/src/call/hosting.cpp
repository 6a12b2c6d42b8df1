/*
 * Runs a room inside this process and ties the device's own member to it through coroutines that
 * carry messages between the network, the room's input and the interface's channels. A new room is
 * started first and its local member attached second; guest connections are held back between the
 * two. Accepted connections are also noted in a shared MemberConnections, which the leaving code
 * uses to let writers finish before an endpoint closes. A guest joins with the same session and
 * connection list, so it can turn into the host, or hand the room on, without replacing either.
 * Whether the session holds a hosted room decides if leaving takes the host's path or the guest's.
 */
#include "call/hosting.h"

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/this_coro.hpp>

#include <algorithm>
#include <utility>

#include "crypto/random.h"
#include "guest/session_link.h"
#include "protocol/facts.h"
#include "records/code_publisher.h"
#include "room/actor.h"
#include "room/incoming.h"
#include "serve/accept_loop.h"
#include "task/timer.h"

namespace tolvenar::call {

namespace {

// True once `cell` reads true; false when its sender went first.
asio::awaitable<bool> wait_true(task::WatchReceiver<bool> cell) {
    // The current value is read before any wait, so a cell that is already true returns at once.
    bool value = cell.get();
    while (!value) {
        // Named first: g++ 12 mishandles a co_await inside a condition here.
        const bool changed = co_await cell.changed();
        // The value is read again before the sender's end is acted on, so a true set just before
        // the sender went still counts.
        value = cell.get();
        if (!changed) break;
    }
    co_return value;
}

// Stands between the accept loop and the room, passing on one connection at a time. It ends when
// either channel closes, or when the cell it holds for goes away without ever reading true.
asio::awaitable<void> note_connections(net::RoomConnectionReceiver from, net::RoomConnectionSender to,
                                       std::shared_ptr<MemberConnections> seen,
                                       std::optional<task::WatchReceiver<bool>> hold_until,
                                       std::function<bool()> turn_away) {
    // With no cell to wait for, connections pass from the start.
    bool open = !hold_until;
    for (;;) {
        auto next = co_await from.recv();
        if (!next) co_return;
        // Asked afresh for each connection, since the answer can change while the loop runs. A
        // refused one is closed before it is noted, so leaving never waits for it to drain.
        if (turn_away && turn_away()) {
            next->connection.close(protocol::REFUSAL_CODE, protocol::REJECTED_REASON);
            continue;
        }
        // Noted before the hold below, so a connection still waiting for the room's own member is
        // already in the list.
        seen->add(next->connection);
        // A guest admitted before the room's own member would be told it is
        // the host; until then connections wait here and behind the accept loop.
        if (!open) {
            // Moving out of the optional is sound because this branch waits only once: afterwards
            // either open stays true or the coroutine has returned.
            open = co_await wait_true(std::move(*hold_until));
            if (!open) co_return;
        }
        auto sent = co_await to.send(std::move(*next));
        if (!sent) co_return;
    }
}

// The receiver is taken by reference because member_commands owns it and outlives this call. A
// message the outbox takes is not sent from here; chat_pacer sends it when it is released.
// Everything else goes straight to the room, in order, waiting while its input is full.
asio::awaitable<void> command_forwarder(task::Receiver<wire::GuestMessage>& commands, room::RoomInputSender input,
                                        std::uint16_t slot, session::ChatOutbox* chat) {
    for (;;) {
        auto message = co_await commands.recv();
        if (!message) co_return;
        if (chat && chat->take(*message)) continue;
        room::RoomInput put_input = room::input::Command{slot, std::move(*message)};
        auto put = co_await input.send(std::move(put_input));
        if (!put) co_return;
    }
}

// The host's own lines pay its room's allowance like anyone's: they wait
// here for it instead of being dropped there.
asio::awaitable<void> chat_pacer(std::shared_ptr<session::ChatOutbox> chat, room::RoomInputSender input,
                                 std::uint16_t slot) {
    using namespace asio::experimental::awaitable_operators;
    for (;;) {
        const task::SteadyTime now = co_await task::steady_now();
        // Each round asks the outbox what may go at this instant. It answers with the messages to
        // send now and, when it gives one, the time to wait before asking again.
        auto released = chat->release(now);
        for (auto& message : released.messages) {
            room::RoomInput put_input = room::input::Command{slot, std::move(message)};
            auto put = co_await input.send(std::move(put_input));
            if (!put) co_return;
        }
        // Reported only after the room's input has accepted the whole batch; a failed send returns
        // before this.
        chat->sent_released();
        // Whichever comes first, the end of the wait or a new line, starts another round. With no
        // wait given, only a new line can bring more to send, so there is no timer.
        if (released.wait) co_await (task::sleep_for(*released.wait) || chat->line_added());
        else co_await chat->line_added();
    }
}

// Carries the local member's commands until the interface closes its channel or the room stops
// taking input, then tells the room that the slot is gone.
asio::awaitable<void> member_commands(task::Receiver<wire::GuestMessage> commands, room::RoomInputSender input,
                                      std::uint16_t slot, std::shared_ptr<session::ChatOutbox> chat) {
    using namespace asio::experimental::awaitable_operators;
    if (chat) {
        // Taken before the shared pointer moves into the pacer, because chat is null after that
        // move.
        session::ChatOutbox* kept = chat.get();
        // The first of the two to finish cancels the other. Without that, the pacer would go on
        // waiting for lines after the interface had closed its commands, and Gone would not be
        // sent.
        co_await (command_forwarder(commands, input, slot, kept) || chat_pacer(std::move(chat), input, slot));
    } else {
        co_await command_forwarder(commands, input, slot, nullptr);
    }
    // Sent whichever way the loops ended. The result is ignored: a room whose input is closed has
    // no member left to remove.
    room::RoomInput gone_input = room::input::Gone{slot};
    auto gone = co_await input.send(std::move(gone_input));
    (void)gone;
}

// Voice never waits: a packet that finds the room input full is lost.
asio::awaitable<void> voice_forwarder(task::Receiver<wire::PacketBytes> packets, room::RoomInputSender input,
                                      std::uint16_t slot) {
    // Only the end of the interface's packets ends this loop; the outcome of a single put does
    // not.
    for (;;) {
        auto packet = co_await packets.recv();
        if (!packet) co_return;
        auto put = input.try_send(room::RoomInput(room::input::Audio{slot, std::move(*packet)}));
        (void)put;
    }
}

// Unlike voice, a video packet waits for space in the room's input, so a full room slows this loop
// down instead of losing the packet. The loop ends when either side closes.
asio::awaitable<void> video_forwarder(task::Receiver<wire::PacketBytes> packets, room::RoomInputSender input,
                                      std::uint16_t slot) {
    for (;;) {
        auto packet = co_await packets.recv();
        if (!packet) co_return;
        room::RoomInput put_input = room::input::Video{slot, std::move(*packet)};
        auto put = co_await input.send(std::move(put_input));
        if (!put) co_return;
    }
}

// The room queues events shared between members; the interface reads its own copies.
asio::awaitable<void> event_forwarder(task::Receiver<room::MemberEvent> events, task::Sender<wire::HostMessage> out,
                                      std::shared_ptr<session::ChatOutbox> chat) {
    for (;;) {
        auto event = co_await events.recv();
        if (!event) co_return;
        // An event that holds no message is skipped, since the next line dereferences it.
        if (!*event) continue;
        wire::HostMessage copy = **event;
        // The outbox sees each event before the interface does, and before the copy is moved away.
        if (chat) chat->confirm(copy);
        auto sent = co_await out.send(std::move(copy));
        if (!sent) co_return;
    }
}

// Drops the close reason, which leaves a plain wait that can be put under a deadline.
asio::awaitable<void> wait_closed(net::PeerConnection connection) {
    auto why = co_await connection.closed();
    (void)why;
}

}  // namespace

// Closed connections are dropped on each add, so a long-lived room does not pile up those of
// members who have gone. The published number counts additions, not what is held: after three adds
// with one connection closed in between, it is 3 while the list holds 2.
void MemberConnections::add(net::PeerConnection connection) {
    std::uint64_t added = 0;
    {
        std::lock_guard lock(m_mutex);
        std::erase_if(m_connections, [](const net::PeerConnection& held) { return held.close_reason().has_value(); });
        m_connections.push_back(std::move(connection));
        added = ++m_added;
    }
    // Published after the lock is released, so a watcher that wakes and calls open() does not find
    // the mutex still held by this add.
    m_changes.set(added);
}

// Returns copies, so the caller can wait on each connection without holding the lock. Closed ones
// are filtered here too, because add() prunes only when a new connection arrives.
std::vector<net::PeerConnection> MemberConnections::open() const {
    std::lock_guard lock(m_mutex);
    std::vector<net::PeerConnection> open;
    for (const auto& held : m_connections)
        if (!held.close_reason()) open.push_back(held);
    return open;
}

// Two tasks joined by a channel of their own: the accept loop fills it, and note_connections
// empties it towards the room. Both belong to the given task set and end with it.
void start_room_accept_loop(task::TaskSet& tasks, net::NetEndpoint endpoint, net::RoomConnectionSender rooms,
                            std::shared_ptr<MemberConnections> seen,
                            std::optional<task::WatchReceiver<bool>> hold_until, std::function<bool()> turn_away) {
    auto [tap, tapped] = net::new_incoming_connection_channel();
    tasks.spawn(serve::accept_connections(std::move(endpoint), std::move(tap)));
    tasks.spawn(note_connections(std::move(tapped), std::move(rooms), std::move(seen), std::move(hold_until),
                                 std::move(turn_away)));
}

bool hears_its_host(const session::Session& session, std::chrono::steady_clock::time_point now,
                    std::chrono::milliseconds heard_lately) {
    // A session that has no time for its host counts as not hearing it. The bound is exclusive:
    // with a limit of 2000 ms, a host heard 1999 ms ago counts and one heard 2000 ms ago does not.
    const auto heard = session.guest_last_heard();
    return heard && now - *heard < heard_lately;
}

// Starts the room but admits nobody. The caller has to attach the local member next, because
// connections are held until local_member_in reads true. Given keys, the endpoint identity and the
// room key come from them, so the room keeps both from one opening to the next; without keys, the
// room key is random.
asio::awaitable<Result<HostedCall, CoreError>> host_room(std::optional<session::RoomKeySet> keys,
                                                         net::RelaySettings settings, bool reopened) {
    std::optional<SecretArray<32>> identity;
    // Cloned, not moved, because the keys are read again below for the room key and the size.
    if (keys) identity.emplace(keys->endpoint_secret.clone());
    auto made = co_await net::make_endpoint(std::move(identity), settings);
    if (!made) co_return fail(made.release_error());
    net::NetEndpoint endpoint = made.release_value();

    auto [connections_tx, connections_rx] = net::new_incoming_connection_channel();
    room::HostingOptions options;
    options.endpoint = endpoint;
    // Any relay setting other than NoRelay counts as having relays, but a code length is set only
    // for the public ones.
    options.relays = !std::holds_alternative<net::NoRelay>(settings.relay);
    if (std::holds_alternative<net::PublicRelays>(settings.relay)) options.code_length = settings.code_length;
    // Made afresh on each call, even when the room's other keys are kept.
    options.resume_key = wire::ResumeKey(crypto::random_secret<32>());
    options.room_key = keys ? keys->room_key.clone() : crypto::random_secret<32>();
    options.incoming = std::move(connections_rx);
    options.reopened = reopened;
    options.capacity = keys && keys->large ? protocol::LARGE_ROOM_CAPACITY : protocol::SMALL_ROOM_CAPACITY;
    options.incoming_connection_task = &room::incoming_connection_task;
    const asio::any_io_executor executor = co_await asio::this_coro::executor;
    HostedCall call{room::start_hosting(executor, std::move(options)), std::make_shared<MemberConnections>()};
    start_room_accept_loop(call.room->tasks, endpoint, std::move(connections_tx), call.connections,
                           call.room->local_member_in);
    co_return call;
}

// Admits this device's member through the same input the room reads everything else from, then
// starts the tasks that link its queues to the interface. The order matters: the forwarders need
// the slot that the welcome carries, and a refused admission must leave none of them running.
asio::awaitable<Result<LocalMemberEnds, CoreError>> spawn_room_forwarders(std::shared_ptr<room::HostedRoom> room,
                                                                          wire::Profile profile, wire::VoiceState voice,
                                                                          std::shared_ptr<net::LinkQuality> minimums,
                                                                          std::optional<room::ResumeRequest> resume,
                                                                          std::shared_ptr<session::ChatOutbox> chat) {
    room::MemberQueues queues = room::new_member_queues();
    auto [answer_tx, answer_rx] = task::make_oneshot<room::AdmitAnswer>();
    room::RoomInput admit = room::input::Admit{.profile = std::move(profile),
                                               .queues = std::move(queues.senders),
                                               .answer = std::move(answer_tx),
                                               .minimums = std::move(minimums),
                                               .resume = resume,
                                               .local = true,
                                               .minor = protocol::NEWEST_PROTOCOL_VERSION,
                                               .remote_id = std::nullopt,
                                               .voice = voice};
    auto put = co_await room->input.send(std::move(admit));
    // A closed input and an answer that never comes both mean that the room ended first, so they
    // give the same error. A refusal by a living room keeps its own reason.
    if (!put) co_return fail(CoreError(CoreError::Kind::AlreadyClosed));
    auto answer = co_await answer_rx.recv();
    if (!answer) co_return fail(CoreError(CoreError::Kind::AlreadyClosed));
    if (!answer->has_value()) co_return fail(CoreError::refused(answer->error()));
    wire::host::Welcome welcome = answer->release_value();

    net::MemberChannels channels = net::make_member_channels();
    net::CallReceivers& from_interface = channels.from_interface;
    // Set before the forwarders are spawned, since two of them work with this outbox.
    if (chat) chat->set_own_slot(welcome.you);
    room->tasks.spawn(member_commands(std::move(from_interface.commands), room->input, welcome.you, chat));
    room->tasks.spawn(voice_forwarder(std::move(from_interface.audio), room->input, welcome.you));
    room->tasks.spawn(video_forwarder(std::move(from_interface.video), room->input, welcome.you));
    room->tasks.spawn(event_forwarder(std::move(queues.receivers.events), std::move(channels.to_interface.events), chat));
    // The room's member queues already bound the voice and video it sends
    // this device: the interface reads them directly.
    channels.interface.incoming_audio = std::move(queues.receivers.audio);
    // These replace the receivers that came with the channels, so voice and video need no
    // forwarder in this direction; only events do.
    channels.interface.incoming_video = std::move(queues.receivers.video);
    co_return LocalMemberEnds{std::move(channels.interface), std::move(welcome)};
}

// The session is made first because its chat outbox has to be handed to the forwarders. The
// quality object is shared: the room gets it with the admission, and the caller gets it back in
// the result.
asio::awaitable<Result<LocalCall, CoreError>> attach_local_member(std::shared_ptr<room::HostedRoom> room,
                                                                  wire::Profile profile, wire::VoiceState voice) {
    auto quality = std::make_shared<net::LinkQuality>();
    auto session = session::Session::for_host(room);
    auto ends = co_await spawn_room_forwarders(room, std::move(profile), voice, quality, std::nullopt, session->chat_outbox());
    if (!ends) co_return fail(ends.release_error());
    co_return LocalCall{std::move(session), ends.release_value(), std::move(quality)};
}

asio::awaitable<void> leave_room(std::shared_ptr<session::Session> session, net::NetEndpoint endpoint,
                                 std::shared_ptr<MemberConnections> connections, bool close_for_everyone) {
    using namespace asio::experimental::awaitable_operators;
    // A session without a hosted room is a guest's, and its leaving is handled entirely by the
    // guest code.
    auto room = session->hosted_room();
    if (!room) {
        auto link = std::make_shared<guest::SessionLink>(session);
        co_await guest::leave_room_as_guest(std::move(link), std::move(endpoint));
        co_return;
    }
    // Once idle_closed is set, no farewell is sent, but the pause, the code's publishing and the
    // closing below still run.
    if (!room->idle_closed->load()) {
        room::RoomInput farewell =
            close_for_everyone ? room::RoomInput(room::input::Close{}) : room::RoomInput(room::input::Leave{});
        auto put = co_await room->input.send(std::move(farewell));
        (void)put;
    }
    // Taken before the pause, so the drain limit counts from the farewell. The pause and a slow
    // publish use up part of that limit.
    const task::SteadyTime left_at = co_await task::steady_now();
    co_await (task::sleep_for(HOST_LEAVE_PAUSE) && records::publish_code_async(room->code_state));
    // A member that misses HostLeaving takes the room over with a fresh key,
    // so the endpoint stays up while the writers finish their streams.
    if (connections) {
        // All connections share one deadline, so the total wait does not grow with their number. A
        // miss means the deadline has passed, and waiting for the rest would gain nothing.
        for (auto& connection : connections->open()) {
            auto drained = co_await task::with_deadline(left_at + WRITER_DRAIN_LIMIT, wait_closed(connection));
            if (!drained) break;
        }
    }
    room->endpoint->close();
    // The call's endpoint can be the room's own or a separate one; the comparison avoids closing
    // the same endpoint twice.
    if (endpoint && endpoint != room->endpoint) endpoint->close();
}

// Does nothing for a call that is absent or has no session.
asio::awaitable<void> close_room_session(std::optional<CallHandle> call, bool close_for_everyone) {
    if (!call || !call->session) co_return;
    // A guest cannot close the room for the others: its close is a leave.
    const bool hosting = call->session->hosted_room() != nullptr;
    auto leaving = leave_room(call->session, call->endpoint, call->connections, close_for_everyone && hosting);
    co_await std::move(leaving);
}

// Turns this guest into the host. It rebuilds the room from what the old host had shared, with a
// place reserved for each known member and for this device, and then admits this device by
// resuming its own slot. The session and the fields here change only after that admission
// succeeds, so a failure leaves the session as it was.
asio::awaitable<Result<guest::TakenRoom, CoreError>> SessionHosting::take_over(guest::HostingRequest request,
                                                                              wire::Profile profile,
                                                                              wire::VoiceState voice) {
    room::HostingOptions options;
    options.endpoint = request.endpoint;
    options.relays = request.relays;
    options.code_length = request.code_length;
    options.resume_key = std::move(request.resume_key);
    options.room_key = std::move(request.room_key);
    // A place held for a member that told the old host its address goes
    // back only to that endpoint, whoever else holds the resume key.
    for (auto& member : request.members) {
        // Stays empty for a member with no listed address, and its place is then reserved without
        // an endpoint.
        std::optional<p2p::EndpointId> endpoint;
        if (auto listed = request.member_endpoints.find(member.id); listed != request.member_endpoints.end())
            endpoint = listed->second;
        options.reserved_list.push_back(
            room::ReservedMember{std::move(member.profile), member.voice, member.id, endpoint});
    }
    // The members already know this device by its slot: it keeps it.
    options.reserved_list.push_back(room::ReservedMember{profile, voice, request.own_slot, std::nullopt});
    // Connections to the request's main endpoint arrive through this channel. An accept loop is
    // started below only for a second endpoint, when there is one.
    options.incoming = std::move(request.incoming);
    options.reopened = request.permanent;
    options.handed_private = request.private_room;
    options.capacity = request.capacity;
    options.incoming_connection_task = &room::incoming_connection_task;
    const asio::any_io_executor executor = co_await asio::this_coro::executor;
    auto room = room::start_hosting(executor, std::move(options));
    if (request.second_endpoint)
        start_room_accept_loop(room->tasks, std::move(request.second_endpoint->first),
                               std::move(request.second_endpoint->second), m_connections);

    auto quality = std::make_shared<net::LinkQuality>();
    auto admitted = spawn_room_forwarders(room, std::move(profile), voice, std::move(quality),
                                          room::ResumeRequest{request.own_slot, voice});
    auto ends = co_await std::move(admitted);
    if (!ends) {
        // The room was already running when the admission failed, so its tasks are stopped here
        // and it does not go on without its own member.
        room->tasks.cancel_all();
        co_return fail(ends.release_error());
    }
    m_room = room;
    // Read by hand_over: with two endpoints in the request, the room's is closed after the
    // farewell; with one, it is left open.
    m_own_endpoint = request.second_endpoint.has_value();
    // From here on leave_room takes the host's path. The room is moved only now, after m_room took
    // its copy.
    m_session->set_hosted_room(std::move(room));
    co_return guest::TakenRoom{std::move(ends->channels), std::move(ends->welcome.peers)};
}

asio::awaitable<void> SessionHosting::hand_over(wire::Successor head, wire::ResumeKey key) {
    // Held on: the room's actor has the farewell to send before it ends.
    const auto room = m_room;
    // Cleared before anything is awaited, so the session stops counting as a host even if the room
    // has already ended and the farewell cannot be sent.
    m_session->set_hosted_room(nullptr);
    if (!room) co_return;
    // The farewell names the successor and carries its resume key, so that the members can move
    // over to it.
    room::RoomInput farewell = room::input::Leave{room::input::MergeTarget{std::move(key), std::move(head)}};
    auto put = co_await room->input.send(std::move(farewell));
    (void)put;  // a room that ended by itself has nobody left to hand over
    if (!m_own_endpoint) co_return;
    // The room's own endpoint goes once its members have read the farewell,
    // as a departing host's does; the room's tasks end with it.
    room->tasks.spawn([](net::NetEndpoint endpoint, std::shared_ptr<MemberConnections> connections)
                          -> asio::awaitable<void> {
        // The endpoint and the connection list come in as parameters because those live in the
        // coroutine's frame. Captures would be lost with the temporary lambda, before the pause is
        // over.
        const task::SteadyTime left_at = co_await task::steady_now();
        co_await task::sleep_for(HOST_LEAVE_PAUSE);
        for (auto& connection : connections->open()) {
            auto drained = co_await task::with_deadline(left_at + WRITER_DRAIN_LIMIT, wait_closed(connection));
            if (!drained) break;
        }
        endpoint->close();
    }(room->endpoint, m_connections));
}

// Builds what a join needs around one session and one connection list. The callbacks and the
// hosting object share both, so connections accepted while still a guest are among those drained
// if this device later leaves as host.
CallServices call_join_services() {
    CallServices services;
    services.session = session::Session::for_guest();
    services.connections = std::make_shared<MemberConnections>();
    services.join.make_session = [session = services.session] {
        return std::make_shared<guest::SessionLink>(session);
    };
    // A guest that hears its host knows the room is hosted elsewhere: a
    // member resuming here is turned away at once and goes on down its list.
    // One whose host has gone quiet may be next to host, and holds it.
    std::weak_ptr<session::Session> weak = services.session;
    services.join.start_accept_loop = [connections = services.connections, weak](
                                          task::TaskSet& tasks, net::NetEndpoint endpoint,
                                          net::RoomConnectionSender incoming) {
        // Two keep-alive rounds, so one late packet does not make the host seem gone. With a round
        // of 1 s, a member resuming here is turned away if the host was heard 1.5 s ago, and let
        // through from 2 s on.
        const auto heard_lately = 2 * endpoint->transport().keep_alive_interval;
        auto turn_away = [weak, heard_lately] {
            // The session is held weakly, so the accept loop does not keep it alive. Once it is
            // gone, nobody is turned away.
            const auto session = weak.lock();
            return session && hears_its_host(*session, std::chrono::steady_clock::now(), heard_lately);
        };
        start_room_accept_loop(tasks, std::move(endpoint), std::move(incoming), connections, std::nullopt,
                               std::move(turn_away));
    };
    services.join.hosting = std::make_shared<SessionHosting>(services.session, services.connections);
    return services;
}

}  // namespace tolvenar::call
