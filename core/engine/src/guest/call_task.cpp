#include "guest/call_task.h"

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/this_coro.hpp>

#include "crypto/random.h"
#include "guest/join.h"
#include "guest/version_rule.h"
#include "net/room_connection.h"
#include "protocol/facts.h"
#include "task/timer.h"

namespace tolvenar::guest {

namespace {

using namespace asio::experimental::awaitable_operators;

asio::awaitable<void> command_forwarder(task::Receiver<wire::GuestMessage>& commands,
                                        task::Sender<wire::GuestMessage> messages, std::uint8_t version,
                                        session::ChatOutbox* chat) {
    for (;;) {
        auto next = co_await commands.recv();
        if (!next) co_return;
        if (chat && chat->take(*next)) continue;
        auto ruled = apply_version_rule(std::move(*next), version);
        if (!ruled) continue;
        auto sent = co_await messages.send(std::move(*ruled));
        if (!sent) co_return;
    }
}

// The kept chat lines to one connection as the allowance lets them go; the
// lines the last host never showed back go first.
asio::awaitable<void> chat_sender(std::shared_ptr<session::ChatOutbox> chat, task::Sender<wire::GuestMessage> messages,
                                  std::uint8_t version) {
    chat->resend_unconfirmed();
    for (;;) {
        const task::SteadyTime now = co_await task::steady_now();
        auto released = chat->release(now);
        for (auto& message : released.messages) {
            auto ruled = apply_version_rule(std::move(message), version);
            if (!ruled) continue;
            // What a closed connection did not take goes again to the next.
            auto sent = co_await messages.send(std::move(*ruled));
            if (!sent) co_return;
        }
        chat->sent_released();
        if (released.wait) co_await (task::sleep_for(*released.wait) || chat->line_added());
        else co_await chat->line_added();
    }
}

asio::awaitable<void> forward_commands(task::Receiver<wire::GuestMessage>& commands,
                                       task::Sender<wire::GuestMessage> messages, std::uint8_t version,
                                       std::shared_ptr<session::ChatOutbox> chat) {
    if (!chat) {
        co_await command_forwarder(commands, std::move(messages), version, nullptr);
        co_return;
    }
    session::ChatOutbox* kept = chat.get();
    co_await (command_forwarder(commands, messages, version, kept) || chat_sender(std::move(chat), messages, version));
}

// Lines still kept when the call ends go to no host: their sender hears so.
class NotSentAtEnd {
public:
    explicit NotSentAtEnd(std::shared_ptr<session::ChatOutbox> chat) : m_chat(std::move(chat)) {}
    NotSentAtEnd(const NotSentAtEnd&) = delete;
    NotSentAtEnd& operator=(const NotSentAtEnd&) = delete;
    ~NotSentAtEnd() {
        if (m_chat) m_chat->give_up();
    }

private:
    std::shared_ptr<session::ChatOutbox> m_chat;
};

struct OwnEntry {
    wire::Profile profile;
    wire::VoiceState voice;
};

wire::GuestMessage resume_greeting(const wire::Array<32>& auth, std::uint16_t slot, const OwnEntry& own) {
    wire::guest::Resume resume;
    resume.auth = auth;
    resume.slot = slot;
    resume.profile = own.profile;
    resume.voice = own.voice;
    return resume;
}

// One try at a successor. A busy answer means it is there, taking others
// in: it is tried again with the join's back-off rather than taken for
// gone, or the next in line would host a second room. Every other failure
// only means "next one".
asio::awaitable<std::optional<GreetedConnection>> attempt(const GuestCall& call, const invite::EndpointAddr& addr,
                                                          const wire::ResumeKey& key, const OwnEntry& own) {
    const std::uint16_t slot = call.own_slot;
    GreetingMaker greeting = [slot, own](const wire::Array<32>& auth) { return resume_greeting(auth, slot, own); };
    // A connection whose handshake or answer went astray in a burst is
    // started afresh rather than waited for to the end of the entry's time.
    const task::SteadyTime until = co_await task::steady_now() + ATTEMPT_LIMIT;
    for (;;) {
        const task::SteadyTime now = co_await task::steady_now();
        if (now >= until) co_return std::nullopt;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now);
        GreetTarget target{call.links.endpoint, addr, call.alpns, greeting, nullptr, std::min(ATTEMPT_TRY_LIMIT, left)};
        bool busy_seen = false;
        auto greeted = co_await greet_until_answered(std::move(target), key.key(), busy_seen);
        if (greeted) co_return greeted.release_value();
        if (greeted.error().kind() != CoreError::Kind::NoAnswer) co_return std::nullopt;
    }
}

asio::awaitable<void> forward_events(task::Receiver<wire::HostMessage> events, CallContext links) {
    for (;;) {
        auto event = co_await events.recv();
        if (!event) co_return;
        if (!deliver_host_event(*links.room, links.chat.get(), *event)) continue;
        auto sent = co_await links.to_interface.events.send(std::move(*event));
        if (!sent) co_return;
    }
}

// Media never waits: a full or closed channel loses the packet.
asio::awaitable<void> offer_packets(task::Receiver<wire::PacketBytes> packets, task::Sender<wire::PacketBytes> to) {
    for (;;) {
        auto packet = co_await packets.recv();
        if (!packet) co_return;
        auto offered = to.try_send(std::move(*packet));
        (void)offered;
    }
}

asio::awaitable<void> pass_connections(std::shared_ptr<net::RoomConnectionReceiver> from,
                                       net::RoomConnectionSender to) {
    for (;;) {
        auto connection = co_await from->recv();
        if (!connection) co_return;
        auto passed = co_await to.send(std::move(*connection));
        if (!passed) co_return;
    }
}

// The host of the room this device's room merges into, and the connection
// on which it let this device resume.
struct EarlierHost {
    GreetedConnection greeted;
    wire::Successor host;
};

// A device that hosts because the entries before its own did not answer
// keeps asking them, for as long as they hold the members' places: the
// first that lets it resume as the host of this same room is where the
// room goes on, and this device's own room ends. The earlier entry never
// asks a later one, so two hosts settle on the earlier.
asio::awaitable<std::optional<EarlierHost>> find_earlier_host(const GuestCall& call,
                                                              std::vector<wire::Successor> earlier,
                                                              const wire::ResumeKey& key, const OwnEntry& own) {
    const task::SteadyTime until = co_await task::steady_now() + protocol::HELD_PLACE_GRACE;
    for (unsigned round = 0;; ++round) {
        for (const auto& successor : earlier) {
            auto asked = co_await task::with_deadline(until, attempt(call, successor.addr, key, own));
            if (!asked) co_return std::nullopt;
            if (!*asked) continue;
            if (asked->value().welcome.host == successor.slot) co_return EarlierHost{std::move(**asked), successor};
            // Let in by a device that does not host itself: not a room to merge into.
            asked->value().connection.close(protocol::FIN_CODE, protocol::FIN_REASON);
        }
        const task::Duration pause = random_busy_pause(round);
        const task::SteadyTime now = co_await task::steady_now();
        if (now + pause >= until) co_return std::nullopt;
        co_await task::sleep_for(pause);
    }
}

// Asks the earlier entries; once they have stopped holding places, waits
// for good, leaving the room to the interface's leave.
asio::awaitable<std::optional<EarlierHost>> converge(const GuestCall& call, std::vector<wire::Successor> earlier,
                                                     wire::ResumeKey key, OwnEntry own) {
    if (!earlier.empty()) {
        auto found = co_await find_earlier_host(call, std::move(earlier), key, own);
        if (found) co_return found;
    }
    task::Notify never;
    co_await never.notified();
    co_return std::nullopt;
}

// This device is next in the host's order: it hosts the room from now on
// and stays in it as the room's local member until the interface leaves,
// or until an earlier entry turns out to host the same room; then its
// members are handed to that host and the connection to it comes back.
asio::awaitable<std::optional<EarlierHost>> host_the_room(GuestCall& call, bool host_left, wire::ResumeKey key,
                                                          OwnEntry own, std::vector<wire::Successor> earlier) {
    std::vector<wire::PeerInfo> others;
    std::map<std::uint16_t, p2p::EndpointId> endpoints;
    bool private_room = false;
    {
        std::lock_guard lock(call.links.room->mutex);
        private_room = call.links.room->state.private_room;
        auto members = std::exchange(call.links.room->state.members, {});
        members.erase(call.own_slot);
        // A host that said goodbye is not coming back: it keeps no place.
        // One that vanished keeps its place only until the grace time ends.
        if (host_left) members.erase(call.host_slot);
        for (auto& entry : members) others.push_back(std::move(entry.second));
        for (const auto& successor : call.links.room->state.successors)
            if (successor.slot != call.own_slot) endpoints.insert_or_assign(successor.slot, successor.addr.id);
    }
    if (!call.incoming || !call.hosting) co_return std::nullopt;
    const std::shared_ptr<net::RoomConnectionReceiver> incoming = call.incoming;

    const auto executor = co_await asio::this_coro::executor;
    task::TaskSet merging(executor);
    // Members that reached this endpoint first wait until this device is the
    // room's local member: a Welcome sent before names no host but the
    // member itself, which then takes itself for the new host.
    auto [gate, gated] = net::new_incoming_connection_channel();
    std::optional<net::RoomConnectionReceiver> waiting;
    const wire::ResumeKey room_resume_key = key;
    HostingRequest request;
    request.relays = call.links.relays_in_use;
    request.code_length = call.code_length;
    request.resume_key = std::move(key);
    request.members = std::move(others);
    request.member_endpoints = std::move(endpoints);
    request.own_slot = call.own_slot;
    request.private_room = private_room;

    // The user's own room keeps its identity only when its host handed it
    // over; after a lost connection nobody knows whether the old host still
    // holds the room, so it gets a fresh key.
    bool permanent = false;
    if (host_left && call.room_keys && call.relay_settings) {
        auto made = co_await net::make_endpoint(call.room_keys->endpoint_secret.clone(), *call.relay_settings);
        if (made) {
            auto [joined_sender, joined] = net::new_incoming_connection_channel();
            auto [first_sender, first] = net::new_incoming_connection_channel();
            auto [second_sender, second] = net::new_incoming_connection_channel();
            merging.spawn(pass_connections(incoming, std::move(joined_sender)));
            merging.spawn(net::merge_room_connections(std::move(joined), std::move(first), std::move(second_sender)));
            request.endpoint = *made;
            request.room_key = call.room_keys->room_key.clone();
            waiting = std::move(second);
            request.permanent = true;
            request.capacity = (call.room_keys->flags & LARGE_ROOM_FLAG) ? protocol::LARGE_ROOM_CAPACITY : protocol::SMALL_ROOM_CAPACITY;
            request.second_endpoint.emplace(*made, std::move(first_sender));
            permanent = true;
        }
    }
    if (!permanent) {
        request.endpoint = call.links.endpoint;
        request.room_key = crypto::random_secret<32>();
    }
    request.incoming = std::move(gated);
    call.room_keys.reset();

    auto take_over = call.hosting->take_over(std::move(request), own.profile, own.voice);
    auto taken = co_await std::move(take_over);
    if (!taken) co_return std::nullopt;
    if (waiting)
        merging.spawn(pass_connections(std::make_shared<net::RoomConnectionReceiver>(std::move(*waiting)), std::move(gate)));
    else
        merging.spawn(pass_connections(incoming, std::move(gate)));
    call.host_slot = call.own_slot;
    // The room as it now stands, this device in it: what the interface shows.
    co_await announce_host_change(call.links, call.own_slot, std::move(taken->peers));

    net::InterfaceEnds& member = taken->channels;
    task::TaskSet forwarders(executor);
    forwarders.spawn(local_member_forwarders(std::move(member.events), std::move(member.incoming_audio),
                                             std::move(member.incoming_video), call.links));
    // Nothing ends a local member's connection: only the interface leaving,
    // or a merge, ends this loop.
    task::Notify never;
    auto outcome = co_await (call_input_loop(call.from_interface, member.commands, member.audio, member.video,
                                             protocol::NEWEST_PROTOCOL_VERSION, never, call.links.chat) ||
                             converge(call, std::move(earlier), room_resume_key, own));
    if (outcome.index() == 0) co_return std::nullopt;
    std::optional<EarlierHost> found = std::move(std::get<1>(outcome));
    if (!found) co_return std::nullopt;
    // What the room still sends this device's own member stays there: the
    // interface follows the other host from here on.
    forwarders.cancel_all();
    merging.cancel_all();
    co_await call.hosting->hand_over(found->host, room_resume_key);
    co_return found;
}

// What the end of one connection leads to.
enum class Next : std::uint8_t { Stop, Reconnected, TakeOver };

}  // namespace

asio::awaitable<void> packet_forwarder(task::Receiver<wire::PacketBytes>& source,
                                       task::Sender<wire::PacketBytes> destination) {
    for (;;) {
        auto packet = co_await source.recv();
        if (!packet) co_return;
        auto sent = co_await destination.send(std::move(*packet));
        if (!sent) co_return;
    }
}

asio::awaitable<void> call_input_loop(net::CallReceivers& from_interface, task::Sender<wire::GuestMessage> messages,
                                      task::Sender<wire::PacketBytes> to_audio, task::Sender<wire::PacketBytes> to_video,
                                      std::uint8_t version, task::Notify connection_ended,
                                      std::shared_ptr<session::ChatOutbox> chat) {
    auto forwarders = forward_commands(from_interface.commands, std::move(messages), version, std::move(chat)) &&
                      packet_forwarder(from_interface.audio, std::move(to_audio)) &&
                      packet_forwarder(from_interface.video, std::move(to_video));
    co_await (std::move(forwarders) || connection_ended.notified());
}

asio::awaitable<void> announce_host_change(const CallContext& links, std::uint16_t host,
                                           std::vector<wire::PeerInfo> peers, bool merged) {
    {
        std::lock_guard lock(links.room->mutex);
        links.room->state.members = member_map(peers);
    }
    auto events = links.to_interface.events;
    wire::HostMessage changed = wire::host::HostChanged{host, std::move(peers), merged};
    auto sent = co_await events.send(std::move(changed));
    (void)sent;  // an interface that has gone away ends the call elsewhere
}

asio::awaitable<void> local_member_forwarders(task::Receiver<wire::HostMessage> events,
                                              task::Receiver<wire::PacketBytes> audio,
                                              task::Receiver<wire::PacketBytes> video, CallContext links) {
    co_await (forward_events(std::move(events), links) &&
              offer_packets(std::move(audio), links.to_interface.incoming_audio) &&
              offer_packets(std::move(video), links.to_interface.incoming_video));
}

asio::awaitable<void> guest_connection_task(GuestCall call, FreshConnection first) {
    const auto executor = co_await asio::this_coro::executor;
    const NotSentAtEnd not_sent{call.links.chat};
    std::optional<ConnectionTasks> current = start_connection_tasks(executor, call.links, std::move(first));
    auto& state = call.links.room->state;
    auto& mutex = call.links.room->mutex;

    for (;;) {
        co_await call_input_loop(call.from_interface, current->messages, current->audio, current->video,
                                 current->minor, current->connection_ended, call.links.chat);

        Ending ending = Ending::Lost;
        bool merging = false;
        {
            std::lock_guard lock(mutex);
            ending = state.ending;
            merging = std::exchange(state.merging, false);
        }
        if (ending == Ending::Over) co_return;
        const bool host_left = ending == Ending::HostLeaving;

        current.reset();
        call.links.link_quality->valid = false;
        // Leaving takes the connection out of the session before closing it:
        // that end is the user's, not one to reconnect from.
        auto ended = call.links.session->take_guest_connection();
        if (!ended) co_return;
        ended.reset();
        {
            std::lock_guard lock(mutex);
            state.ending = Ending::Lost;
        }

        wire::HostMessage reconnecting = wire::host::Reconnecting{};
        auto told = co_await call.links.to_interface.events.send(std::move(reconnecting));
        if (!told) co_return;

        std::optional<wire::ResumeKey> key;
        std::vector<wire::Successor> successors;
        OwnEntry own;
        {
            std::lock_guard lock(mutex);
            if (!state.resume_key) co_return;
            key = state.resume_key;
            successors = state.successors;
            auto it = state.members.find(call.own_slot);
            if (it == state.members.end()) co_return;
            own = OwnEntry{it->second.profile, it->second.voice};
        }

        Next next = Next::Stop;
        std::optional<GreetedConnection> greeted;
        invite::EndpointAddr new_host;
        std::vector<wire::Successor> earlier;  // the entries walked before this device's own
        for (int pass = 1; pass <= RECONNECT_PASSES && next == Next::Stop; ++pass) {
            earlier.clear();
            for (const auto& successor : successors) {
                if (successor.slot == call.own_slot) {
                    next = Next::TakeOver;
                    break;
                }
                earlier.push_back(successor);
                greeted = co_await attempt(call, successor.addr, *key, own);
                if (greeted) {
                    new_host = successor.addr;
                    next = Next::Reconnected;
                    break;
                }
            }
            if (next != Next::Stop) break;
            co_await task::sleep_for(PASS_PAUSE);
        }

        if (next == Next::Stop) co_return;
        if (next == Next::TakeOver) {
            auto merged = co_await host_the_room(call, host_left, std::move(*key), std::move(own), std::move(earlier));
            if (!merged) co_return;
            greeted = std::move(merged->greeted);
            new_host = merged->host.addr;
            merging = true;
        } else {
            // Moved here by a host that merged its room into this one.
            merging = merging && host_left;
        }

        {
            std::lock_guard lock(mutex);
            state.host = new_host;
            publish_reconnect_addresses(state, *call.links.session);
        }
        // Members that came to this endpoint while the room was changing
        // hands find their host elsewhere: they go on down their list now.
        if (call.incoming)
            while (auto queued = call.incoming->try_recv())
                queued->connection.close(protocol::REFUSAL_CODE, protocol::REJECTED_REASON);
        GuestConnectionRecord record{greeted->alpn, call.room_key.clone(), call.links.endpoint, greeted->connection};
        const std::uint16_t host_slot = greeted->welcome.host;
        std::vector<wire::PeerInfo> peers = greeted->welcome.peers;
        current = start_connection_tasks(executor, call.links,
                                         FreshConnection{std::move(greeted->stream), std::move(record),
                                                         greeted->minor, std::move(greeted->welcome.peers)});
        greeted.reset();
        call.host_slot = host_slot;
        co_await announce_host_change(call.links, host_slot, std::move(peers), merging);
        key.reset();
    }
}

}  // namespace tolvenar::guest
