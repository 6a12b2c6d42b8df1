/*
 * Drives a guest's call from the host's side over loopback endpoints and checks what reaches the
 * interface once the connection ends. joined_call runs a join against a scripted host and returns
 * a Call holding both ends; a test then writes host messages, closes the host's side and reads the
 * call's event channel. The outcomes covered are a call that ends, a guest that resumes under a
 * listed successor, and a takeover through FakeHosting. What the host has to say, above all the
 * order of successors, must be written before the close, because the call acts on it when the
 * connection ends.
 */
#include "guest/call_task.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "crypto/random.h"
#include "guest/join.h"
#include "guest/test_support.h"

namespace tolvenar::guest {
namespace {

namespace h = wire::host;
using testing::GuestNetTest;

// The three slots differ, so a mix-up between this guest, its host and a third member shows in the
// expected lists.
constexpr std::uint16_t OWN_SLOT = 3;
constexpr std::uint16_t FIRST_HOST_SLOT = 1;
constexpr std::uint16_t OTHER_SLOT = 7;

// Random and unrelated to the room key of the join, so a greeting that authenticates under it
// shows that the guest took the key from Succession.
wire::ResumeKey fresh_resume_key() { return wire::ResumeKey(crypto::random_secret<32>()); }

// The factory returns the one session it was given, so the test can look into the same object the
// call works with.
JoinServices plain_services(std::shared_ptr<GuestSession> session) {
    JoinServices services;
    services.make_session = [session] { return session; };
    services.alpns = testing::test_guest_alpns();
    // The relay settings are ignored: each endpoint made here is a local test endpoint.
    services.make_endpoint = [](net::RelaySettings) -> asio::awaitable<Result<net::NetEndpoint, CoreError>> {
        co_return co_await net::testing::room_endpoint();
    };
    return services;
}

// A guest in slot 3 of a room hosted by slot 1, with the host's end of it.
struct Call {
    // Declared first and so destroyed last, after the host's side and the joined room that were
    // made through it.
    net::NetEndpoint host_endpoint;
    SecretArray<32> room_key = crypto::random_secret<32>();
    // Empty until a greeting has been accepted; welcome_once fills it.
    std::optional<testing::HostSide> host;
    std::shared_ptr<testing::RecordingSession> session = std::make_shared<testing::RecordingSession>();
    std::optional<JoinedRoom> joined;
    // What the join's accept loop would fill: room connections reaching the guest's endpoint.
    std::optional<net::RoomConnectionSender> accepted;
};

// Holds a raw pointer, so the Call has to outlive this coroutine. A greeting that fails leaves
// host empty and sends no Welcome.
asio::awaitable<void> welcome_once(Call* call) {
    auto side = co_await testing::accept_greeting(*call->host_endpoint, call->room_key);
    if (!side) co_return;
    // Kept before answering: the guest may go on as soon as Welcome arrives.
    call->host = std::move(side);
    const wire::HostMessage welcome =
        h::Welcome{OWN_SLOT, FIRST_HOST_SLOT,
                   {testing::peer(FIRST_HOST_SLOT, "Host"), testing::peer(OWN_SLOT, "Me"), testing::peer(OTHER_SLOT, "Otro")}};
    auto written = co_await wire::write_host_message(call->host->stream.send, welcome);
    EXPECT_TRUE(written.has_value());
}

// Runs the host's answer and the guest's join side by side: welcome_once is spawned first, because
// the join needs its Welcome to complete. On failure it records a test failure and returns null,
// so callers check the result before using it. Without hosting, the call has no way to take the
// room over.
asio::awaitable<std::unique_ptr<Call>> joined_call(std::optional<SavedRoomKeys> room_keys = std::nullopt,
                                                    std::shared_ptr<RoomHosting> hosting = nullptr) {
    auto call = std::make_unique<Call>();
    call->host_endpoint = co_await net::testing::room_endpoint();
    // Declared after call so that it is destroyed before it on the failure path, as the spawned
    // coroutine points into the Call.
    task::TaskSet script(co_await asio::this_coro::executor);
    script.spawn(welcome_once(call.get()));
    JoinRequest request;
    request.profile.name = "Me";
    request.target = invite::RoomInvite{testing::loopback_invite_addr(*call->host_endpoint), call->room_key.clone()};
    request.settings = net::testing::no_relay();
    request.room_keys = std::move(room_keys);
    JoinServices services = plain_services(call->session);
    services.hosting = std::move(hosting);
    // No loop is started: the sender is kept in the Call, so a test can push a connection in by
    // hand. The captured pointer is to the heap object and stays valid when the unique_ptr is
    // returned.
    services.start_accept_loop = [into = call.get()](task::TaskSet&, net::NetEndpoint,
                                                     net::RoomConnectionSender incoming) {
        into->accepted.emplace(std::move(incoming));
    };
    auto join = join_room(std::move(request), std::move(services));
    auto joined = co_await std::move(join);
    // host is checked as well because the tests write to its stream without looking again.
    if (!joined || !call->host) {
        ADD_FAILURE() << "the join failed";
        co_return nullptr;
    }
    call->joined.emplace(joined.release_value());
    co_return call;
}

// Every event until the call's event channel closes.
asio::awaitable<std::vector<wire::HostMessage>> events_until_closed(task::Receiver<wire::HostMessage>& events) {
    // This returns only when the channel closes, so getting a result at all shows that the call
    // has ended.
    std::vector<wire::HostMessage> seen;
    while (auto event = co_await events.recv()) seen.push_back(std::move(*event));
    co_return seen;
}

// Keeps only which kind of message each one is, in order; the contents are not compared.
std::vector<std::size_t> tags(const std::vector<wire::HostMessage>& messages) {
    std::vector<std::size_t> out;
    for (const auto& m : messages) out.push_back(m.index());
    return out;
}

// Each row closes the connection after at most one last message and names the exact events
// expected before the channel closes. Kicked and RoomClosed come through alone, with no
// Reconnecting after them. A plain loss gives Reconnecting and then the end, since no Succession
// has named a next host.
TEST_F(GuestNetTest, TheCallEndsWhenTheRoomIsOverOrCannotGoOn) {
    struct Row {
        const char* name;
        std::optional<wire::HostMessage> last_word;
        std::vector<std::size_t> events;
    };
    // Taken from sample messages, so the rows do not depend on the order of the variant's
    // alternatives.
    const std::size_t kicked = wire::HostMessage(h::Kicked{}).index();
    const std::size_t closed = wire::HostMessage(h::RoomClosed{}).index();
    const std::size_t reconnecting = wire::HostMessage(h::Reconnecting{}).index();
    const std::vector<Row> rows{
        {"kicked", h::Kicked{}, {kicked}},
        {"room closed", h::RoomClosed{}, {closed}},
        {"lost before any succession", std::nullopt, {reconnecting}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The message is a parameter, not a capture: parameters are copied into the coroutine's
        // frame, while captures stay in the lambda object and die with it.
        auto seen = runtime.block_on([](std::optional<wire::HostMessage> last) -> asio::awaitable<std::vector<wire::HostMessage>> {
            auto call = co_await joined_call();
            if (!call) co_return std::vector<wire::HostMessage>{};
            if (last) {
                auto written = co_await wire::write_host_message(call->host->stream.send, *last);
                EXPECT_TRUE(written.has_value());
            }
            co_await testing::finish_and_close(*call->host);
            co_return co_await events_until_closed(call->joined->channels.events);
        }(row.last_word));
        EXPECT_EQ(tags(seen), row.events);
    }
}

// Lines go to the host with their numbers. The one the host showed back is
// done with; the one it never did is reported once the call ends without a
// host to send it to.
TEST_F(GuestNetTest, ALineTheHostNeverShowedBackIsReportedWhenTheCallEnds) {
    auto outcome = runtime.block_on([]() -> asio::awaitable<std::pair<std::vector<wire::HostMessage>, std::vector<std::string>>> {
        std::pair<std::vector<wire::HostMessage>, std::vector<std::string>> out;
        auto call = co_await joined_call();
        if (!call) co_return out;
        EXPECT_TRUE(call->joined->channels.commands.try_send(wire::guest::Chat{"uno"}));
        EXPECT_TRUE(call->joined->channels.commands.try_send(wire::guest::Chat{"dos"}));
        std::vector<wire::guest::Chat> lines;
        // Other commands may come between the two lines, such as the connection's own address
        // reports, so only Chat counts here. A failed read leaves the loop early, and the size
        // check below reports it.
        while (lines.size() < 2) {
            auto command = co_await net::testing::read_guest(call->host->stream.recv);
            if (!command) break;
            if (const auto* chat = std::get_if<wire::guest::Chat>(&*command)) lines.push_back(*chat);
        }
        EXPECT_EQ(lines.size(), 2u);
        if (lines.size() < 2) co_return out;
        // The test sent both lines without a number, so the numbers were given on the way to the
        // host, nonzero and rising by one.
        EXPECT_NE(lines[0].line, 0u);
        EXPECT_EQ(lines[1].line, lines[0].line + 1);
        // Only "uno" is shown back, under the number the host read with it; "dos" stays
        // unconfirmed.
        const wire::HostMessage echo = h::Chat{OWN_SLOT, "uno", lines[0].line};
        EXPECT_TRUE((co_await wire::write_host_message(call->host->stream.send, echo)).has_value());
        co_await testing::finish_and_close(*call->host);
        out.first = co_await events_until_closed(call->joined->channels.events);
        // Asked only after the event channel has closed, because the unsent lines are settled when
        // the call ends.
        out.second = call->session->chat_outbox()->take_not_sent();
        co_return out;
    }());
    const auto& [seen, not_sent] = outcome;
    ASSERT_FALSE(seen.empty());
    // The echo does two jobs: it confirms the line and still reaches the interface as a chat
    // event, ahead of those for the lost connection.
    const auto* echo = std::get_if<h::Chat>(&seen.front());
    ASSERT_NE(echo, nullptr);
    EXPECT_EQ(echo->text, "uno");
    EXPECT_EQ(not_sent, std::vector<std::string>{"dos"});
}

// The next host: answers one Resume with Welcome, then hands back what it got.
struct NextHost {
    net::NetEndpoint endpoint;
    std::optional<testing::HostSide> side;
};

// Expects the greeting under the resume key, not the room key. The side is stored before the
// Welcome is written, so a test that has seen HostChanged can read it.
asio::awaitable<void> resume_once(std::shared_ptr<NextHost> next, wire::ResumeKey key, h::Welcome welcome) {
    auto side = co_await testing::accept_greeting(*next->endpoint, key.key());
    if (!side) co_return;
    next->side = std::move(side);
    const wire::HostMessage answer = welcome;
    auto written = co_await wire::write_host_message(next->side->stream.send, answer);
    EXPECT_TRUE(written.has_value());
}

// The guest in slot 3 is second in the order, so it resumes with the host in slot 5 and stays in
// slot 3. The test then checks that the session and the command path have both moved to the new
// connection.
TEST_F(GuestNetTest, ALostHostIsFollowedByTheNextInOrderWithTheSlotKept) {
    runtime.block_on([]() -> asio::awaitable<void> {
        auto call = co_await joined_call();
        CO_ASSERT(call);
        // The next host reads an older protocol version than the first.
        auto next = std::make_shared<NextHost>();
        // This is the only protocol name the next host offers, so the connection settles on minor
        // version 2.
        std::vector<std::string> older{"tolvenar/3.2"};
        next->endpoint = co_await testing::endpoint_with(std::move(older));
        CO_ASSERT(next->endpoint);
        const wire::ResumeKey key = fresh_resume_key();
        const auto next_addr = testing::loopback_invite_addr(*next->endpoint);
        const std::vector<wire::PeerInfo> peers{testing::peer(5, "Next"), testing::peer(OWN_SLOT, "Me")};
        task::TaskSet script(co_await asio::this_coro::executor);
        // Spawned before the first host leaves, so that someone is there to answer the Resume.
        script.spawn(resume_once(next, key, h::Welcome{OWN_SLOT, 5, peers}));

        auto& first = call->host->stream.send;
        // Messages that hold arrays are built outside the co_await (g++ 12).
        const wire::HostMessage succession = h::Succession{key, {{5, next_addr}, {OWN_SLOT, {}}}};
        // Both messages must be written before the close. Slot 5 stands ahead of this guest in the
        // list, which is why the guest follows it and does not take over; its own entry carries no
        // address.
        CO_ASSERT(co_await wire::write_host_message(first, succession));
        const wire::HostMessage leaving = h::HostLeaving{};
        CO_ASSERT(co_await wire::write_host_message(first, leaving));
        co_await testing::finish_and_close(*call->host);

        auto& events = call->joined->channels.events;
        auto reconnecting = co_await events.recv();
        CO_ASSERT(reconnecting && std::holds_alternative<h::Reconnecting>(*reconnecting));
        auto changed = co_await events.recv();
        CO_ASSERT(changed);
        const auto* host_changed = std::get_if<h::HostChanged>(&*changed);
        CO_ASSERT(host_changed);
        // The slot and the member list are those of the next host's Welcome, which no longer holds
        // slots 1 and 7.
        EXPECT_EQ(host_changed->host, 5);
        EXPECT_TRUE(host_changed->peers == peers);

        CO_ASSERT(next->side);
        const auto* resume = std::get_if<wire::guest::Resume>(&next->side->greeting);
        CO_ASSERT(resume);
        EXPECT_TRUE(next->side->auth_ok);
        EXPECT_EQ(resume->slot, OWN_SLOT);
        EXPECT_EQ(resume->profile.name, "Me");
        // The version and protocol name come from the new connection, and the new host's address
        // now stands first in the session's list.
        EXPECT_EQ(call->session->minor(), 2);
        EXPECT_EQ(call->session->connection_alpn(), std::string("tolvenar/3.2"));
        const auto addresses = call->session->addresses();
        CO_ASSERT(!addresses.empty());
        EXPECT_EQ(addresses.front(), next_addr);

        // Commands now go to the new host, in the forms its version reads.
        CO_ASSERT(call->joined->channels.commands.try_send(wire::guest::Decor{}));
        // Decor has no form the older version reads, so it is left out; if it were sent, it would
        // be read below before the chat. The reply goes out as a plain Chat that keeps the text
        // and loses the slot and the quote.
        CO_ASSERT(call->joined->channels.commands.try_send(wire::guest::ChatReply{"sí", 5, "quoted"}));
        std::optional<wire::GuestMessage> command;
        // The new connection also reports addresses over the same stream, so these are skipped.
        // The loop also stops when a read fails, which the next check catches.
        do command = co_await net::testing::read_guest(next->side->stream.recv);
        while (command && std::holds_alternative<wire::guest::Addr>(*command));
        CO_ASSERT(command);
        EXPECT_TRUE(*command == wire::GuestMessage(wire::guest::Chat{"sí"}));
    }());
}

// A successor that takes every Resume and never answers.
struct SilentSuccessor {
    net::NetEndpoint endpoint;
    // Guards sides, which the accepting coroutine fills while the test's own thread waits on it.
    std::mutex mutex;
    std::condition_variable greeted;
    std::vector<testing::HostSide> sides;

    // Blocks the calling thread, so it is for the test body and not for a coroutine. The count is
    // checked before waiting, so a greeting that came earlier is not missed.
    void wait_for(std::size_t count) {
        std::unique_lock lock(mutex);
        greeted.wait(lock, [&] { return sides.size() >= count; });
    }
};

// Each accepted side is kept open in sides, so a try is not cut short by a closed stream and has
// to run into its time limit.
asio::awaitable<void> stay_silent(std::shared_ptr<SilentSuccessor> successor, wire::ResumeKey key) {
    for (;;) {
        auto side = co_await testing::accept_greeting(*successor->endpoint, key.key());
        if (!side) co_return;
        // Taken after one accept and released before the next, so the lock is not held while the
        // coroutine is suspended.
        std::lock_guard lock(successor->mutex);
        successor->sides.push_back(std::move(*side));
        successor->greeted.notify_all();
    }
}

// Only slot 8 is listed, so this guest has no place in the order and can only try that one
// successor. A pass takes 3 + 3 + 1 = 7 s of the test's clock and brings two greetings, which
// makes 21 s and six greetings for three passes. The body runs on the test's own thread because
// wait_for blocks.
TEST_F(GuestNetTest, AGuestOffTheListGivesUpAfterThreePasses) {
    auto call = runtime.block_on(joined_call());
    ASSERT_TRUE(call);
    auto successor = std::make_shared<SilentSuccessor>();
    successor->endpoint = runtime.block_on(net::testing::room_endpoint());
    const wire::ResumeKey key = fresh_resume_key();
    task::TaskSet script(runtime.executor());
    script.spawn(stay_silent(successor, key));

    runtime.block_on([](Call* call, wire::HostMessage succession) -> asio::awaitable<void> {
        CO_ASSERT(co_await wire::write_host_message(call->host->stream.send, succession));
        co_await testing::finish_and_close(*call->host);
    }(call.get(), h::Succession{key, {{8, testing::loopback_invite_addr(*successor->endpoint)}}}));

    // Each pass: a first try that waits out its 3 s, a fresh one for the rest
    // of the entry's 6 s, then the pause. The waits name their deadlines: a
    // count of armed timers could take in one a try gave up but has not let
    // go of yet, and advance before the next wait began.
    std::size_t greetings = 0;
    for (std::size_t pass = 1; pass <= RECONNECT_PASSES; ++pass) {
        SCOPED_TRACE(pass);
        // Read before waiting for the greeting. Time moves only through the advances below, so the
        // guest counts its deadlines from this same moment.
        const task::SteadyTime start = clock->steady_now();
        successor->wait_for(++greetings);
        clock->wait_for_timer_due_at(start + ATTEMPT_TRY_LIMIT);
        clock->advance(ATTEMPT_TRY_LIMIT);
        // The first try has just run out, so a second greeting must come within the same pass.
        successor->wait_for(++greetings);
        clock->wait_for_timer_due_at(start + ATTEMPT_LIMIT);
        // Only what is left of the entry's limit: 6 s less the 3 s already advanced.
        clock->advance(ATTEMPT_LIMIT - ATTEMPT_TRY_LIMIT);
        // The pause is waited out after the last pass too; only then does the call give up.
        clock->wait_for_timer_due_at(start + ATTEMPT_LIMIT + PASS_PAUSE);
        clock->advance(PASS_PAUSE);
    }
    // Reconnecting is told once for the whole search, not once per pass or try.
    const auto seen = runtime.block_on(events_until_closed(call->joined->channels.events));
    EXPECT_EQ(tags(seen), (std::vector<std::size_t>{wire::HostMessage(h::Reconnecting{}).index()}));
    std::lock_guard lock(successor->mutex);
    // Exactly six: no try was made after the third pass. The lock is needed because the accepting
    // coroutine may still be running.
    EXPECT_EQ(successor->sides.size(), greetings);
}

// The room engine's side of a takeover: keeps what it was asked and hands
// the test the local member's other ends, with a Welcome's list as a room
// would make it: this device, then the places it holds.
class FakeHosting final : public RoomHosting {
public:
    // Makes six channels and splits their ends. The interface's ends go back to the call in
    // TakenRoom, while the test keeps the command receiver and the event sender. The far ends of
    // the media channels are dropped on return, so only commands and events can be followed
    // through this room.
    asio::awaitable<Result<TakenRoom, CoreError>> take_over(HostingRequest request, wire::Profile profile,
                                                            wire::VoiceState) override {
        // Done before anything else, since a connection already in the queue at this point would
        // have come ahead of the local member.
        connection_seen_early = request.incoming.try_recv().has_value();
        auto [commands, command_rx] = task::make_channel<wire::GuestMessage>(16);
        auto [audio, audio_rx] = task::make_channel<wire::PacketBytes>(16);
        auto [video, video_rx] = task::make_channel<wire::PacketBytes>(16);
        auto [events, event_rx] = task::make_channel<wire::HostMessage>(16);
        auto [in_audio, in_audio_rx] = task::make_channel<wire::PacketBytes>(16);
        auto [in_video, in_video_rx] = task::make_channel<wire::PacketBytes>(16);
        // Own slot first, then the places held. After a lost host this gives slots 3, 1 and 7. The
        // request is read here because it is moved away just below.
        std::vector<wire::PeerInfo> peers{testing::peer(request.own_slot, profile.name)};
        peers.insert(peers.end(), request.members.begin(), request.members.end());
        this->request.emplace(std::move(request));
        this->profile = std::move(profile);
        // With this-> the field is meant; the plain names are the local channel ends and the
        // parameters.
        this->commands = std::move(command_rx);
        this->events = std::move(events);
        this->peers = peers;
        net::InterfaceEnds ends{std::move(commands), std::move(audio),       std::move(video),
                                std::move(event_rx), std::move(in_audio_rx), std::move(in_video_rx)};
        co_return TakenRoom{std::move(ends), std::move(peers)};
    }

    asio::awaitable<void> hand_over(wire::Successor head, wire::ResumeKey) override {
        handed_to = head.slot;
        co_return;
    }

    std::optional<HostingRequest> request;
    std::optional<std::uint16_t> handed_to;
    wire::Profile profile;
    std::vector<wire::PeerInfo> peers;  // as answered
    // A member that reached this endpoint before the room had its local
    // member would be welcomed with itself as the host.
    bool connection_seen_early = false;
    // Keeping these two open lets a test act as the room after the takeover.
    task::Receiver<wire::GuestMessage> commands;
    task::Sender<wire::HostMessage> events;
};

// The rows differ only in whether HostLeaving was written before the close. With it, the request
// carries the saved room's key, identity and larger capacity and is marked permanent. Without it,
// the room gets a new key, keeps the endpoint of the join and has the small capacity.
TEST_F(GuestNetTest, NextInOrderTakesTheRoomOverAndStaysAsItsLocalMember) {
    struct Row {
        const char* name;
        bool host_announced_leaving;
    };
    const std::vector<Row> rows{
        {"after a lost connection", false},
        {"after the host handed the room over", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        runtime.block_on([](bool leaving) -> asio::awaitable<void> {
            // These keys are random and differ from the join's room key, so the checks below can
            // tell which one the request used. The flag is what makes the larger capacity show.
            SavedRoomKeys saved{crypto::random_secret<32>(), crypto::random_secret<32>(), LARGE_ROOM_FLAG};
            auto hosting = std::make_shared<FakeHosting>();
            // The call gets a clone because the original is compared with the request later.
            auto call = co_await joined_call(saved.clone(), hosting);
            CO_ASSERT(call);
            const wire::ResumeKey key = fresh_resume_key();
            const wire::HostMessage succession =
                h::Succession{key, {{OWN_SLOT, {}}, {OTHER_SLOT, testing::loopback_invite_addr(*call->host_endpoint)}}};
            CO_ASSERT(co_await wire::write_host_message(call->host->stream.send, succession));
            if (leaving) {
                const wire::HostMessage handed_over = h::HostLeaving{};
                CO_ASSERT(co_await wire::write_host_message(call->host->stream.send, handed_over));
            }
            co_await testing::finish_and_close(*call->host);

            auto& events = call->joined->channels.events;
            auto reconnecting = co_await events.recv();
            CO_ASSERT(reconnecting && std::holds_alternative<h::Reconnecting>(*reconnecting));
            auto changed = co_await events.recv();
            CO_ASSERT(changed);
            const auto* host_changed = std::get_if<h::HostChanged>(&*changed);
            CO_ASSERT(host_changed);
            EXPECT_EQ(host_changed->host, OWN_SLOT);
            // The interface learns the room as it now is, this device in it.
            EXPECT_TRUE(host_changed->peers == hosting->peers);

            // take_over has filled this in by now: the member list in HostChanged is the one it
            // returned.
            CO_ASSERT(hosting->request);
            const HostingRequest& asked = *hosting->request;
            EXPECT_TRUE(asked.resume_key == key);
            // A host that said goodbye gets no place held; a lost one keeps its own.
            std::vector<wire::PeerInfo> held{testing::peer(OTHER_SLOT, "Otro")};
            if (!leaving) held.insert(held.begin(), testing::peer(FIRST_HOST_SLOT, "Host"));
            // Of the Welcome's slots 1, 3 and 7, this leaves 7 alone after a goodbye and 1 and 7
            // after a loss; the own slot is not part of it.
            EXPECT_TRUE(asked.members == held);
            // The listed successors' endpoints go with the request, this device's own left out.
            const std::map<std::uint16_t, p2p::EndpointId> listed{{OTHER_SLOT, call->host_endpoint->id()}};
            EXPECT_EQ(asked.member_endpoints, listed);
            EXPECT_EQ(hosting->profile.name, "Me");
            EXPECT_EQ(asked.permanent, leaving);
            EXPECT_EQ(asked.second_endpoint.has_value(), leaving);
            if (leaving) {
                EXPECT_TRUE(asked.room_key == saved.room_key);
                // An endpoint's id is the public key of its secret, so this shows that the room
                // runs under the saved identity and not the one the guest joined with.
                EXPECT_EQ(asked.endpoint->id(), p2p::public_key_of(saved.endpoint_secret));
                EXPECT_EQ(asked.capacity, protocol::LARGE_ROOM_CAPACITY);
            } else {
                // Invites given out before stop working, even in the user's own room.
                EXPECT_FALSE(asked.room_key == saved.room_key);
                EXPECT_FALSE(asked.room_key == call->room_key);
                EXPECT_EQ(asked.endpoint, call->joined->endpoint);
                EXPECT_EQ(asked.capacity, protocol::SMALL_ROOM_CAPACITY);
            }

            // The room's events reach the interface; the user's commands reach the room unchanged.
            const wire::HostMessage chat = h::Chat{7, "sigue"};
            CO_ASSERT(co_await hosting->events.send(chat));
            auto event = co_await events.recv();
            CO_ASSERT(event && *event == chat);
            const wire::GuestMessage juntos = wire::guest::Juntos{std::nullopt, {1, 2}};
            CO_ASSERT(call->joined->channels.commands.try_send(juntos));
            auto command = co_await hosting->commands.recv();
            CO_ASSERT(command && *command == juntos);
        }(row.host_announced_leaving));
    }
}

TEST_F(GuestNetTest, ConnectionsThatArriveBeforeTheTakeoverReachTheRoomOnlyOnceItHasItsLocalMember) {
    runtime.block_on([]() -> asio::awaitable<void> {
        auto hosting = std::make_shared<FakeHosting>();
        auto call = co_await joined_call(std::nullopt, hosting);
        CO_ASSERT(call);
        CO_ASSERT(call->accepted);
        // This guest is alone in the list and so next at once. No saved keys are given, so this is
        // the takeover of a room that is not its own.
        const wire::HostMessage succession = h::Succession{fresh_resume_key(), {{OWN_SLOT, {}}}};
        CO_ASSERT(co_await wire::write_host_message(call->host->stream.send, succession));
        // The next member in line is faster to notice than this device.
        CO_ASSERT(call->accepted->try_send(net::IncomingRoomConnection{call->host->connection, "tolvenar/3.14", {}}));
        // Closed only after the connection is queued, so it is already waiting when the takeover
        // begins. It is the host's own connection used again, as only its passage is checked.
        co_await testing::finish_and_close(*call->host);

        auto& events = call->joined->channels.events;
        auto reconnecting = co_await events.recv();
        CO_ASSERT(reconnecting && std::holds_alternative<h::Reconnecting>(*reconnecting));
        auto changed = co_await events.recv();
        CO_ASSERT(changed && std::holds_alternative<h::HostChanged>(*changed));

        // take_over looked into its queue once, before it made the local member, and must have
        // found nothing.
        EXPECT_FALSE(hosting->connection_seen_early);
        CO_ASSERT(hosting->request);
        // Waits for the connection, since it may be passed on only after HostChanged has been
        // sent.
        auto passed = co_await hosting->request->incoming.recv();
        EXPECT_TRUE(passed.has_value());
    }());
}

}  // namespace
}  // namespace tolvenar::guest
