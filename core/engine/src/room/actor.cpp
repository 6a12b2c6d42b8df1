/*
 * Runs a hosted room as one coroutine that owns the room's state and applies one input at a time,
 * so no two handlers work on it at once. Admissions, member messages, the grace timer and idle
 * questions arrive through one channel; room_turn applies each and says whether the room goes on.
 * start_hosting fills the state, moves it into the actor and then spawns the helper tasks, which
 * share a few cells with the actor and the returned room. Once the actor has ended, sends into the
 * channel fail, and the helpers must cope with that.
 */
#include "room/actor.h"

#include <algorithm>

#include "contexts/contexts.h"
#include "crypto/blake3_modes.h"
#include "net/endpoint.h"
#include "net/publication_endpoint.h"
#include "net/watch.h"
#include "records/directory_client.h"
#include "room/operations.h"
#include "task/timer.h"

namespace tolvenar::room {

namespace {

// Admits the member first, then updates what depends on it, and answers last. A local member's
// routes are left to the publication at the end of room_turn.
void handle_admit(RoomState& state, input::Admit admit) {
    const bool local = admit.local;
    AdmitAnswer answer = admit_member(state, std::move(admit.profile), local, admit.minor, admit.resume,
                                      std::move(admit.queues), admit.remote_id, admit.voice);
    // Copied out because the answer is moved into the one-shot below, and a send that fails still
    // needs the slot to undo the admission.
    const std::optional<std::uint16_t> slot =
        answer ? std::optional<std::uint16_t>(answer.value().you) : std::nullopt;
    if (slot && local) state.local_member_in.set(true);
    // Only a local admission can replace the room's minimums; those carried by a remote one are
    // ignored here.
    if (slot && local && admit.minimums) {
        state.minimums = std::move(admit.minimums);
        update_room_minimums(state);
    }
    // The routes take the member in before its welcome can leave, so that
    // its first voice is relayed the way all the rest will be.
    if (slot && !local) publish_audio_routes(state);
    // The admission gave up (its deadline passed): the member goes again.
    if (!admit.answer.send(std::move(answer)) && slot) remove_member(state, *slot);
}

// Gives up every slot still reserved. The slots are copied out so that the table is already empty
// when the members hear of it and when the code's record is rebuilt.
void handle_grace_over(RoomState& state) {
    std::vector<std::uint16_t> slots;
    for (const auto& [slot, held] : state.reserved) slots.push_back(slot);
    state.reserved.clear();
    for (const std::uint16_t slot : slots) broadcast_to_members(state, wire::host::PeerLeft{slot});
    build_room_code_record(state);
}

// Ends the room only when it has at most one member and no reserved slot. With one member and one
// reservation the answer is no; asked again after the grace period has cleared the table, it is
// yes.
Turn handle_idle_query(RoomState& state, input::IdleQuery query) {
    if (state.members.size() >= 2) {
        query.reply.send(false);
        return Turn::Continue;
    }
    const bool idle = state.reserved.empty();
    if (idle) {
        // The code's record now names the host this room gives way to: the
        // leave that follows must not withdraw it.
        if (state.code_state) (void)state.code_state->take_published_key();
        // Set before the members' queues close, so that whoever sees the room
        // end also sees why.
        if (query.closed) query.closed->store(true);
    }
    // Sent after the key is taken and the flag set, because the asker goes on to close the
    // endpoint as soon as it reads a yes.
    query.reply.send(idle);
    return idle ? Turn::End : Turn::Continue;
}

}  // namespace

Turn room_turn(RoomState& state, RoomInput input) {
    // Media and link figures leave the audio routes as they were; anything
    // else may change who is in or who hears whom.
    const bool routes_stand = std::holds_alternative<input::Audio>(input) || std::holds_alternative<input::Video>(input) ||
                              std::holds_alternative<input::Link>(input) ||
                              std::holds_alternative<input::PathReport>(input);
    // Every input yields Continue except Leave, Close and an IdleQuery that finds the room idle. A
    // kind without a branch would still compile and do nothing, so a new input needs one here.
    const Turn turn = std::visit(
        [&state](auto&& in) -> Turn {
            using T = std::decay_t<decltype(in)>;
            if constexpr (std::is_same_v<T, input::Admit>) {
                handle_admit(state, std::move(in));
            } else if constexpr (std::is_same_v<T, input::Command>) {
                handle_peer_message(state, in.slot, std::move(in.message));
            } else if constexpr (std::is_same_v<T, input::Audio>) {
                if (in.packet) relay_audio(state, in.slot, in.packet);
            } else if constexpr (std::is_same_v<T, input::Video>) {
                if (in.packet) relay_video(state, in.slot, in.packet);
            } else if constexpr (std::is_same_v<T, input::Gone>) {
                remove_member(state, in.slot);
            } else if constexpr (std::is_same_v<T, input::Link>) {
                handle_link(state, in.slot, in.rtt_ms, in.direct);
            } else if constexpr (std::is_same_v<T, input::PathReport>) {
                // A report may be handled after its member has gone; the lookup then fails and the
                // report is dropped.
                auto found = state.members.find(in.slot);
                if (found != state.members.end()) {
                    found->second.path_report = std::pair(in.delay_ms, in.loss_permille);
                    update_room_minimums(state);
                }
            } else if constexpr (std::is_same_v<T, input::GraceOver>) {
                handle_grace_over(state);
            } else if constexpr (std::is_same_v<T, input::SetPrivate>) {
                // The exchange stores the new value and returns the old one, so members are told
                // only of a real change: setting true twice broadcasts once.
                if (std::exchange(state.private_room, in.private_room) != in.private_room) broadcast_succession(state);
            } else if constexpr (std::is_same_v<T, input::Leave>) {
                // The merge goes out before HostLeaving, so members are told where to go before
                // they are told the host is leaving.
                if (in.into) broadcast_merge(state, std::move(*in.into));
                broadcast_to_members(state, wire::host::HostLeaving{});
                return Turn::End;
            } else if constexpr (std::is_same_v<T, input::Close>) {
                broadcast_to_members(state, wire::host::RoomClosed{});
                return Turn::End;
            } else if constexpr (std::is_same_v<T, input::IdleQuery>) {
                return handle_idle_query(state, std::move(in));
            }
            return Turn::Continue;
        },
        std::move(input));
    // For a remote admission this is a second publication, and it is needed: it comes after the
    // removal of a member whose answer could not be delivered.
    if (!routes_stand && turn == Turn::Continue) publish_audio_routes(state);
    return turn;
}

// The state lives in this coroutine and dies with it. room_turn never suspends, so an input is
// finished before the next is read, and anything slow in it holds up the whole room.
asio::awaitable<void> room_actor(RoomState state, RoomInputReceiver inputs) {
    for (;;) {
        std::optional<RoomInput> next = co_await inputs.recv();
        if (!next) break;
        if (room_turn(state, std::move(*next)) == Turn::End) break;
    }
    // Later puts fail at once; dropping the members closes their queues, and
    // their writers deliver what is queued before closing.
    inputs.reset();
}

// Fires once. It sends an input instead of touching the reservations itself, so that they expire
// between two turns of the actor.
asio::awaitable<void> room_timer_task(RoomInputSender input) {
    co_await task::sleep_for(GRACE_PERIOD);
    RoomInput grace = input::GraceOver{};
    auto sent = co_await input.send(std::move(grace));
    (void)sent;  // the actor has ended: nobody is left to tell
}

asio::awaitable<void> address_ready_task(net::NetEndpoint endpoint, task::WatchSender<bool> ready, bool relays) {
    // A null endpoint is treated as one that has no address yet.
    p2p::EndpointAddr seen = endpoint ? endpoint->addr() : p2p::EndpointAddr{};
    // A relay that answered before this task ran has put its address in
    // already: waiting for a change would hold the invite back for nothing.
    if (seen.relay_urls.empty()) co_await net::wait_endpoint_change(std::move(endpoint), relays, std::move(seen));
    // Set whenever the wait returns, whatever ended it, so true does not promise that a relay
    // address is there.
    ready.set(true);
    ready.reset();
}

// Passes each question on to the actor and its answer back. The first yes closes the endpoint and
// ends the task; after a no it waits for the next question.
asio::awaitable<void> idle_close_task(task::Receiver<records::YieldQuestion> questions, RoomInputSender input,
                                      std::shared_ptr<std::atomic<bool>> idle_closed, net::NetEndpoint endpoint) {
    for (;;) {
        std::optional<records::YieldQuestion> question = co_await questions.recv();
        if (!question) co_return;
        auto [reply, answer] = task::make_oneshot<bool>();
        // Named first: g++ 12 mishandles temporaries inside co_await.
        RoomInput query = input::IdleQuery{std::move(reply), idle_closed};
        auto put = co_await input.send(std::move(query));
        // The actor has ended and cannot judge, so the answer is no.
        if (!put) {
            question->send(false);
            continue;
        }
        const std::optional<bool> idle = co_await answer.recv();
        // An actor that ends without replying leaves no value, which also counts as no.
        if (!idle || !*idle) {
            question->send(false);
            continue;
        }
        // On a yes the actor has already set this same cell, which the query carried; the store
        // repeats it.
        idle_closed->store(true);
        // Answered before the endpoint closes, so the asker has its yes before the connections
        // fall.
        question->send(true);
        endpoint->close();
        co_return;
    }
}

// The same resume key gives the same id, so a room that keeps its key keeps its id. The derivation
// is one-way: the id does not give the key back.
std::array<std::uint8_t, 32> derive_room_id(const wire::ResumeKey& key) {
    const SecretArray<32> derived = crypto::blake3_derive_key(contexts::SINGLE_ROOM_CONTEXT, key.key().bytes());
    std::array<std::uint8_t, 32> id{};
    std::copy(derived.bytes().begin(), derived.bytes().end(), id.begin());
    return id;
}

// A later entry for a slot replaces an earlier one. The map is ordered by slot, which
// start_hosting uses to find the highest.
std::map<std::uint16_t, Reservation> build_reserved(const std::vector<ReservedMember>& list) {
    std::map<std::uint16_t, Reservation> reserved;
    for (const auto& entry : list)
        reserved.insert_or_assign(entry.slot, Reservation{wire::PeerInfo{entry.slot, entry.profile, entry.voice, std::nullopt},
                                                          entry.endpoint, {}});
    return reserved;
}

std::shared_ptr<HostedRoom> start_hosting(const asio::any_io_executor& executor, HostingOptions options) {
    auto [input_tx, input_rx] = new_room_input_channel();
    auto member_addresses = std::make_shared<SharedAddressList>();
    const std::array<std::uint8_t, 32> room_id = derive_room_id(options.resume_key);
    auto room_key = std::make_shared<SharedSecret>();
    // Moved, not copied: from here on the key is reached through the shared cell, and
    // options.room_key must not be read again.
    room_key->key = std::move(options.room_key);
    auto resume_cell = std::make_shared<SharedSecret>();
    resume_cell->key = options.resume_key.key().clone();

    std::optional<records::DirectoryClient> client;
    auto publication_endpoint = std::make_shared<net::EndpointPublication>(options.endpoint);
    // A client that cannot be made does not stop the hosting; the publisher is then built without
    // one.
    if (options.code_length) {
        auto made = records::directory_client(*publication_endpoint);
        if (made) client.emplace(made.release_value());
    }
    auto code_state = std::make_shared<records::CodePublisher>(std::move(client), codes::CodeMode::Room);

    auto clock = options.clock ? options.clock : task::detail::clocks_of(executor).steady;
    const bool has_reserved = !options.reserved_list.empty();
    RoomState state;
    state.resume_key = options.resume_key;
    state.reserved = build_reserved(options.reserved_list);
    // Starts at the highest reserved slot: reservations 2 and 5 give 5, none gives 0. The test
    // matters because an empty map has no last entry to read.
    state.slot_counter = state.reserved.empty() ? 0 : state.reserved.rbegin()->first;
    // Only a reopened room hands its publisher to the actor; otherwise the pointer is null, and
    // handle_idle_query checks for that.
    state.code_state = options.reopened ? code_state : nullptr;
    state.capacity = options.capacity;
    state.member_addresses = member_addresses;
    state.endpoint = options.endpoint;
    state.relays = options.relays;
    state.private_room = options.handed_private.value_or(false);
    state.clock = clock;
    // Runs once the fields above are filled and before the state is moved into the actor, after
    // which this function can no longer touch it.
    build_room_code_record(state);

    auto [local_tx, local_rx] = task::make_watch<bool>(false);
    state.local_member_in = std::move(local_tx);

    auto [ready_tx, ready_rx] = task::make_watch<bool>(false);
    // The values are matched by position, so a change in the order of HostedRoom's fields must be
    // followed here.
    auto room = std::shared_ptr<HostedRoom>(new HostedRoom{
        options.endpoint, member_addresses, input_tx, room_key, code_state,
        std::make_shared<std::atomic<bool>>(false), ready_rx, room_id, task::TaskSet(executor), options.relays,
        options.handed_private, std::move(local_rx)});
    room->capacity = options.capacity;

    room->tasks.spawn(room_actor(std::move(state), std::move(input_rx)));
    if (options.incoming_connection_task)
        room->tasks.spawn(options.incoming_connection_task(std::move(options.incoming), input_tx, room_key, resume_cell));
    room->tasks.spawn(address_ready_task(options.endpoint, std::move(ready_tx), options.relays));
    // Without reservations there is nothing to expire, and no timer is started.
    if (has_reserved) room->tasks.spawn(room_timer_task(input_tx));

    if (options.code_length) {
        std::optional<task::Sender<records::YieldQuestion>> questions;
        // Only a reopened room can be asked to give way. For any other, `questions` stays empty
        // and no idle_close_task runs.
        if (options.reopened) {
            auto [question_tx, question_rx] = task::make_channel<records::YieldQuestion>(1);
            questions.emplace(std::move(question_tx));
            room->tasks.spawn(idle_close_task(std::move(question_rx), input_tx, room->idle_closed, options.endpoint));
        }
        records::PublicationInputs publication{code_state, publication_endpoint, room_key, options.relays,
                                               *options.code_length, std::move(questions)};
        room->tasks.spawn(records::code_publication_task(std::move(publication)));
    }
    return room;
}

}  // namespace tolvenar::room
