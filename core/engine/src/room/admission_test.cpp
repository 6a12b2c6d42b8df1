// g++ 12 sees the answer held in a coroutine frame of the stand-in room as
// maybe uninitialised; it is always constructed before it is read. Set
// before the includes: the warning points into the message headers.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include "room/admission.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "net/test_support.h"
#include "protocol/connection_binding.h"
#include "protocol/room_auth.h"
#include "room/guest_test_support.h"
#include "room/incoming.h"

namespace tolvenar::room {
namespace {

using namespace std::chrono_literals;
using net::testing::NetTest;
using testing::accept_into;
using testing::auth_code;
using testing::Guest;
using testing::hello;
using testing::key_cell;
using testing::receive;
using testing::resume;
using testing::send;
using testing::shut;

// What the stand-in room saw of one input.
struct Seen {
    enum class Kind { Admit, Command, Gone, Audio, Other } kind = Kind::Other;
    std::uint16_t slot = 0;
    // Set for Command only.
    std::optional<wire::GuestMessage> message;
    // The length of the packet, for Audio only.
    std::size_t bytes = 0;
    p2p::EndpointId remote_id{};
    std::uint8_t minor = 0;
    std::optional<ResumeRequest> resume;
};

// A stand-in for the room actor: answers every admission with `refusal`,
// or admits at slots 1, 2, ... after queuing one replay event; reports
// every input it takes.
asio::awaitable<void> stand_in_room(task::Receiver<RoomInput> inputs, task::Sender<Seen> seen,
                                    std::optional<JoinRefusal> refusal) {
    // Keeps the event senders of admitted members alive; without this their event queues would
    // close as soon as the Admit is destroyed.
    std::vector<task::Sender<MemberEvent>> members;
    std::uint16_t next_slot = 0;
    for (;;) {
        std::optional<RoomInput> next = co_await inputs.recv();
        if (!next) co_return;
        Seen report;
        task::OneShotSender<AdmitAnswer> answer;
        // The answer is prepared here and sent at the end of the turn, after the report.
        std::optional<AdmitAnswer> reply;
        if (auto* admit = std::get_if<input::Admit>(&*next)) {
            report.kind = Seen::Kind::Admit;
            // An admission without a remote id is reported with a default one.
            report.remote_id = admit->remote_id.value_or(p2p::EndpointId{});
            report.minor = admit->minor;
            report.resume = admit->resume;
            answer = std::move(admit->answer);
            if (refusal) {
                // A refused admission uses up no slot and is reported with slot 0.
                reply = AdmitAnswer(fail(*refusal));
            } else {
                // Incremented before use, so the first member gets slot 1 and the second slot 2.
                report.slot = ++next_slot;
                // Queued before the Welcome is even answered. A guest that still reads Welcome
                // first shows that the admission writes it ahead of the event queue.
                auto replay = admit->queues.events.try_send(share_event(wire::host::Chat{7, "replay"}));
                EXPECT_TRUE(replay.has_value());
                members.push_back(std::move(admit->queues.events));
                // The test of an admitted guest expects this same 7 as the host.
                reply = AdmitAnswer(wire::host::Welcome{report.slot, 7, {}});
            }
        } else if (auto* command = std::get_if<input::Command>(&*next)) {
            report.kind = Seen::Kind::Command;
            report.slot = command->slot;
            report.message = std::move(command->message);
        } else if (auto* gone = std::get_if<input::Gone>(&*next)) {
            report.kind = Seen::Kind::Gone;
            report.slot = gone->slot;
        } else if (auto* audio = std::get_if<input::Audio>(&*next)) {
            report.kind = Seen::Kind::Audio;
            report.slot = audio->slot;
            report.bytes = audio->packet->size();
        }
        if (report.kind != Seen::Kind::Other) (void)seen.try_send(std::move(report));
        // Reported before answering, so a test that saw the answer finds the report.
        if (reply) answer.send(std::move(*reply));
    }
}

// One hosted room with the stand-in actor, its incoming task and an accept loop.
struct Host {
    net::NetEndpoint endpoint;
    // The two keys differ, so a code checked against the wrong one is refused.
    SharedRoomKey room_key = key_cell(0x11);
    SharedRoomKey resume_key = key_cell(0x22);
    task::Receiver<Seen> seen;
    // Held by pointer so that shutting down can cancel the tasks at a chosen moment, after the
    // endpoints are closed.
    std::unique_ptr<task::TaskSet> tasks;
};

// With `room_ended` the room's input has no reader, as after the actor ended.
asio::awaitable<std::optional<Host>> start_host(std::optional<JoinRefusal> refusal = std::nullopt,
                                                bool room_ended = false) {
    Host host;
    host.endpoint = co_await net::testing::room_endpoint();
    if (!host.endpoint) co_return std::nullopt;
    auto [input_tx, input_rx] = task::make_channel<RoomInput>(ROOM_INPUT_CAPACITY);
    auto [seen_tx, seen_rx] = task::make_unbounded_channel<Seen>();
    auto [connections_tx, connections_rx] = net::new_incoming_connection_channel();
    host.seen = std::move(seen_rx);
    host.tasks = std::make_unique<task::TaskSet>(co_await asio::this_coro::executor);
    // Dropping the receiver makes each later send on the input fail, which is what an admission
    // meets once the actor is gone.
    if (room_ended)
        input_rx.reset();
    else
        host.tasks->spawn(stand_in_room(std::move(input_rx), std::move(seen_tx), refusal));
    // Shares the host's key cells, so tests can make codes from the same keys that the admissions
    // check against.
    host.tasks->spawn(incoming_connection_task(std::move(connections_rx), input_tx, host.room_key, host.resume_key));
    // Accepted connections go through this channel to the incoming task, which starts their
    // admissions.
    host.tasks->spawn(accept_into(host.endpoint, std::move(connections_tx)));
    co_return host;
}

// The default protocol name carries minor 14, which the room should see in the Admit.
asio::awaitable<std::optional<Guest>> connect_guest(const Host& host, const char* alpn = "tolvenar/3.14") {
    return testing::connect_guest(host.endpoint, alpn);
}

// Closes every guest before the host, and drops the host's tasks only once its endpoint is closed.
// The guests are passed as pointers and must outlive the call.
asio::awaitable<void> shut_all(Host& host, std::vector<Guest*> guests) {
    for (Guest* guest : guests) co_await shut(guest->endpoint);
    co_await shut(host.endpoint);
    host.tasks.reset();
}

// The same order for a single guest.
asio::awaitable<void> shut(Host& host, Guest& guest) {
    co_await shut(guest.endpoint);
    co_await shut(host.endpoint);
    host.tasks.reset();
}

// Follows one member through its whole life on a single connection: greeting, Welcome, replay,
// commands, voice and the end of its stream. The order of the reports matters, since each recv
// takes the next one from the same queue.
TEST_F(NetTest, AdmittedGuestGetsWelcomeFirstAndItsCommandsReachTheRoom) {
    runtime.block_on([]() -> asio::awaitable<void> {
        auto host = co_await start_host();
        CO_ASSERT(host);
        auto guest = co_await connect_guest(*host);
        CO_ASSERT(guest);
        {
            wire::GuestMessage message = hello(auth_code(*guest, host->room_key));
            const bool sent = co_await send(*guest, std::move(message));
            CO_ASSERT(sent);
        }

        auto welcome = co_await receive(*guest);
        CO_ASSERT(welcome.has_value());
        const auto* content = std::get_if<wire::host::Welcome>(&*welcome);
        CO_ASSERT(content != nullptr);
        EXPECT_EQ(content->you, 1);
        EXPECT_EQ(content->host, 7);
        auto replay = co_await receive(*guest);
        CO_ASSERT(replay.has_value());
        EXPECT_TRUE(std::holds_alternative<wire::host::Chat>(*replay)) << "the replay follows Welcome";

        // The report was queued before the answer was sent, so it is already there once the guest
        // has read Welcome.
        auto admit = co_await host->seen.recv();
        CO_ASSERT(admit && admit->kind == Seen::Kind::Admit);
        // The id comes from the connection and not from anything the guest wrote in its greeting.
        EXPECT_EQ(admit->remote_id, guest->endpoint->id());
        EXPECT_EQ(admit->minor, 14);
        // The guest sent Hello, so there is no slot to resume.
        EXPECT_FALSE(admit->resume.has_value());

        // Another endpoint's address is dropped; the member's own and the
        // commands after it go through.
        invite::EndpointAddr foreign;
        // The host's id stands for another endpoint here: it differs from the id this guest
        // connected with.
        foreign.id = host->endpoint->id();
        invite::EndpointAddr own;
        own.id = guest->endpoint->id();
        {
            wire::GuestMessage message = wire::guest::Addr{foreign};
            const bool sent = co_await send(*guest, std::move(message));
            CO_ASSERT(sent);
        }
        {
            wire::GuestMessage message = wire::guest::Addr{own};
            const bool sent = co_await send(*guest, std::move(message));
            CO_ASSERT(sent);
        }
        {
            wire::GuestMessage message = wire::guest::Chat{"hola"};
            const bool sent = co_await send(*guest, std::move(message));
            CO_ASSERT(sent);
        }
        // The three commands were sent in order on one stream, so finding the guest's own address
        // as the first report shows that the foreign one was dropped and not merely delayed.
        auto first = co_await host->seen.recv();
        CO_ASSERT(first && first->kind == Seen::Kind::Command && first->message);
        EXPECT_EQ(first->slot, 1);
        const auto* addr = std::get_if<wire::guest::Addr>(&*first->message);
        CO_ASSERT(addr != nullptr);
        EXPECT_EQ(addr->addr.id, guest->endpoint->id());
        auto second = co_await host->seen.recv();
        CO_ASSERT(second && second->kind == Seen::Kind::Command && second->message);
        EXPECT_TRUE(std::holds_alternative<wire::guest::Chat>(*second->message));

        // Only the length is compared: the 40 bytes sent as a datagram must reach the room as a
        // packet of 40 bytes.
        const std::vector<std::uint8_t> voice(40, 0);
        CO_ASSERT(guest->connection->send_datagram(voice).has_value());
        auto audio = co_await host->seen.recv();
        CO_ASSERT(audio && audio->kind == Seen::Kind::Audio);
        EXPECT_EQ(audio->slot, 1);
        EXPECT_EQ(audio->bytes, voice.size());

        // The end of the command stream ends the member once, with "fin".
        CO_ASSERT((co_await guest->stream->send.finish()).has_value());
        // The guest has finished only its sending side; the host turns that into Gone and then
        // closes the connection itself.
        auto gone = co_await host->seen.recv();
        CO_ASSERT(gone && gone->kind == Seen::Kind::Gone);
        EXPECT_EQ(gone->slot, 1);
        const p2p::ConnectionError closed = co_await guest->connection->closed();
        EXPECT_EQ(closed.kind, p2p::ConnectionError::Kind::ApplicationClosed);
        // Code 0 is the ordinary end of a member; a refusal closes with 1.
        EXPECT_EQ(closed.code, 0u);
        EXPECT_EQ(closed.reason, "fin");
        // Does not wait. The connection is closed by now, and the reader tasks ending with it must
        // not have reported the same member again.
        auto after = host->seen.try_recv();
        EXPECT_FALSE(after.has_value()) << "nothing after the one Gone";
        co_await shut(*host, *guest);
    }());
}

// A protocol name without a minor part is still accepted, and the room is told minor 0 where
// "tolvenar/3.14" gives 14.
TEST_F(NetTest, GuestWithoutMinorIsAdmittedWithMinorZero) {
    runtime.block_on([]() -> asio::awaitable<void> {
        auto host = co_await start_host();
        CO_ASSERT(host);
        auto guest = co_await connect_guest(*host, "tolvenar/3");
        CO_ASSERT(guest);
        {
            wire::GuestMessage message = hello(auth_code(*guest, host->room_key));
            const bool sent = co_await send(*guest, std::move(message));
            CO_ASSERT(sent);
        }
        auto welcome = co_await receive(*guest);
        CO_ASSERT(welcome.has_value());
        EXPECT_TRUE(std::holds_alternative<wire::host::Welcome>(*welcome));
        auto admit = co_await host->seen.recv();
        CO_ASSERT(admit && admit->kind == Seen::Kind::Admit);
        EXPECT_EQ(admit->minor, 0);
        co_await shut(*host, *guest);
    }());
}

// Covers refusals made by the admission itself and those made by the room. The guest must see the
// same sequence for both: Rejected, the end of the stream, then the close.
TEST_F(NetTest, RefusalsAreAnsweredAsOrdered) {
    struct Row {
        const char* name;
        std::optional<JoinRefusal> room_answer;  // what the stand-in room says
        // A function and not a ready message, because the code depends on the connection, which
        // exists only once the guest has connected.
        std::function<wire::GuestMessage(const Guest&, const Host&)> greeting;
        JoinRefusal expected;
        // Tells the two kinds of refusal apart: the last two rows both pass the code check, and it
        // is the room that turns them down.
        bool reaches_room;
    };
    // The rows with a swapped key use codes that are valid for the other greeting, so they show
    // that the kind of greeting decides which key is used.
    const Row rows[] = {
        {"scheme 1 is refused before the code is looked at", std::nullopt,
         [](const Guest&, const Host&) { return hello(protocol::RoomAuthCode{}, 1); }, JoinRefusal::VersionMismatch, false},
        {"code made with another key", std::nullopt,
         [](const Guest& g, const Host&) { return hello(auth_code(g, key_cell(0x33))); }, JoinRefusal::BadInvite,
         false},
        {"Hello with the resumption key", std::nullopt,
         [](const Guest& g, const Host& h) { return hello(auth_code(g, h.resume_key)); }, JoinRefusal::BadInvite,
         false},
        {"Resume with the room key", std::nullopt,
         [](const Guest& g, const Host& h) { return resume(auth_code(g, h.room_key), 3); }, JoinRefusal::BadInvite,
         false},
        {"room full", JoinRefusal::RoomFull,
         [](const Guest& g, const Host& h) { return hello(auth_code(g, h.room_key)); }, JoinRefusal::RoomFull, true},
        {"resumption of a slot not reserved", JoinRefusal::BadInvite,
         [](const Guest& g, const Host& h) { return resume(auth_code(g, h.resume_key), 3); }, JoinRefusal::BadInvite,
         true},
    };
    // Each row gets its own host and guest, so no report of an earlier row can be taken for one of
    // this row.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        runtime.block_on([&row]() -> asio::awaitable<void> {
            auto host = co_await start_host(row.room_answer);
            CO_ASSERT(host);
            auto guest = co_await connect_guest(*host);
            CO_ASSERT(guest);
            {
                wire::GuestMessage message = row.greeting(*guest, *host);
                const bool sent = co_await send(*guest, std::move(message));
                CO_ASSERT(sent);
            }
            auto answer = co_await receive(*guest);
            CO_ASSERT(answer.has_value());
            const auto* rejected = std::get_if<wire::host::Rejected>(&*answer);
            CO_ASSERT(rejected != nullptr);
            EXPECT_EQ(rejected->refusal, row.expected);
            // The host finishes its stream after Rejected, so the next read gives nothing.
            auto end = co_await receive(*guest);
            EXPECT_FALSE(end.has_value());
            const p2p::ConnectionError closed = co_await guest->connection->closed();
            // The guest could read Rejected and still sees this close: the host waits for the
            // stream to settle before closing.
            EXPECT_EQ(closed.code, 1u);
            EXPECT_EQ(closed.reason, "rechazado");
            EXPECT_EQ(host->seen.try_recv().has_value(), row.reaches_room);
            co_await shut(*host, *guest);
        }());
    }
}

// Calls peer_session directly on a connected pair, so the error it returns can be checked;
// room_connection_task would discard it.
TEST_F(NetTest, FirstMessageMustBeAGreeting) {
    runtime.block_on([]() -> asio::awaitable<void> {
        auto pair = co_await net::testing::room_pair();
        CO_ASSERT(pair);
        auto opened = co_await pair->guest->open_bi();
        CO_ASSERT(opened.has_value());
        const wire::GuestMessage chat = wire::guest::Chat{"hola"};
        auto written = co_await wire::write_guest_message(opened->send, chat);
        CO_ASSERT(written.has_value());

        // The receiver stays open for the whole test, so an Admit would be accepted and seen if
        // one were sent.
        auto [input_tx, input_rx] = task::make_channel<RoomInput>(ROOM_INPUT_CAPACITY);
        net::IncomingRoomConnection incoming{*pair->host, pair->host->alpn(), pair->host->remote_id()};
        // Leaves `incoming` with the handle, so the connection ends when peer_session lets go of
        // it.
        pair->host.reset();
        // The keys do not matter here: the message is turned away before any code is checked.
        auto outcome = co_await peer_session(std::move(incoming), input_tx, key_cell(1), key_cell(2));
        CO_ASSERT(!outcome.has_value());
        EXPECT_EQ(outcome.error(), CoreError::protocol("se esperaba un saludo"));
        EXPECT_FALSE(input_rx.try_recv().has_value()) << "nothing reaches the room";

        // Nothing is answered; the dropped connection simply ends.
        auto answer = co_await net::testing::read_host(opened->recv);
        EXPECT_FALSE(answer.has_value());
        const p2p::ConnectionError closed = co_await pair->guest->closed();
        // No reason was given for the close, so it carries code 0, unlike the 1 of a refusal.
        EXPECT_EQ(closed.code, 0u);
        EXPECT_NE(closed.reason, "rechazado");
    }());
}

// The greeting is valid and its code verifies, but the Admit cannot be delivered. The guest must
// see a plain close and no Rejected, since nobody decided against it.
TEST_F(NetTest, NoAnswerOnceTheRoomHasEnded) {
    runtime.block_on([]() -> asio::awaitable<void> {
        auto host = co_await start_host(std::nullopt, true);
        CO_ASSERT(host);
        auto guest = co_await connect_guest(*host);
        CO_ASSERT(guest);
        {
            wire::GuestMessage message = hello(auth_code(*guest, host->room_key));
            const bool sent = co_await send(*guest, std::move(message));
            CO_ASSERT(sent);
        }
        auto answer = co_await receive(*guest);
        EXPECT_FALSE(answer.has_value());
        const p2p::ConnectionError closed = co_await guest->connection->closed();
        EXPECT_EQ(closed.kind, p2p::ConnectionError::Kind::ApplicationClosed);
        EXPECT_EQ(closed.code, 0u);
        co_await shut(*host, *guest);
    }());
}

// Uses separate block_on calls so that the test thread can move the clock between steps while the
// host's tasks keep running on the runtime.
TEST_F(NetTest, AdmissionsAreLimitedInNumberAndTime) {
    auto host = runtime.block_on(start_host());
    ASSERT_TRUE(host);

    // Eight guests hold the eight admissions: seven silent, one that will
    // greet late.
    std::vector<Guest> waiting;
    // A connection takes its permit on arrival, before any greeting, so guests that only connect
    // are enough to use up all eight.
    for (int i = 0; i < 8; ++i) {
        auto guest = runtime.block_on(connect_guest(*host));
        ASSERT_TRUE(guest);
        waiting.push_back(std::move(*guest));
    }
    // The ninth is closed as soon as the host has it: the close may reach
    // it before its dial returns or opens a stream, so it only dials.
    Guest ninth{runtime.block_on(net::testing::room_endpoint()), std::nullopt, std::nullopt};
    ASSERT_TRUE(ninth.endpoint);
    const p2p::ConnectionError busy = runtime.block_on([&]() -> asio::awaitable<p2p::ConnectionError> {
        auto dialled = co_await ninth.endpoint->connect(net::testing::loopback_addr(*host->endpoint),
                                                        std::string("tolvenar/3.14"));
        // If the close arrives during the dial, connect itself fails with it; either path gives
        // the same error to compare.
        if (!dialled) co_return dialled.error();
        ninth.connection = dialled.release_value();
        co_return co_await ninth.connection->closed();
    }());
    // Shares code 1 with refusals; the reason is what tells them apart. No Rejected is written in
    // this case.
    EXPECT_EQ(busy.code, 1u);
    EXPECT_EQ(busy.reason, "ocupado");

    // The guests being admitted are not affected.
    Guest& late = waiting.back();
    // The last of the eight greets while the others stay silent. Its admission completes and gives
    // its permit back, but the guest remains connected as a member.
    auto welcome = runtime.block_on([&]() -> asio::awaitable<std::optional<wire::HostMessage>> {
        wire::GuestMessage message = hello(auth_code(late, host->room_key));
        const bool sent = co_await send(late, std::move(message));
        if (!sent) co_return std::nullopt;
        co_return co_await receive(late);
    }());
    ASSERT_TRUE(welcome.has_value());
    EXPECT_TRUE(std::holds_alternative<wire::host::Welcome>(*welcome));

    // The silent ones are dropped when their ten seconds are over, and
    // their permits come back.
    // Seven admission deadlines and the admitted member's link tick.
    clock->wait_for_timers(8);
    // The timers must all be set before this. An admission that started its deadline after the
    // jump would have ten more seconds to go, and its guest would not be dropped.
    clock->advance(ADMISSION_LIMIT);
    // Indexes 0 to 6 are the silent guests; index 7 is the one already admitted.
    for (int i = 0; i < 7; ++i) {
        SCOPED_TRACE(i);
        const p2p::ConnectionError dropped = runtime.block_on(waiting[i].connection->closed());
        EXPECT_EQ(dropped.kind, p2p::ConnectionError::Kind::ApplicationClosed);
        // A missed deadline cancels the admission and drops the connection without a Rejected,
        // hence code 0.
        EXPECT_EQ(dropped.code, 0u);
    }
    // With the late guest this makes nine welcomed guests against eight permits, so a member does
    // not keep the permit it was admitted with.
    for (int i = 0; i < 8; ++i) {
        auto guest = runtime.block_on(connect_guest(*host));
        ASSERT_TRUE(guest);
        auto answer = runtime.block_on([&]() -> asio::awaitable<std::optional<wire::HostMessage>> {
            wire::GuestMessage message = hello(auth_code(*guest, host->room_key));
            const bool sent = co_await send(*guest, std::move(message));
            if (!sent) co_return std::nullopt;
            co_return co_await receive(*guest);
        }());
        ASSERT_TRUE(answer.has_value());
        EXPECT_TRUE(std::holds_alternative<wire::host::Welcome>(*answer));
        // May move the vector's contents, so `late` must not be used from here on. Keeping the
        // guest here also keeps its connection open while the next one joins.
        waiting.push_back(std::move(*guest));
    }
    // The pointers are taken only now, when `waiting` no longer grows and its elements stay in
    // place.
    std::vector<Guest*> guests{&ninth};
    for (auto& guest : waiting) guests.push_back(&guest);
    runtime.block_on(shut_all(*host, guests));
}

// The merge has to go on with one input after the other closes, and close its output only when
// both are closed.
TEST_F(NetTest, MergedConnectionsKeepFlowingAfterOneInputCloses) {
    runtime.block_on([]() -> asio::awaitable<void> {
        auto [first_tx, first_rx] = net::new_incoming_connection_channel();
        auto [second_tx, second_rx] = net::new_incoming_connection_channel();
        auto [out_tx, out_rx] = net::new_incoming_connection_channel();
        task::TaskSet tasks(co_await asio::this_coro::executor);
        tasks.spawn(net::merge_room_connections(std::move(first_rx), std::move(second_rx), std::move(out_tx)));

        auto pair = co_await net::testing::room_pair();
        CO_ASSERT(pair);
        // The first input closes before anything is sent, so the connection below can only arrive
        // through the second.
        first_tx.reset();
        // Copies the handle, so the pair still owns its connection and can be closed at the end.
        const net::IncomingRoomConnection incoming{*pair->host, pair->host->alpn(), pair->host->remote_id()};
        CO_ASSERT((co_await second_tx.send(incoming)).has_value());
        auto forwarded = co_await out_rx.recv();
        CO_ASSERT(forwarded.has_value());
        EXPECT_EQ(forwarded->remote_id, pair->guest_endpoint->id());

        // This was the last open input, so the merge has nothing left to wait for.
        second_tx.reset();
        auto end = co_await out_rx.recv();
        EXPECT_FALSE(end.has_value()) << "both inputs closed: the output closes";
        co_await net::testing::close_pair(*pair);
    }());
}

// With the reader gone, the merge must let go of a connection it takes instead of holding it open.
TEST_F(NetTest, MergeEndsWhenTheOutputIsGone) {
    runtime.block_on([]() -> asio::awaitable<void> {
        auto [first_tx, first_rx] = net::new_incoming_connection_channel();
        auto [second_tx, second_rx] = net::new_incoming_connection_channel();
        auto [out_tx, out_rx] = net::new_incoming_connection_channel();
        task::TaskSet tasks(co_await asio::this_coro::executor);
        tasks.spawn(net::merge_room_connections(std::move(first_rx), std::move(second_rx), std::move(out_tx)));
        out_rx.reset();

        auto pair = co_await net::testing::room_pair();
        CO_ASSERT(pair);
        // Read before the connection is moved into `only`, since the moved-from handle can no
        // longer be asked.
        const std::string alpn = pair->host->alpn();
        const p2p::EndpointId remote = pair->host->remote_id();
        net::IncomingRoomConnection only{std::move(*pair->host), alpn, remote};
        // The test keeps no handle on the host's side, so the guest sees the connection close once
        // the merge drops the one it was sent.
        pair->host.reset();
        CO_ASSERT((co_await first_tx.send(std::move(only))).has_value());
        // The merge drops the connection it could not hand on.
        const p2p::ConnectionError closed = co_await pair->guest->closed();
        // The guest sees a deliberate close at once and does not have to run into an idle timeout.
        EXPECT_EQ(closed.kind, p2p::ConnectionError::Kind::ApplicationClosed);
    }());
}

}  // namespace
}  // namespace tolvenar::room
