// Opening and closing a saved room against a local relay and directory: it
// joins whoever hosts the room now, takes a host's refusal as final, hosts
// with the room's own key and identity when nobody answers, and a close for
// everyone ends the room for its members.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include "call/hosting.h"
#include "call/test_support.h"
#include "codes/code_key.h"
#include "crypto/random.h"
#include "protocol/facts.h"
#include "records/code_record.h"
#include "records/test_support.h"
#include "relay/public_relays.h"
#include "relay/test_loopback_relay.h"
#include "room/records.h"

namespace tolvenar::call {
namespace {

namespace h = wire::host;
using testing::CallTest;
using testing::current_key;
using testing::next_event;
using relay::testing::LoopbackRelay;


// Both secrets are drawn afresh on each call, so every room made from them has its own identity
// and its own code, and a record left in the directory by one room is not found by the next.
session::RoomKeySet saved_keys(bool large = false) {
    return {crypto::random_secret<32>(), crypto::random_secret<32>(), large};
}

// open_saved_room and host_room take the key set by value and move it onwards. Tests hand them a
// clone and keep the original to compare with the room that results.
session::RoomKeySet copy(const session::RoomKeySet& keys) {
    return {keys.endpoint_secret.clone(), keys.room_key.clone(), keys.large};
}

// These are the two settings open_saved_room checks before it tries a join: public relays and a
// code length. Drop either and it hosts without looking. The length has to match the one in
// room_code, or the two would derive different codes.
net::RelaySettings public_relays_with_codes() {
    net::RelaySettings settings;
    settings.relay = net::PublicRelays{};
    settings.code_length = codes::CodeLength::Six;
    return settings;
}

wire::Profile named(std::string name) {
    wire::Profile profile;
    profile.name = std::move(name);
    return profile;
}

// Admits stand-in members through the room's input until it refuses one as
// full, keeping their queues in `held`; gives how many it took.
asio::awaitable<std::size_t> admit_until_full(const room::HostedRoom& room,
                                              std::vector<room::MemberQueueReceivers>& held) {
    // Lies above the largest capacity tested, 64, so a room that never refuses ends the loop with
    // a wrong count instead of running on.
    constexpr std::size_t GUARD = 100;
    room::RoomInputSender input = room.input;
    for (std::size_t admitted = 0; admitted < GUARD; ++admitted) {
        room::MemberQueues queues = room::new_member_queues();
        auto [answer_tx, answer_rx] = task::make_oneshot<room::AdmitAnswer>();
        room::RoomInput admit = room::input::Admit{.profile = named("Relleno"),
                                                   .queues = std::move(queues.senders),
                                                   .answer = std::move(answer_tx),
                                                   .minimums = nullptr,
                                                   .resume = std::nullopt,
                                                   .local = false,
                                                   .minor = 14,
                                                   .remote_id = std::nullopt,
                                                   .voice = {}};
        // A send that fails means the room no longer takes input. The count so far is returned
        // without a failed expectation here, so it is the caller's comparison that notices.
        auto put = co_await input.send(std::move(admit));
        if (!put) co_return admitted;
        auto answer = co_await answer_rx.recv();
        // A dropped answer and a refusal both end the count, but only a RoomFull refusal satisfies
        // the expectation. It is not fatal, so the caller still gets the number admitted.
        if (!answer || !answer->has_value()) {
            EXPECT_TRUE(answer && answer->error() == JoinRefusal::RoomFull);
            co_return admitted;
        }
        // Moved out only once the member is in; the receivers of the one refused go away with this
        // pass of the loop.
        held.push_back(std::move(queues.receivers));
    }
    co_return GUARD;
}

// The members the room takes, its local member included.
asio::awaitable<std::size_t> places(const room::HostedRoom& room) {
    // Holds the queues of all admitted members until the count is finished, then drops them when
    // this coroutine ends.
    std::vector<room::MemberQueueReceivers> held;
    auto admitting = admit_until_full(room, held);
    const std::size_t others = co_await std::move(admitting);
    // The local member was attached before the count and already has a place: a room for 16 admits
    // 15 others, and 15 + 1 gives 16.
    co_return others + 1;
}

// Points the global relay list and directory address at loopback services for the length of a
// test, so that code which asks for the public relays or looks up a code stays on this machine.
// The room tests below share this set-up and differ in whether time passes by itself.
class SavedRoomTest : public CallTest {
protected:
    explicit SavedRoomTest(net::testing::TestClock kind = net::testing::TestClock::Real) : CallTest(kind) {}
    void SetUp() override {
        // code_leads_to_relay hands the system's time to the record check, so the fixture's wall
        // clock has to start from the same moment.
        clock->set_wall_time(std::chrono::system_clock::now());
        // Read before the next line replaces the list; the other way round, TearDown would put the
        // loopback relay back as if it were built in.
        m_built_in_relays = p2p::relay::public_relays();
        p2p::relay::set_public_relays({relay.url()});
        records::set_directory_base_url(directory.base());
    }
    // gtest runs this after a fatal assertion in the test body too, so a failing test does not
    // leave later ones pointed at a relay and directory that are destroyed with this fixture.
    void TearDown() override {
        p2p::relay::set_public_relays(m_built_in_relays);
        records::set_directory_base_url(records::DIRECTORY_BASE_URL);
        CallTest::TearDown();
    }

    LoopbackRelay relay;
    records::testing::LocalDirectory directory;

private:
    std::vector<std::string> m_built_in_relays;
};

// The same with a manual clock that only the test moves.
class SavedRoomOnManualClock : public SavedRoomTest {
protected:
    SavedRoomOnManualClock() : SavedRoomTest(net::testing::TestClock::Manual) {}
};

// The code follows from the room key alone, with the length and mode that open_saved_room uses
// under these settings. Whoever holds the key can work it out without asking the host.
codes::ShortCode room_code(const SecretArray<32>& room_key) {
    return codes::derive_short_code(room_key.bytes(), codes::CodeLength::Six, codes::CodeMode::Room);
}

// Once the room has published its code: whether the directory's record of
// it leads to a relay, as a guest looking the code up would find it.
asio::awaitable<bool> code_leads_to_relay(const room::HostedRoom& room) {
    const bool published = co_await testing::wait_for_code(room.code_state->state());
    if (!published) co_return false;
    const codes::ShortCode code = room_code(current_key(room));
    // Stretching the code and asking the directory are blocking calls, so the lookup goes through
    // run_blocking instead of holding up the executor that the room's own tasks need. Each failed
    // step gives plain false, with no word on which one it was.
    auto lookup = [code] {
        const codes::CodeKey code_key = codes::code_key_from_text(code, codes::CodeMode::Room);
        auto client = records::DirectoryClient::make(records::directory_base_url());
        if (!client) return false;
        auto packet = records::lookup_code_record(*client, code_key.public_key());
        if (!packet) return false;
        auto found = records::fetch_code_record(code, codes::CodeMode::Room, code_key, *packet,
                                                std::chrono::system_clock::now());
        if (!found) return false;
        // One relay among the addresses is enough. A record that lists only direct addresses
        // counts as not leading to a relay.
        return std::any_of(found->invite.addr.addrs.begin(), found->invite.addr.addrs.end(),
                           [](const invite::TransportAddr& addr) { return std::holds_alternative<invite::RelayUrl>(addr); });
    };
    co_return co_await task::run_blocking(lookup);
}

// A guest that joins the room by its code, as another member would.
asio::awaitable<std::unique_ptr<testing::Member>> join_by_code(codes::ShortCode code, const char* name) {
    // Unlike the request in open_saved_room, this one carries no room keys, only the code. A
    // successful join therefore shows that the code and its published record are enough to get in.
    guest::JoinRequest request;
    request.profile = named(name);
    request.target = std::move(code);
    request.settings = public_relays_with_codes();
    auto joining = testing::join_request(std::move(request));
    co_return co_await std::move(joining);
}

// Copies what close_room_session needs out of a const call, so the call itself stays whole for
// later checks and clean-up.
CallHandle handle_of(const HostingCall& call) {
    return {call.local.session, call.local.member.channels.commands, call.hosted.room->endpoint, call.hosted.connections};
}

CallHandle handle_of(const testing::Member& member) {
    return {member.services.session, member.joined->channels.commands, member.joined->endpoint, member.services.connections};
}

CallHandle handle_of(const JoinedCall& call) {
    return {call.session, call.room.channels.commands, call.room.endpoint, call.connections};
}

// The saved room hosted by another of the user's devices.
asio::awaitable<std::optional<HostingCall>> host_elsewhere(const session::RoomKeySet& keys) {
    // Calls host_room directly, without the search for a host that open_saved_room makes first.
    // The cloned keys give this room the same identity and code as the one the test then opens.
    auto hosting = host_room(copy(keys), public_relays_with_codes(), true);
    auto hosted = co_await std::move(hosting);
    if (!hosted) co_return std::nullopt;
    auto attaching = attach_local_member(hosted->room, named("Casa"), {});
    auto local = co_await std::move(attaching);
    if (!local) co_return std::nullopt;
    co_return HostingCall{hosted.release_value(), local.release_value()};
}

// Each row breaks one of the two conditions for trying a join, so open_saved_room goes straight to
// hosting. The rows also differ in the `large` flag, which must survive the trip through the key
// set: 64 places with it, 16 without.
TEST_F(SavedRoomTest, WithoutThePublicRelaysOrACodeItHostsAtOnceWithItsCapacity) {
    struct Row {
        const char* name;
        net::RelayChoice relay;
        std::optional<codes::CodeLength> code_length;
        bool large;
        std::size_t capacity;
    };
    const std::vector<Row> rows{
        {"a custom relay, a large room", net::CustomRelay{relay.url()}, codes::CodeLength::Six, true, 64},
        {"codes switched off", net::PublicRelays{}, std::nullopt, false, 16},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The row is a parameter and not a capture: a coroutine lambda's captures live in the
        // lambda object, not in the coroutine's frame, and would dangle if the frame outlived it.
        // The row itself belongs to `rows`, which lasts for the whole loop.
        run([](const Row& row) -> asio::awaitable<void> {
            const session::RoomKeySet keys = saved_keys(row.large);
            net::RelaySettings settings;
            settings.relay = row.relay;
            settings.code_length = row.code_length;
            auto opening = open_saved_room(settings, copy(keys), named("Ana"), {});
            auto opened = co_await std::move(opening);
            // gtest's ASSERT macros contain a plain return, which a coroutine may not have, hence
            // CO_ASSERT inside coroutines.
            CO_ASSERT(opened);
            auto* hosting = std::get_if<HostingCall>(&*opened);
            CO_ASSERT(hosting);
            const auto& room = *hosting->hosted.room;
            EXPECT_EQ(room.endpoint->id(), p2p::public_key_of(keys.endpoint_secret));
            EXPECT_TRUE(current_key(room) == keys.room_key);
            // No code is published for a room that cannot be found by one.
            EXPECT_EQ(records::code_publication_state(room.code_state->state()), records::CodeStatus::none());
            // Counting fills the room, so it comes after the checks on its fresh state. In the
            // first row 63 others get in, the next is refused, and the local member makes 64.
            auto counting = places(room);
            const std::size_t taken = co_await std::move(counting);
            EXPECT_EQ(taken, row.capacity);
            auto closing = close_room_session(handle_of(*hosting), true);
            co_await std::move(closing);
        }(row));
    }
}

TEST_F(SavedRoomTest, WhenAnotherDeviceHostsTheSavedRoomItJoinsIt) {
    run([]() -> asio::awaitable<void> {
        const session::RoomKeySet keys = saved_keys();
        auto hosting_elsewhere = host_elsewhere(keys);
        auto elsewhere = co_await std::move(hosting_elsewhere);
        CO_ASSERT(elsewhere);
        // The record has to be in the directory before the opening starts. Without it the lookup
        // would find nothing, and open_saved_room would host a second room instead of joining this
        // one.
        const bool findable = co_await code_leads_to_relay(*elsewhere->hosted.room);
        CO_ASSERT(findable);

        auto opening = open_saved_room(public_relays_with_codes(), copy(keys), named("Ana"), {});
        auto opened = co_await std::move(opening);
        CO_ASSERT(opened);
        auto* joined = std::get_if<JoinedCall>(&*opened);
        CO_ASSERT(joined);
        // The joined side names as host the very member that the other device attached for itself,
        // and the event below shows that device seeing Ana arrive.
        EXPECT_EQ(joined->room.host, elsewhere->local.member.welcome.you);
        auto arrived = co_await next_event<h::PeerJoined>(elsewhere->local.member.channels.events);
        CO_ASSERT(arrived);
        EXPECT_EQ(arrived->peer.profile.name, "Ana");

        auto leaving = close_room_session(handle_of(*joined), false);
        co_await std::move(leaving);
        auto closing = close_room_session(handle_of(*elsewhere), true);
        co_await std::move(closing);
    }());
}

// Covers the branch where the join fails with Refused: a host answered, so open_saved_room must
// return that error and not fall back to hosting.
TEST_F(SavedRoomTest, AHostsRefusalIsReturnedAndNoRoomStarts) {
    run([]() -> asio::awaitable<void> {
        const session::RoomKeySet keys = saved_keys();
        auto hosting_elsewhere = host_elsewhere(keys);
        auto elsewhere = co_await std::move(hosting_elsewhere);
        CO_ASSERT(elsewhere);
        // Declared in the test's own coroutine so that the members' queues outlast the opening
        // attempt and the room is still full when Ana asks to join.
        std::vector<room::MemberQueueReceivers> held;
        auto filling = admit_until_full(*elsewhere->hosted.room, held);
        const std::size_t others = co_await std::move(filling);
        // One place belongs to the local member "Casa", so a room of 16 takes 15 more.
        EXPECT_EQ(others, protocol::SMALL_ROOM_CAPACITY - 1);
        const bool findable = co_await code_leads_to_relay(*elsewhere->hosted.room);
        CO_ASSERT(findable);

        auto opening = open_saved_room(public_relays_with_codes(), copy(keys), named("Ana"), {});
        auto opened = co_await std::move(opening);
        CO_ASSERT(!opened);
        EXPECT_EQ(opened.error(), CoreError::refused(JoinRefusal::RoomFull));

        auto closing = close_room_session(handle_of(*elsewhere), true);
        co_await std::move(closing);
    }());
}

// Accepts room connections and never answers them; `took` is set at the first.
asio::awaitable<void> hold_silently(net::NetEndpoint endpoint, std::shared_ptr<task::testing::Flag> took) {
    // Connections are stored, not dropped, so that the joining side meets silence and not a closed
    // connection for as long as this coroutine runs.
    std::vector<p2p::Connection> held;
    for (;;) {
        auto accepted = co_await endpoint->accept();
        if (!accepted) co_return;
        held.push_back(accepted.release_value());
        took->set();
    }
}

// Until the endpoint's address lists a relay.
asio::awaitable<void> wait_for_relay(net::NetEndpoint endpoint) {
    for (;;) {
        // The address just examined is passed on to the wait as the one to differ from, so the
        // loop goes back to look only when there is something new.
        p2p::EndpointAddr seen = endpoint->addr();
        if (!seen.relay_urls.empty()) co_return;
        const bool changed = co_await endpoint->wait_addr_change(std::move(seen));
        // Returning here does not prove that a relay was found; the caller still has to check the
        // published record.
        if (!changed) co_return;
    }
}

// A hosted room's end without its leave's pause, for tests on the manual clock.
void stop_hosting(const HostingCall& call) {
    call.hosted.room->tasks.cancel_all();
    call.hosted.room->endpoint->close();
}

// Two ways of finding nobody must end alike. With no record the join fails by itself; with a stale
// one it hangs until the opening's limit cancels it. Neither counts as an answer from a host, so
// both lead to host_saved_room with the saved keys.
TEST_F(SavedRoomOnManualClock, WhenNobodyAnswersItHostsWithTheSavedKeyAndIdentity) {
    for (const bool stale_record : {false, true}) {
        SCOPED_TRACE(stale_record ? "the code names a host that never answers" : "nothing under the code");
        // New keys for each pass: with the same ones, the second pass would find the record that
        // the first pass's room published.
        const session::RoomKeySet keys = saved_keys();
        task::TaskSet silent(runtime.executor());
        net::NetEndpoint gone = runtime.block_on(net::testing::room_endpoint());
        ASSERT_TRUE(gone);
        auto took = std::make_shared<task::testing::Flag>();
        if (stale_record) {
            silent.spawn(hold_silently(gone, took));
            const codes::CodeKey code_key = codes::code_key_from_text(room_code(keys.room_key), codes::CodeMode::Room);
            // Pairs the silent endpoint's address with the right room key under the right code, so
            // the join gets as far as connecting before it stalls.
            const invite::RoomInvite invite{net::from_p2p_addr(net::testing::loopback_addr(*gone)),
                                            keys.room_key.clone()};
            auto packet = records::publish_room_code(code_key, &invite, {});
            ASSERT_TRUE(packet);
            auto client = records::DirectoryClient::make(records::directory_base_url());
            ASSERT_TRUE(client);
            ASSERT_TRUE(records::put_code_record(*client, *packet));
        }

        auto [opened_tx, opened_rx] = task::make_oneshot<Result<OpenedCall, CoreError>>();
        // The opening runs as a task because this thread has to move the clock. Blocking on it
        // here would wait for a limit that nobody else advances.
        task::TaskSet opening(runtime.executor());
        opening.spawn([](session::RoomKeySet keys, task::OneShotSender<Result<OpenedCall, CoreError>> out)
                          -> asio::awaitable<void> {
            auto attempt = open_saved_room(public_relays_with_codes(), std::move(keys), named("Ana"), {});
            out.send(co_await std::move(attempt));
        }(copy(keys), std::move(opened_tx)));
        if (stale_record) {
            // Connected, the join waits for an answer that never comes.
            took->wait();
            // The connection shows that the join is running inside with_timeout, so the deadline
            // was set before this advance. Moving the clock any earlier could set the deadline a
            // full limit further on, out of reach.
            clock->advance(SAVED_ROOM_JOIN_LIMIT);
        }
        auto opened = runtime.block_on(opened_rx.recv());
        ASSERT_TRUE(opened && *opened);
        auto* hosting = std::get_if<HostingCall>(&**opened);
        ASSERT_TRUE(hosting);
        const auto& room = *hosting->hosted.room;
        EXPECT_EQ(room.endpoint->id(), p2p::public_key_of(keys.endpoint_secret));
        EXPECT_TRUE(current_key(room) == keys.room_key);

        // The publication waits for the relay address, at most the endpoint's
        // wait: passed here in case the relay came before the wait began.
        runtime.block_on(wait_for_relay(room.endpoint));
        clock->advance(net::ENDPOINT_CHANGE_WAIT);
        // The code every member derives leads to this device now.
        EXPECT_TRUE(runtime.block_on(code_leads_to_relay(room)));
        // In the stale pass the old record led to an endpoint that never answers, so Bruno can get
        // in only if the new host's record has replaced it.
        auto bruno = runtime.block_on(join_by_code(room_code(keys.room_key), "Bruno"));
        ASSERT_TRUE(bruno);
        EXPECT_EQ(bruno->joined->host, hosting->local.member.welcome.you);

        runtime.block_on(close_room_session(handle_of(*bruno), false));
        stop_hosting(*hosting);
        silent.cancel_all();
        gone->close();
    }
}

// Turns every attempt away before its handshake, as a host whose permits
// are all taken does; `turned` counts them.
asio::awaitable<void> refuse_all(net::NetEndpoint endpoint, std::shared_ptr<std::atomic<int>> turned) {
    for (;;) {
        auto incoming = co_await endpoint->accept_incoming();
        if (!incoming) co_return;
        incoming->refuse();
        // Counted after the refusal, so a count above zero means that an attempt has already been
        // turned away.
        ++*turned;
    }
}

// Busy is the other answer that stops open_saved_room from hosting. Here the join retries until
// its time runs out, and the error must come back as it is, with no room started.
TEST_F(SavedRoomOnManualClock, AHostBusyForEveryRetryIsThereAndNoSecondRoomStarts) {
    const session::RoomKeySet keys = saved_keys();
    net::NetEndpoint busy = runtime.block_on(net::testing::room_endpoint());
    ASSERT_TRUE(busy);
    auto turned = std::make_shared<std::atomic<int>>(0);
    task::TaskSet refusing(runtime.executor());
    refusing.spawn(refuse_all(busy, turned));
    const codes::CodeKey code_key = codes::code_key_from_text(room_code(keys.room_key), codes::CodeMode::Room);
    const invite::RoomInvite invite{net::from_p2p_addr(net::testing::loopback_addr(*busy)), keys.room_key.clone()};
    auto packet = records::publish_room_code(code_key, &invite, {});
    ASSERT_TRUE(packet);
    auto client = records::DirectoryClient::make(records::directory_base_url());
    ASSERT_TRUE(client);
    // Stored before the opening starts: with nothing under the code, the opening would host at
    // once and never meet the busy endpoint.
    ASSERT_TRUE(records::put_code_record(*client, *packet));

    // What the opening ended with: its error's text, or "hosted" or "joined".
    struct Opened {
        // Guards `outcome`, which a runtime thread writes and the test's thread reads.
        std::mutex mutex;
        std::string outcome;
        task::testing::Flag done;
    };
    // Shared between the test and its task, so the state is still there for the task if an
    // assertion ends the test early.
    auto opened = std::make_shared<Opened>();
    task::TaskSet opening(runtime.executor());
    opening.spawn([](session::RoomKeySet keys, std::shared_ptr<Opened> opened) -> asio::awaitable<void> {
        auto attempt = open_saved_room(public_relays_with_codes(), std::move(keys), named("Ana"), {});
        auto result = co_await std::move(attempt);
        {
            std::lock_guard lock(opened->mutex);
            if (!result)
                opened->outcome = to_text(result.error());
            else
                opened->outcome = std::holds_alternative<HostingCall>(*result) ? "hosted" : "joined";
        }
        // Set after the outcome is written and the lock released, so whoever wakes on it finds the
        // text in place.
        opened->done.set();
        // Reached with a room only if the test is failing; the room is stopped so that it does not
        // run on past the check.
        if (auto* hosting = result ? std::get_if<HostingCall>(&*result) : nullptr) stop_hosting(*hosting);
    }(copy(keys), opened));
    // Turned away once, the join pauses; the whole retry time then passes
    // (inside the opening's own limit) and the next refusal is the last.
    ASSERT_TRUE(records::testing::eventually([&] { return turned->load() > 0; }));
    // The pause's timer must exist before the clock moves, or it would be set from the later time
    // and never fall due. Asking for one due within the longest pause picks the retry's timer, not
    // the opening's overall limit, which lies further off.
    clock->wait_for_timer_due_by(clock->steady_now() + guest::BUSY_LONGEST_PAUSE);
    clock->advance(guest::BUSY_RETRY_LIMIT);
    // Real seconds, as a guard against a hang; the manual clock plays no part in it.
    ASSERT_TRUE(opened->done.wait_for(std::chrono::seconds(60)));
    {
        std::lock_guard lock(opened->mutex);
        EXPECT_EQ(opened->outcome, "the room is busy right now. Try again in a moment");
    }
    // At least the first refusal and the one after the clock moved. A count of one would mean that
    // the join gave up without a retry.
    EXPECT_GE(turned->load(), 2);
    refusing.cancel_all();
    busy->close();
}

TEST_F(SavedRoomOnManualClock, TheFirstRecordWaitsForALateRelayAndAJoinByCodeFollowsIt) {
    // The relay's URL is known while it is still held back, so the room can be told to use it
    // before it serves anyone.
    LoopbackRelay late(relay::RelayLimits{}, LoopbackRelay::Start::Held);
    p2p::relay::set_public_relays({late.url()});
    auto hosted = runtime.block_on(host_room(std::nullopt, public_relays_with_codes(), false));
    ASSERT_TRUE(hosted);
    auto local = runtime.block_on(attach_local_member(hosted->room, named("Casa"), {}));
    ASSERT_TRUE(local);
    HostingCall call{hosted.release_value(), local.release_value()};
    const room::HostedRoom& room = *call.hosted.room;

    // Stretching the code here takes as long as the room's own first
    // publication: by then it would have gone out without an address.
    const codes::ShortCode code = room_code(current_key(room));
    const codes::CodeKey code_key = codes::code_key_from_text(code, codes::CodeMode::Room);
    auto client = records::DirectoryClient::make(records::directory_base_url());
    ASSERT_TRUE(client);
    // Nobody advances the manual clock in this test, so the publication's wait for a relay address
    // cannot run out. Until the relay starts there must be no record, and the state stays at
    // preparing.
    EXPECT_FALSE(records::lookup_code_record(*client, code_key.public_key()).has_value());
    EXPECT_EQ(records::code_publication_state(room.code_state->state()), records::CodeStatus::preparing());

    late.start();
    EXPECT_TRUE(runtime.block_on(code_leads_to_relay(room)));
    auto bruno = runtime.block_on(join_by_code(code, "Bruno"));
    ASSERT_TRUE(bruno);
    EXPECT_EQ(bruno->joined->host, call.local.member.welcome.you);

    runtime.block_on(close_room_session(handle_of(*bruno), false));
    stop_hosting(call);
}

TEST_F(SavedRoomTest, CloseForEveryoneEndsTheRoomOnlyFromTheHost) {
    run([]() -> asio::awaitable<void> {
        auto hosting = host_room(std::nullopt, net::testing::no_relay(), false);
        auto hosted = co_await std::move(hosting);
        CO_ASSERT(hosted);
        auto attaching = attach_local_member(hosted->room, named("Casa"), {});
        auto local = co_await std::move(attaching);
        CO_ASSERT(local);
        auto ana = co_await testing::join(*hosted->room, "Ana");
        auto bruno = co_await testing::join(*hosted->room, "Bruno");
        CO_ASSERT(ana && bruno);
        // Kept from before she leaves, to pick her PeerLeft out of Bruno's events below.
        const std::uint16_t ana_slot = ana->joined->you;

        // Nothing to close without a call.
        auto nothing = close_room_session(std::nullopt, true);
        co_await std::move(nothing);

        // A guest's close for everyone is its own goodbye.
        auto ana_closing = close_room_session(handle_of(*ana), true);
        co_await std::move(ana_closing);
        EXPECT_FALSE(ana->services.session->has_guest_connection());
        // Bruno receiving this also shows that the room outlived Ana's request to close it for
        // everyone.
        auto ana_left = co_await next_event<h::PeerLeft>(
            bruno->joined->channels.events, [&](const h::PeerLeft& left) { return left.peer == ana_slot; });
        EXPECT_TRUE(ana_left.has_value());

        // The host's ends the room: Bruno hears RoomClosed and his call ends
        // without looking for another host.
        HostingCall host_call{hosted.release_value(), local.release_value()};
        auto closing = close_room_session(handle_of(host_call), true);
        co_await std::move(closing);
        // Collects events until the channel ends. Reaching that end shows that Bruno's call is
        // over, and makes the list complete, which the check for no Reconnecting depends on.
        std::vector<wire::HostMessage> rest;
        while (auto event = co_await bruno->joined->channels.events.recv()) rest.push_back(std::move(*event));
        const auto closed = std::find_if(rest.begin(), rest.end(), [](const wire::HostMessage& m) {
            return std::holds_alternative<h::RoomClosed>(m);
        });
        EXPECT_NE(closed, rest.end());
        EXPECT_TRUE(std::none_of(rest.begin(), rest.end(), [](const wire::HostMessage& m) {
            return std::holds_alternative<h::Reconnecting>(m);
        }));
        auto bruno_leaving = close_room_session(handle_of(*bruno), false);
        co_await std::move(bruno_leaving);
    }());
}

}  // namespace
}  // namespace tolvenar::call
