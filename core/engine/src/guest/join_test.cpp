/*
 * Runs joins against scripted hosts on local endpoints and checks what both sides saw, then checks
 * the arithmetic of the busy pause on its own. In the network tests services_for replaces the
 * join's endpoint, session and accept loop with ones the test can observe, while a host coroutine,
 * spawned before the join starts, takes the greeting and answers it. Host state lives behind a
 * shared_ptr, so the coroutine fills it in and the test reads it after the join returns. The clock
 * moves only when a test advances it, so a test about a limit first waits until the timer in
 * question exists.
 */
#include "guest/join.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "codes/code_key.h"
#include "crypto/random.h"
#include "guest/session_link.h"
#include "guest/test_support.h"
#include "records/code_record.h"
#include "records/test_support.h"

namespace tolvenar::guest {
namespace {

namespace h = wire::host;
using testing::GuestNetTest;
using task::testing::Flag;

// What the test watches of one join: its endpoint and its accept loop.
struct Traces {
    // Weak, so that watching the endpoint does not keep it alive: expired() turns true only when
    // the join, its tasks and the caller have all let go.
    std::weak_ptr<p2p::Endpoint> endpoint;
    std::shared_ptr<Flag> accept_loop_gone = std::make_shared<Flag>();
};

// Takes the place of the room engine's loop: it accepts and drops connections until the endpoint
// yields none. The coroutine frame owns a reference to the endpoint, so a loop left running after
// a failed join would show up as an endpoint that does not expire.
asio::awaitable<void> stand_in_accept_loop(net::NetEndpoint endpoint, std::shared_ptr<Flag> gone) {
    // A local of the coroutine, so it is destroyed with the frame whether the loop returns or its
    // task is dropped while waiting in accept().
    task::testing::Probe probe(std::move(gone));
    for (;;) {
        auto accepted = co_await endpoint->accept();
        if (!accepted) co_return;
    }
}

// Builds services whose effects can be seen from outside: make_session returns the caller's own
// session on every call, and the lambdas share `traces` by shared_ptr, so it outlives the function
// that made it.
JoinServices services_for(std::shared_ptr<GuestSession> session, std::shared_ptr<Traces> traces) {
    JoinServices services;
    services.make_session = [session] { return session; };
    services.alpns = testing::test_guest_alpns();
    // A coroutine lambda reads its captures through the lambda object, not from its own frame. The
    // JoinServices holding it must therefore stay alive until this awaitable has finished, because
    // `traces` is used after the first suspension.
    services.make_endpoint = [traces](net::RelaySettings) -> asio::awaitable<Result<net::NetEndpoint, CoreError>> {
        auto endpoint = co_await net::testing::room_endpoint();
        traces->endpoint = endpoint;
        co_return endpoint;
    };
    // The sender for incoming connections is left unused, so nothing accepted here is passed on.
    // The loop goes into the task set it is given and so ends when that set is dropped.
    services.start_accept_loop = [traces](task::TaskSet& tasks, net::NetEndpoint endpoint, net::RoomConnectionSender) {
        tasks.spawn(stand_in_accept_loop(std::move(endpoint), traces->accept_loop_gone));
    };
    return services;
}

// A request for a direct invite with no relay. The spaces around the name are deliberate input:
// the host is expected to receive "Me". The key is cloned because the host keeps its own copy to
// check the greeting.
JoinRequest invite_request(const p2p::Endpoint& host, const SecretArray<32>& key) {
    JoinRequest request;
    request.profile.name = "  Me  ";
    request.target = invite::RoomInvite{testing::loopback_invite_addr(host), key.clone()};
    request.settings = net::testing::no_relay();
    return request;
}

// The host's side of a test: it answers the greeting with `answer`.
struct ScriptedHost {
    net::NetEndpoint endpoint;
    SecretArray<32> key = crypto::random_secret<32>();
    // Empty until a greeting has been accepted. Afterwards it holds the connection and stream
    // open, so a test can go on talking as the host once answer_once has returned.
    std::optional<testing::HostSide> side;
};

// Plays the host for one greeting. With no `answer` it stays silent but keeps the connection,
// which is how a host that never replies is made. If no greeting is accepted, `side` stays empty
// and `greeted` is not set.
asio::awaitable<void> answer_once(std::shared_ptr<ScriptedHost> host, std::optional<wire::HostMessage> answer,
                                  std::shared_ptr<Flag> greeted) {
    auto side = co_await testing::accept_greeting(*host->endpoint, host->key);
    if (!side) co_return;
    // Stored before the answer is written, since the guest's join can return as soon as it reads
    // the answer and the test then looks at `side`.
    host->side = std::move(side);
    if (answer) {
        auto written = co_await wire::write_host_message(host->side->stream.send, *answer);
        EXPECT_TRUE(written.has_value());
    }
    greeted->set();
}

// Follows one call from greeting to goodbye: the welcome reaches JoinedRoom, an event travels from
// host to guest, a command travels back, and leaving closes the connection with the expected
// reason.
TEST_F(GuestNetTest, JoinByInviteGreetsAndHandsOverTheCall) {
    runtime.block_on([]() -> asio::awaitable<void> {
        auto host = std::make_shared<ScriptedHost>();
        host->endpoint = co_await net::testing::room_endpoint();
        CO_ASSERT(host->endpoint);
        auto session = std::make_shared<testing::RecordingSession>();
        auto traces = std::make_shared<Traces>();
        task::TaskSet tasks(co_await asio::this_coro::executor);
        // The order is the guest's own number, the host's number, then the members; the checks
        // below expect them back as you = 3, host = 1 and two peers.
        h::Welcome welcome{3, 1, {testing::peer(3, "Me"), testing::peer(1, "Host")}};
        // The host has to run as a task of its own: this coroutine is suspended in the join until
        // the answer comes, so it could not also write that answer.
        tasks.spawn(answer_once(host, wire::HostMessage(welcome), std::make_shared<Flag>()));

        auto join = join_room(invite_request(*host->endpoint, host->key), services_for(session, traces));
        auto joined = co_await std::move(join);
        CO_ASSERT(joined);
        CO_ASSERT(host->side);
        const auto* hello = std::get_if<wire::guest::Hello>(&host->side->greeting);
        CO_ASSERT(hello);
        EXPECT_TRUE(host->side->auth_ok);
        EXPECT_EQ(hello->scheme, 2);
        EXPECT_EQ(hello->profile.name, "Me");

        EXPECT_EQ(joined->you, 3);
        EXPECT_EQ(joined->host, 1);
        EXPECT_EQ(joined->peers.size(), 2u);
        // The agreed identifier also gives the session its minor version: "tolvenar/3.13" yields
        // 13.
        EXPECT_EQ(session->connection_alpn(), std::string("tolvenar/3.13"));
        EXPECT_EQ(session->minor(), 13);
        EXPECT_EQ(session->addresses(), (std::vector<invite::EndpointAddr>{testing::loopback_invite_addr(*host->endpoint)}));

        // From now on the call's tasks carry the host's events and the user's commands.
        const wire::HostMessage chat = h::Chat{1, "bienvenido"};
        CO_ASSERT(co_await wire::write_host_message(host->side->stream.send, chat));
        auto event = co_await joined->channels.events.recv();
        CO_ASSERT(event && std::holds_alternative<h::Chat>(*event));
        CO_ASSERT(joined->channels.commands.try_send(wire::guest::Chat{"gracias"}));
        std::optional<wire::GuestMessage> command;
        // Address messages may arrive ahead of the chat line, so they are skipped. A failed read
        // gives an empty optional, which ends the loop and is caught by the assertion after it.
        do command = co_await net::testing::read_guest(host->side->stream.recv);
        while (command && std::holds_alternative<wire::guest::Addr>(*command));
        CO_ASSERT(command);
        // The line goes numbered, so that a new host could be sent it again.
        const auto* line = std::get_if<wire::guest::Chat>(&*command);
        CO_ASSERT(line);
        EXPECT_EQ(line->text, "gracias");
        EXPECT_NE(line->line, 0u);

        co_await leave_room_as_guest(session, joined->endpoint);
        EXPECT_FALSE(session->has_connection());
        // Waits on the host's side of the connection, so the code and reason are those that
        // actually crossed the network, not just what the guest meant to send.
        const auto why = co_await host->side->connection.closed();
        EXPECT_EQ(why.reason, "adios");
        EXPECT_EQ(why.code, 0u);
        // A guest that left is not reconnecting to anyone: its events end.
        // (The test's clock is manual, so no time limit could fire here.)
        auto after = co_await joined->channels.events.recv();
        EXPECT_FALSE(after && std::holds_alternative<h::Reconnecting>(*after));
    }());
}

// Checks version fallback with the default session. The guest offers 3.13 and 3.5, the host knows
// only 3.5, so the call runs at minor 5: the checks for 1, 2, 4 and 5 hold, those for 6 and 12 do
// not.
TEST_F(GuestNetTest, TheCallsSessionFollowsAnOlderHost) {
    runtime.block_on([]() -> asio::awaitable<void> {
        auto host = std::make_shared<ScriptedHost>();
        std::vector<std::string> older{"tolvenar/3.5"};
        host->endpoint = co_await testing::endpoint_with(std::move(older));
        CO_ASSERT(host->endpoint);
        task::TaskSet script(co_await asio::this_coro::executor);
        script.spawn(answer_once(host, wire::HostMessage(h::Welcome{2, 1, {}}), std::make_shared<Flag>()));

        auto services = services_for(nullptr, std::make_shared<Traces>());
        // An empty factory makes the join create its own linked session, which is why the cast to
        // SessionLink below is expected to succeed.
        services.make_session = nullptr;
        services.alpns = {"tolvenar/3.13", "tolvenar/3.5"};
        auto join = join_room(invite_request(*host->endpoint, host->key), std::move(services));
        auto joined = co_await std::move(join);
        CO_ASSERT(joined);
        auto link = std::dynamic_pointer_cast<SessionLink>(joined->session);
        CO_ASSERT(link);
        const auto& session = *link->session();
        EXPECT_TRUE(session.host_minor_ge_1() && session.host_minor_ge_2() && session.host_minor_ge_4() &&
                    session.host_minor_ge_5());
        EXPECT_FALSE(session.host_minor_ge_6() || session.host_minor_ge_12());
        EXPECT_TRUE(session.room_key() == host->key);
        EXPECT_EQ(session.member_addresses()->get(),
                  (std::vector<invite::EndpointAddr>{testing::loopback_invite_addr(*host->endpoint)}));
        EXPECT_FALSE(session.room_id().has_value());

        co_await leave_room_as_guest(joined->session, joined->endpoint);
        // Leaving also clears the room key from the session, although the session object itself is
        // still held here.
        EXPECT_FALSE(session.room_key().has_value());
        const auto why = co_await host->side->connection.closed();
        EXPECT_EQ(why.reason, "adios");
    }());
}

// Each row's first answer is something other than a welcome. The join must then return an error,
// leave no connection in the session, and release its endpoint and accept loop.
TEST_F(GuestNetTest, RefusalsAndOddAnswersEndTheJoinAndLeaveNothingBehind) {
    struct Row {
        const char* name;
        wire::HostMessage answer;
        // Only the beginning of the expected error text, as the last row's text goes on with bytes
        // of the image (0xEE prints as 238).
        std::string text;
    };
    const std::vector<Row> rows{
        {"bad invite", h::Rejected{JoinRefusal::BadInvite}, "the invite is no longer valid"},
        {"room full", h::Rejected{JoinRefusal::RoomFull}, "the room is full"},
        {"version mismatch", h::Rejected{JoinRefusal::VersionMismatch},
         "your version of Tolvenar is not compatible with the room's"},
        {"a huge first message", h::ChatImage{1, wire::Bytes(500'000, 0xEE)},
         "protocol error: respuesta inesperada: ChatImage { from: 1, image: [238, 238, 238"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto traces = std::make_shared<Traces>();
        auto outcome = runtime.block_on([](wire::HostMessage answer,
                                           std::shared_ptr<Traces> traces) -> asio::awaitable<std::string> {
            auto host = std::make_shared<ScriptedHost>();
            host->endpoint = co_await net::testing::room_endpoint();
            task::TaskSet tasks(co_await asio::this_coro::executor);
            tasks.spawn(answer_once(host, std::move(answer), std::make_shared<Flag>()));
            auto session = std::make_shared<testing::RecordingSession>();
            auto join = join_room(invite_request(*host->endpoint, host->key), services_for(session, traces));
            auto joined = co_await std::move(join);
            if (joined) co_return "joined";
            EXPECT_FALSE(session->has_connection());
            co_return to_text(joined.error());
        }(row.answer, traces));
        EXPECT_TRUE(outcome.starts_with(row.text)) << outcome;
        // Shows that the unexpected message is cut short in the error: printing all 500,000 image
        // bytes would take far more than 260 characters.
        EXPECT_LT(outcome.size(), 260u);
        // Polled, because the last reference to the endpoint may be dropped a little after
        // join_room has returned.
        EXPECT_TRUE(records::testing::eventually([&] { return traces->endpoint.expired(); }));
        // Needs no wait of its own. A coroutine's locals are destroyed before its parameters, so
        // the probe is gone before the loop's reference to the endpoint is, and the endpoint has
        // already expired here.
        EXPECT_TRUE(traces->accept_loop_gone->is_set());
    }
}

// The host reads the greeting and never answers. The test thread moves the clock while the join
// runs in a task, then expects the error as text through the channel, followed by a repaint.
TEST_F(GuestNetTest, ASilentHostGivesTheNoAnswerText) {
    auto host = std::make_shared<ScriptedHost>();
    auto traces = std::make_shared<Traces>();
    auto [outcomes, outcome_rx] = task::make_channel<NetStartOutcome>(1);
    auto greeted = std::make_shared<Flag>();
    auto repainted = std::make_shared<Flag>();
    task::TaskSet tasks(runtime.executor());
    // The values are passed as parameters, not captures: the lambda object is gone at the end of
    // this statement while the coroutine runs on, and parameters are kept in its frame.
    tasks.spawn([](std::shared_ptr<ScriptedHost> host, std::shared_ptr<Traces> traces,
                   task::Sender<NetStartOutcome> outcomes, std::shared_ptr<Flag> greeted,
                   std::shared_ptr<Flag> repainted) -> asio::awaitable<void> {
        host->endpoint = co_await net::testing::room_endpoint();
        task::TaskSet script(co_await asio::this_coro::executor);
        // With no answer given, `greeted` is set once the greeting is in, and host->side keeps the
        // connection open. The guest therefore meets silence, not a lost connection.
        script.spawn(answer_once(host, std::nullopt, greeted));
        auto session = std::make_shared<testing::RecordingSession>();
        auto repaint = [repainted] { repainted->set(); };
        auto start = net_start_task(invite_request(*host->endpoint, host->key), services_for(session, traces),
                                    std::move(outcomes), repaint);
        co_await std::move(start);
    }(host, traces, outcomes, greeted, repainted));
    // Drops the test's own sender. Otherwise the channel would stay open after the task ended, and
    // a join that sent nothing would leave recv() waiting forever.
    outcomes.reset();

    greeted->wait();
    // The overall limit, the connect limit and the wait for the answer.
    clock->wait_for_timers(3);
    // Must come after the wait for the timers: a timer set after the advance would count from the
    // new time and would not come due.
    clock->advance(ANSWER_LIMIT);
    auto outcome = runtime.block_on(outcome_rx.recv());
    ASSERT_TRUE(outcome.has_value());
    ASSERT_TRUE(std::holds_alternative<std::string>(*outcome));
    EXPECT_EQ(std::get<std::string>(*outcome), "no answer. Is the room still open?");
    repainted->wait();
}

// Each row breaks one condition and keeps the other: the first two have a code length but not the
// public relays, the last has the public relays but no length. All three must give the same error
// kind.
TEST_F(GuestNetTest, ShortCodesNeedThePublicRelaysAndACodeLength) {
    struct Row {
        const char* name;
        net::RelayChoice relay;
        std::optional<codes::CodeLength> length;
    };
    const std::vector<Row> rows{
        {"custom relay", net::CustomRelay{"https://relay.example/"}, codes::CodeLength::Six},
        {"no relay", net::NoRelay{}, codes::CodeLength::Six},
        {"codes switched off", net::PublicRelays{}, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        JoinRequest request;
        request.target = codes::ShortCode("ABCDEF");
        request.settings.relay = row.relay;
        request.settings.code_length = row.length;
        auto services = services_for(std::make_shared<testing::RecordingSession>(), std::make_shared<Traces>());
        auto joined = runtime.block_on(join_room(std::move(request), std::move(services)));
        ASSERT_FALSE(joined.has_value());
        EXPECT_EQ(joined.error().kind(), CoreError::Kind::PublicRelaysOnly);
    }
}

TEST_F(GuestNetTest, JoinByCodeFindsTheHostThroughTheDirectory) {
    // The fixture's clock does not follow real time, so it is given the current date before the
    // record is made and looked up.
    clock->set_wall_time(std::chrono::system_clock::now());
    records::testing::LocalDirectory directory;
    auto host = std::make_shared<ScriptedHost>();
    host->endpoint = runtime.block_on(net::testing::room_endpoint());
    ASSERT_TRUE(host->endpoint);

    // The code is derived from the room key, and the record's key from the code's text alone, so
    // someone who knows only the code can work out where to look.
    const codes::ShortCode code = codes::derive_short_code(host->key.bytes(), codes::CodeLength::Six, codes::CodeMode::Room);
    const codes::CodeKey code_key = codes::code_key_from_text(code, codes::CodeMode::Room);
    const invite::RoomInvite invite{testing::loopback_invite_addr(*host->endpoint), host->key.clone()};
    auto packet = records::publish_room_code(code_key, &invite, {});
    ASSERT_TRUE(packet.has_value());
    ASSERT_TRUE(records::put_code_record(directory.client(), *packet).has_value());

    auto session = std::make_shared<testing::RecordingSession>();
    auto services = services_for(session, std::make_shared<Traces>());
    services.directory_url = directory.base();
    JoinRequest request;
    // The request carries just the code. Neither the host's address nor its key is in it, so both
    // have to come from the published record, and auth_ok below confirms that the right key
    // arrived.
    request.target = code;
    request.settings.relay = net::PublicRelays{};
    request.settings.code_length = codes::CodeLength::Six;

    auto you = runtime.block_on([](std::shared_ptr<ScriptedHost> host, JoinRequest request,
                                   JoinServices services) -> asio::awaitable<int> {
        task::TaskSet script(co_await asio::this_coro::executor);
        script.spawn(answer_once(host, wire::HostMessage(h::Welcome{6, 1, {}}), std::make_shared<Flag>()));
        auto join = join_room(std::move(request), std::move(services));
        auto joined = co_await std::move(join);
        if (!joined) {
            ADD_FAILURE() << to_text(joined.error());
            // Cannot be mistaken for a member number, since `you` is an unsigned 16-bit value.
            co_return -1;
        }
        EXPECT_TRUE(host->side && host->side->auth_ok);
        co_return joined->you;
    }(host, std::move(request), std::move(services)));
    EXPECT_EQ(you, 6);
}

// A host whose permits are all taken, in each of the ways it turns an
// attempt away, for its first `busy_times` attempts; then it lets the guest in.
enum class BusyWay : std::uint8_t { RefuseHandshake, CloseAfterHandshake, CloseAfterGreeting };

// Settings for busy_then_welcome. The close code and reason matter only for the two ways that
// close a connection; a refused handshake uses neither.
struct BusyHost {
    net::NetEndpoint endpoint;
    SecretArray<32> key = crypto::random_secret<32>();
    BusyWay way = BusyWay::RefuseHandshake;
    int busy_times = 0;
    std::uint64_t close_code = protocol::REFUSAL_CODE;
    std::string close_reason = std::string(protocol::BUSY_REASON);
    std::optional<testing::HostSide> side;
};

// Counts attempts in `turned`, from 0, and turns away those below busy_times. With busy_times 2,
// attempts 0 and 1 are turned away and attempt 2 is welcomed. An attempt that fails by itself also
// counts, and the coroutine ends after one welcome.
asio::awaitable<void> busy_then_welcome(std::shared_ptr<BusyHost> host) {
    for (int turned = 0;; ++turned) {
        auto incoming = co_await host->endpoint->accept_incoming();
        if (!incoming) co_return;
        if (turned < host->busy_times && host->way == BusyWay::RefuseHandshake) {
            incoming->refuse();
            continue;
        }
        auto accepted = co_await incoming->accept();
        if (!accepted) continue;
        p2p::Connection connection = accepted.release_value();
        if (turned < host->busy_times && host->way == BusyWay::CloseAfterHandshake) {
            connection.close(host->close_code, host->close_reason);
            continue;
        }
        auto stream = co_await connection.accept_bi();
        if (!stream) continue;
        auto greeting = co_await net::testing::read_guest(stream->recv);
        // Only CloseAfterGreeting can still be below busy_times here, as the other two ways have
        // already continued. The greeting has been read by now, so the guest is turned away while
        // it waits for its answer.
        if (turned < host->busy_times) {
            connection.close(host->close_code, host->close_reason);
            continue;
        }
        if (!greeting) co_return;
        const wire::HostMessage welcome = h::Welcome{2, 1, {testing::peer(1, "Host"), testing::peer(2, "Me")}};
        auto written = co_await wire::write_host_message(stream->send, welcome);
        EXPECT_TRUE(written.has_value());
        // Keeps the connection open after this coroutine returns. The final `true` fills auth_ok
        // without a check, as this host does not compare the greeting with its key.
        host->side = testing::HostSide{std::move(connection), stream.release_value(), std::move(*greeting), true};
        co_return;
    }
}

// Shared by the join's coroutine and the test thread: the mutex guards `outcome`, `retries` is
// atomic, and `done` is set last, after any leaving is over.
struct BusyJoin {
    std::mutex mutex;
    std::optional<std::string> outcome;  // "joined" or the error's text
    std::atomic<int> retries{0};
    std::shared_ptr<Flag> done = std::make_shared<Flag>();
};

// Drives joins against a busy host one pause at a time and compares the outcome and the number of
// retries. Where the guest gets in, the retries equal busy_times: one for each attempt turned
// away.
TEST_F(GuestNetTest, ABusyHostIsTriedAgainAfterAPauseUntilItLetsTheGuestIn) {
    struct Row {
        const char* name;
        BusyWay way;
        int busy_times;
        std::uint64_t code;
        std::string reason;
        const char* outcome;
        // -1: as many as the retry time allows, at least two; -2: at least one
        int retries;
        task::Duration connect_limit = NET_START_LIMIT;
    };
    const std::string busy(protocol::BUSY_REASON);
    const std::vector<Row> rows{
        {"refused before the handshake", BusyWay::RefuseHandshake, 3, 1, busy, "joined", 3},
        {"closed busy after the handshake", BusyWay::CloseAfterHandshake, 2, 1, busy, "joined", 2},
        {"closed busy after the greeting", BusyWay::CloseAfterGreeting, 1, 1, busy, "joined", 1},
        {"busy for longer than the retries", BusyWay::CloseAfterHandshake, 1000, 1, busy,
         "the room is busy right now. Try again in a moment", -1},
        // A connect limit shorter than the retries ends them; the host was there.
        {"busy until the connect limit", BusyWay::RefuseHandshake, 1000, 1, busy,
         "the room is busy right now. Try again in a moment", -2, std::chrono::seconds(1)},
        // Only the busy close is retried: another reason, or the busy word
        // under another code, ends the join at once.
        {"closed for another reason", BusyWay::CloseAfterGreeting, 1, 1, "video invalido",
         "protocol error: connection lost", 0},
        {"busy word under the orderly code", BusyWay::CloseAfterGreeting, 1, 0, busy,
         "protocol error: connection lost", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto host = std::make_shared<BusyHost>();
        host->way = row.way;
        host->busy_times = row.busy_times;
        host->close_code = row.code;
        host->close_reason = row.reason;
        host->endpoint = runtime.block_on(net::testing::room_endpoint());
        ASSERT_TRUE(host->endpoint);
        auto join = std::make_shared<BusyJoin>();
        task::TaskSet tasks(runtime.executor());
        tasks.spawn(busy_then_welcome(host));
        tasks.spawn([](std::shared_ptr<BusyHost> host, std::shared_ptr<BusyJoin> join,
                       task::Duration connect_limit) -> asio::awaitable<void> {
            auto session = std::make_shared<testing::RecordingSession>();
            auto services = services_for(session, std::make_shared<Traces>());
            services.on_busy_retry = [join] { ++join->retries; };
            JoinRequest request = invite_request(*host->endpoint, host->key);
            request.connect_limit = connect_limit;
            auto joining = join_room(std::move(request), std::move(services));
            auto joined = co_await std::move(joining);
            {
                std::lock_guard lock(join->mutex);
                join->outcome = joined ? std::string("joined") : to_text(joined.error());
            }
            if (joined) co_await leave_room_as_guest(joined->session, joined->endpoint);
            join->done->set();
        }(host, join, row.connect_limit));

        // Time stands still but for the pauses: each is passed once the join
        // has said it waits, and no other limit of the join comes due.
        for (int seen = 0; seen < 100;) {
            // Waits for a retry not yet counted or for the end of the join, so one pause is not
            // passed twice.
            ASSERT_TRUE(records::testing::eventually([&] { return join->done->is_set() || join->retries > seen; }));
            if (join->done->is_set()) break;
            seen = join->retries;
            // The join may end instead of pausing (its retry time is up).
            const task::SteadyTime by = clock->steady_now() + BUSY_LONGEST_PAUSE;
            // The retry is announced before its pause begins, so the timer may not exist yet.
            // Advancing too early would make the pause start from the later time and leave the
            // join waiting.
            ASSERT_TRUE(records::testing::eventually([&] { return join->done->is_set() || clock->has_timer_due_by(by); }));
            if (join->done->is_set()) break;
            // The longest pause covers whatever length was drawn. In the row with a one-second
            // connect limit, this step of 1.6 seconds also passes that limit, so the join ends
            // with the busy text.
            clock->advance(BUSY_LONGEST_PAUSE);
        }
        ASSERT_TRUE(join->done->wait_for(std::chrono::seconds(60)));
        std::lock_guard lock(join->mutex);
        EXPECT_EQ(join->outcome, std::optional<std::string>(row.outcome));
        if (row.retries >= 0) {
            EXPECT_EQ(join->retries, row.retries);
        } else if (row.retries == -2) {
            EXPECT_GE(join->retries, 1);
        } else {
            // Each pause passed here is the longest: the retry time holds a
            // handful of them, and none past it.
            EXPECT_GE(join->retries, 2);
            // Durations divide to a whole count: 8 s / 1600 ms = 5, and one more for the retry
            // announced before any time has passed, so at most 6.
            EXPECT_LE(join->retries, static_cast<int>(BUSY_RETRY_LIMIT / BUSY_LONGEST_PAUSE) + 1);
        }
        // Where the guest never got in, busy_then_welcome is still waiting for another attempt;
        // its endpoint is closed before the next row makes a new one.
        host->endpoint->close();
    }
}

// The random number counts nanoseconds and is reduced modulo half the full pause plus one, then
// added to that half. For retry 0 the full pause is 200 ms, so 100'000'000 gives 100 + 100 = 200
// ms, while 100'000'001 wraps to 0 and gives 100 ms.
TEST(BusyPause, DoublesToTheLongestWithItsLaterHalfAtRandom) {
    using std::chrono::milliseconds;
    struct Row {
        unsigned retry;
        std::uint32_t random;
        task::Duration pause;
    };
    // Retry 3 reaches the cap: 200 ms doubled three times is 1600 ms, so its pause starts at 800
    // ms. Retry 4 starts there too, and retry 40 checks that doubling so often does not overflow.
    // In the last row the remainder is 294'967'290 ns, a pause of about 1095 ms.
    const std::vector<Row> rows{
        {0, 0, milliseconds(100)},
        {0, 100'000'000, milliseconds(200)},
        {0, 100'000'001, milliseconds(100)},  // wraps within the random half
        {1, 0, milliseconds(200)},
        {3, 0, milliseconds(800)},
        {3, 800'000'000, milliseconds(1600)},
        {4, 0, milliseconds(800)},
        {40, 0, milliseconds(800)},
        {40, 0xFFFFFFFF, milliseconds(800) + task::Duration(0xFFFFFFFFull % 800'000'001)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.retry);
        EXPECT_EQ(busy_pause(row.retry, row.random), row.pause);
    }
}

}  // namespace
}  // namespace tolvenar::guest
