// Link listeners in one process on loopback: reaching a device by its id
// alone, the listener's start-up rules, and (on a manual clock, QUIC keeping
// real time) the limits of a served connection and of an exchange.
#include "pairing/link_endpoint.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "pairing/link_requests.h"
#include "pairing/test_support.h"
#include "codec/frame.h"
#include "wire/sanitize.h"

namespace tolvenar::pairing {
namespace {

using namespace std::chrono_literals;
using namespace testing;
namespace lk = wire::link;

TEST(LinkListener, NeedsThePublicRelaysAndACodeLength) {
    LinkServers servers;
    task::Runtime runtime(task::testing::options(2));
    struct Row {
        const char* name;
        net::RelaySettings net;
    };
    net::RelaySettings own_relay = public_relays();
    own_relay.relay = net::CustomRelay{"https://relay.example"};
    net::RelaySettings no_relay = public_relays();
    no_relay.relay = net::NoRelay{};
    net::RelaySettings no_length = public_relays();
    no_length.code_length.reset();
    const Row rows[] = {{"an own relay", own_relay}, {"no relay", no_relay}, {"no code length", no_length}};
    const auto identity = identity::IdentityKey::generate();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        LinkListenerInputs in = inputs_for(identity, "Ana");
        in.net = row.net;
        auto outcome = runtime.block_on(link_listener(std::move(in)));
        ASSERT_FALSE(outcome.has_value());
        EXPECT_EQ(outcome.error().kind(), CoreError::Kind::PublicRelaysOnly);
    }
}

TEST(LinkListener, FriendsReachEachOtherByIdAndTheWindowIsWoken) {
    LinkServers servers;
    task::Runtime runtime(task::testing::options(2));
    const auto ana = identity::IdentityKey::generate();
    const auto bea = identity::IdentityKey::generate();
    const auto stranger = identity::IdentityKey::generate();

    // Bea's settings hold Ana as a friend and refuse strangers: so does her
    // state from the first connection on.
    auto woken = std::make_shared<task::testing::Flag>();
    LinkListenerInputs bea_in = inputs_for(bea, "Bea", {{id_of(ana), FriendState::Mutual}});
    bea_in.friend_requests_open = false;
    bea_in.wake = [woken] { woken->set(); };
    auto bea_link = listen(runtime, std::move(bea_in));
    auto ana_link = listen(runtime, inputs_for(ana, "Ana", {{id_of(bea), FriendState::Mutual}}));
    auto stranger_link = listen(runtime, inputs_for(stranger, "Cai"));
    ASSERT_TRUE(bea_link && ana_link && stranger_link);

    auto answered = runtime.block_on(send_call_answer(id_of(bea), 77, wire::CallReply::CannotTalk, ana_link));
    EXPECT_TRUE(answered.has_value()) << to_text(answered.error());
    woken->wait();
    auto events = drain_events(*bea_link);
    ASSERT_EQ(events.size(), 1u);
    const auto* answer = std::get_if<link_event::CallAnswered>(&events[0]);
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer->peer, id_of(ana));
    EXPECT_EQ(answer->call, 77u);
    EXPECT_EQ(answer->answer, wire::CallReply::CannotTalk);

    // The same request from someone Bea does not count as a friend.
    auto unlinked = runtime.block_on(send_room_invite_link(id_of(bea), "tolvenar2:x", stranger_link));
    ASSERT_FALSE(unlinked.has_value());
    EXPECT_EQ(unlinked.error().kind(), CoreError::Kind::Unlinked);
    auto befriend = runtime.block_on(link_exchange(stranger_link, id_of(bea), lk::AskFriend{"Cai"}));
    ASSERT_TRUE(befriend.has_value() && befriend->has_value());
    EXPECT_TRUE(std::holds_alternative<lk::Denied>(**befriend));
    EXPECT_TRUE(drain_events(*bea_link).empty());

    // A profile exchange answers with the own profile.
    set_own_presence(*bea_link->state, wire::Availability::Away, std::string("Ajedrez"));
    auto profile = runtime.block_on(link_exchange_bound(ana_link, id_of(bea), wire::Profile3{"Ana", std::nullopt, {}}));
    ASSERT_TRUE(profile.has_value());
    const auto* third = std::get_if<wire::Profile3>(&*profile);
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(third->name, "Bea");
    EXPECT_EQ(third->presence, (wire::Presence{wire::Availability::Away, std::string("Ajedrez")}));

    // Nobody publishes under an unknown id.
    const PeerId nobody = id_of(identity::IdentityKey::generate());
    auto lost = runtime.block_on(link_exchange(ana_link, nobody, lk::AskPcState{}));
    ASSERT_FALSE(lost.has_value());
    EXPECT_EQ(lost.error().kind(), CoreError::Kind::PcSilent);
}

// Devices behind one address share the directory's allowance of requests:
// a lookup it turns away for now is asked again, and the friend is found.
TEST(LinkListener, ALookupTheDirectoryTurnsAwayForNowIsAskedAgain) {
    directory::ServerLimits limits;
    limits.requests_per_second = 2;
    limits.request_burst = 10;
    relay::testing::LoopbackRelay relay;
    records::testing::LocalDirectory directory({}, limits);
    p2p::relay::set_public_relays({relay.url()});
    records::set_directory_base_url(directory.base());
    task::Runtime runtime(task::testing::options(2));
    const auto ana = identity::IdentityKey::generate();
    const auto bea = identity::IdentityKey::generate();
    auto ana_link = listen(runtime, inputs_for(ana, "Ana", {{id_of(bea), FriendState::Mutual}}));
    auto bea_link = listen(runtime, inputs_for(bea, "Bea", {{id_of(ana), FriendState::Mutual}}));
    ASSERT_TRUE(ana_link && bea_link);

    // Others on this address spend the allowance: the next request is turned away.
    const records::DirectoryClient client = directory.client();
    const auto spent = [&] { return !records::lookup_code_record(client, id_of(ana)).has_value(); };
    ASSERT_TRUE(eventually(spent));
    auto reply = runtime.block_on(link_exchange_bound(bea_link, id_of(ana), lk::AskPictures{}));
    ASSERT_TRUE(reply.has_value()) << to_text(reply.error());
    EXPECT_TRUE(std::holds_alternative<lk::Pictures>(*reply));
}

// Many sessions at once share the one state while the interface thread
// rewrites it; run under a thread sanitizer too. Each sender's exchanges
// follow one another, so four sessions overlap: forty handshakes at once
// would test admission under load, not the shared state.
TEST(LinkListener, ConcurrentSessionsShareTheState) {
    LinkServers servers;
    task::Runtime runtime(task::testing::options(4));
    const auto bea = identity::IdentityKey::generate();
    std::vector<identity::IdentityKey> friends;
    std::vector<LinkFriend> table;
    std::vector<std::shared_ptr<LinkHandle>> senders;
    for (int i = 0; i < 4; ++i) {
        friends.push_back(identity::IdentityKey::generate());
        table.push_back({id_of(friends.back()), FriendState::Mutual});
        senders.push_back(listen(runtime, inputs_for(friends.back(), "Amigo", {{id_of(bea), FriendState::Mutual}})));
        ASSERT_TRUE(senders.back());
    }
    auto bea_link = listen(runtime, inputs_for(bea, "Bea", table));
    ASSERT_TRUE(bea_link);

    // Each sender looks Bea up once; the burst below finds her address cached.
    for (const auto& sender : senders) ASSERT_TRUE(runtime.block_on(resolve_peer(sender, id_of(bea))).has_value());

    constexpr int PER_SENDER = 10;
    using Replies = std::vector<Result<wire::LinkReply, CoreError>>;
    auto in_turn = [](std::shared_ptr<LinkHandle> sender, PeerId to) -> asio::awaitable<Replies> {
        Replies got;
        for (int round = 0; round < PER_SENDER; ++round) {
            wire::LinkMessage profile = wire::Profile5{"Amigo", {}, {}, {}, {}};
            auto reply = co_await link_exchange_bound(sender, to, std::move(profile));
            got.push_back(std::move(reply));
        }
        co_return got;
    };
    task::TaskSet tasks(runtime.executor());
    std::vector<task::OneShotReceiver<Replies>> replies;
    for (const auto& sender : senders) replies.push_back(start(tasks, in_turn(sender, id_of(bea))));
    for (int i = 0; i < 200; ++i) {
        set_own_pictures(*bea_link->state, wire::Bytes(wire::AVATAR_BYTES, static_cast<std::uint8_t>(i)), std::nullopt);
        set_link_friends(*bea_link->state, table, i % 2 == 0);
        set_own_name(*bea_link->state, i % 2 == 0 ? "Bea" : "Beatriz");
    }
    for (auto& sender_replies : replies) {
        auto got = runtime.block_on(sender_replies.recv());
        ASSERT_TRUE(got.has_value());
        ASSERT_EQ(got->size(), std::size_t{PER_SENDER});
        for (const auto& reply : *got) {
            ASSERT_TRUE(reply.has_value()) << to_text(reply.error());
            EXPECT_TRUE(std::holds_alternative<wire::Profile5>(*reply));
        }
    }
    EXPECT_EQ(drain_events(*bea_link).size(), senders.size() * PER_SENDER);
}

asio::awaitable<std::optional<p2p::Connection>> dial(std::shared_ptr<LinkHandle> from, PeerId to) {
    auto addr = co_await resolve_peer(from, to);
    if (!addr) co_return std::nullopt;
    auto connected = co_await from->endpoint->connect(net::to_p2p_addr(*addr), std::string(net::LINK_ALPN));
    if (!connected) co_return std::nullopt;
    co_return connected.release_value();
}

// On the real clock: the listener's session limit starts once its side of
// the handshake ends, which is after the dialler began to connect, so the
// close comes no sooner than the limit and the pause after that. (The
// dialler's own "connected" can be seen later than the listener's, on a
// loaded machine.) The peer is a friend: a stranger has less time.
TEST(LinkListener, ASilentFriendIsClosedNoSoonerThanTheLimitAndThePause) {
    LinkServers servers;
    task::Runtime runtime(task::testing::options(2));
    const auto ana = identity::IdentityKey::generate();
    const auto silent_identity = identity::IdentityKey::generate();
    auto served = listen(runtime, inputs_for(ana, "Ana", {{id_of(silent_identity), FriendState::Mutual}}));
    auto silent = listen(runtime, inputs_for(silent_identity, "Muda"));
    ASSERT_TRUE(served && silent);

    const auto dialled = std::chrono::steady_clock::now();
    auto connection = runtime.block_on(dial(silent, id_of(ana)));
    ASSERT_TRUE(connection.has_value());
    const p2p::ConnectionError closed = runtime.block_on(connection->closed());
    EXPECT_GE(std::chrono::steady_clock::now() - dialled, LINK_SESSION_LIMIT + LINK_CLOSE_PAUSE);
    EXPECT_EQ(closed.kind, p2p::ConnectionError::Kind::ApplicationClosed);
    EXPECT_EQ(closed.code, LINK_CLOSE_CODE);
    EXPECT_EQ(closed.reason, "");
    EXPECT_TRUE(drain_events(*served).empty());
}

// A listener and its peers on a runtime whose timers wait for the test.
class ManualLink : public ::testing::Test {
protected:
    void TearDown() override {
        tasks.cancel_all();
    }

    LinkServers servers;
    std::shared_ptr<task::ManualClock> clock = std::make_shared<task::ManualClock>(std::chrono::system_clock::now());
    task::Runtime runtime{task::testing::options(3, clock)};
    task::TaskSet tasks{runtime.executor()};
    identity::IdentityKey served_identity = identity::IdentityKey::generate();
    std::shared_ptr<LinkHandle> served = listen(runtime, inputs_for(served_identity, "Ana"));
};

TEST_F(ManualLink, FortyEightSlotsThenRefusalThenRoomAgain) {
    ASSERT_TRUE(served);
    // Two senders, so that no peer limiter turns any of them away, and
    // friends, since strangers get only a share of the slots.
    std::vector<identity::IdentityKey> identities;
    std::vector<std::shared_ptr<LinkHandle>> senders;
    std::vector<LinkFriend> table;
    for (const char* name : {"Uno", "Dos"}) {
        identities.push_back(identity::IdentityKey::generate());
        table.push_back({id_of(identities.back()), FriendState::Mutual});
        senders.push_back(listen(runtime, inputs_for(identities.back(), name)));
        ASSERT_TRUE(senders.back());
    }
    set_link_friends(*served->state, table, true);
    std::vector<p2p::Connection> held;
    for (std::size_t i = 0; i < LINK_CONNECTION_SLOTS; ++i) {
        auto connection = runtime.block_on(dial(senders[i % 2], id_of(served_identity)));
        ASSERT_TRUE(connection.has_value()) << i;
        held.push_back(std::move(*connection));
    }
    const auto all_sessions_begun = [&] {
        return served->state->locked([&](const LinkStateData& data) {
            float tokens = 0;
            for (const auto& identity : identities) {
                const auto found = data.peer_limiter.find(id_of(identity));
                if (found == data.peer_limiter.end()) return false;
                tokens += found->second.tokens;
            }
            return tokens == 80.0f - static_cast<float>(LINK_CONNECTION_SLOTS);
        });
    };
    ASSERT_TRUE(eventually(all_sessions_begun));
    EXPECT_EQ(served->slots.available(), 0u);

    auto refused = runtime.block_on(dial(senders[0], id_of(served_identity)));
    EXPECT_FALSE(refused.has_value());

    // Every session ends at its limit, every connection after the pause;
    // the pauses begin as the sessions unwind, so time moves on until all
    // slots are back.
    clock->advance(LINK_SESSION_LIMIT);
    EXPECT_TRUE(eventually([&] {
        clock->advance(LINK_CLOSE_PAUSE);
        return served->slots.available() == LINK_CONNECTION_SLOTS;
    }));
    for (auto& connection : held) EXPECT_EQ(runtime.block_on(connection.closed()).code, LINK_CLOSE_CODE);

    auto admitted_again = runtime.block_on(dial(senders[1], id_of(served_identity)));
    EXPECT_TRUE(admitted_again.has_value());
}

// A friend's exchange that finds every slot busy is refused at once, and
// tried again a moment later until a slot is free, within its own time.
TEST_F(ManualLink, AnExchangeRefusedWhileEverySlotIsBusyIsTriedAgain) {
    ASSERT_TRUE(served);
    std::vector<identity::IdentityKey> identities;
    std::vector<std::shared_ptr<LinkHandle>> senders;
    std::vector<LinkFriend> table;
    for (const char* name : {"Uno", "Dos"}) {
        identities.push_back(identity::IdentityKey::generate());
        table.push_back({id_of(identities.back()), FriendState::Mutual});
        senders.push_back(listen(runtime, inputs_for(identities.back(), name)));
        ASSERT_TRUE(senders.back());
    }
    set_link_friends(*served->state, table, true);
    std::vector<p2p::Connection> held;
    for (std::size_t i = 0; i < LINK_CONNECTION_SLOTS; ++i) {
        auto connection = runtime.block_on(dial(senders[i % 2], id_of(served_identity)));
        ASSERT_TRUE(connection.has_value()) << i;
        held.push_back(std::move(*connection));
    }
    ASSERT_TRUE(eventually([&] { return served->slots.available() == 0; }));

    const task::SteadyTime started = clock->steady_now();
    const std::size_t timers = clock->pending_timers();
    auto exchange = start(tasks, link_exchange_bound(senders[0], id_of(served_identity), lk::AskPictures{}));
    // Refused, it waits to try again: beside its own deadline, a pause.
    std::optional<Result<wire::LinkReply, CoreError>> outcome;
    EXPECT_TRUE(eventually([&] {
        auto got = exchange.try_recv();
        if (got) outcome.emplace(got.release_value());
        return outcome.has_value() || clock->pending_timers() >= timers + 2;
    }));
    ASSERT_FALSE(outcome.has_value()) << "ended before a slot was free";

    // The held sessions end at their limit; the exchange gets a slot then.
    clock->advance(LINK_SESSION_LIMIT);
    EXPECT_TRUE(eventually([&] {
        clock->advance(1ms);
        auto got = exchange.try_recv();
        if (got) outcome.emplace(got.release_value());
        return outcome.has_value();
    }));
    ASSERT_TRUE(outcome.has_value());
    ASSERT_TRUE(outcome->has_value()) << to_text(outcome->error());
    EXPECT_TRUE(std::holds_alternative<lk::Pictures>(**outcome));
    EXPECT_LT(clock->steady_now() - started, EXCHANGE_LIMIT);
}

// A stranger that holds a connection and sends nothing gives its slot back
// at the proof limit, counted from its arrival; a friend as silent keeps
// its connection until the session limit.
TEST_F(ManualLink, ASilentStrangerGoesAtTheProofLimitAFriendAtTheSessionLimit) {
    ASSERT_TRUE(served);
    const auto stranger_identity = identity::IdentityKey::generate();
    const auto friend_identity = identity::IdentityKey::generate();
    auto stranger = listen(runtime, inputs_for(stranger_identity, "Extraño"));
    auto friendly = listen(runtime, inputs_for(friend_identity, "Amiga"));
    ASSERT_TRUE(stranger && friendly);
    set_link_friends(*served->state, std::vector<LinkFriend>{{id_of(friend_identity), FriendState::Mutual}}, true);

    const task::SteadyTime arrived = clock->steady_now();
    auto held_by_stranger = runtime.block_on(dial(stranger, id_of(served_identity)));
    auto held_by_friend = runtime.block_on(dial(friendly, id_of(served_identity)));
    ASSERT_TRUE(held_by_stranger && held_by_friend);
    // Both handshakes have ended on the listener's side too, the stranger's
    // request wait is armed, and so is the friend's session limit.
    const asio::ip::address loopback = asio::ip::make_address("127.0.0.1");
    ASSERT_TRUE(eventually([&] {
        return served->ledger->strangers() == 1 && served->ledger->unproven_from(loopback) == 0;
    }));
    clock->wait_for_timer_due_at(arrived + LINK_PROOF_LIMIT);
    clock->wait_for_timer_due_at(arrived + LINK_SESSION_LIMIT);

    // Time moves on a millisecond at a time until each connection closes,
    // so that when it closes is read off the clock.
    const auto closed_at = [&](const p2p::Connection& connection) {
        EXPECT_TRUE(eventually([&] {
            clock->advance(1ms);
            return connection.close_reason().has_value();
        }));
        EXPECT_EQ(connection.close_reason().value_or(p2p::ConnectionError{p2p::ConnectionError::Kind::TimedOut, 99, {}}).code,
                  LINK_CLOSE_CODE);
        return clock->steady_now() - arrived;
    };
    clock->advance(LINK_PROOF_LIMIT);
    const auto stranger_closed = closed_at(*held_by_stranger);
    EXPECT_GE(stranger_closed, LINK_PROOF_LIMIT + LINK_CLOSE_PAUSE);
    EXPECT_LT(stranger_closed, LINK_SESSION_LIMIT);
    EXPECT_TRUE(eventually([&] { return served->ledger->strangers() == 0; }));
    EXPECT_FALSE(held_by_friend->close_reason().has_value());
    EXPECT_EQ(served->slots.available(), LINK_CONNECTION_SLOTS - 1);

    clock->advance(arrived + LINK_SESSION_LIMIT - clock->steady_now());
    EXPECT_GE(closed_at(*held_by_friend), LINK_SESSION_LIMIT + LINK_CLOSE_PAUSE);
}

// A relay at its limit closes a new connection before its first word: the
// listener behind it says so at once, on a clock that never reaches the
// online wait's end, rather than going on unreachable.
TEST(LinkListener, ARelayThatTurnsTheEndpointAwayIsAClearErrorAtOnce) {
    relay::RelayLimits limits;
    limits.connections_per_address = 1;
    relay::testing::LoopbackRelay relay(limits);
    records::testing::LocalDirectory directory;
    p2p::relay::set_public_relays({relay.url()});
    records::set_directory_base_url(directory.base());
    auto clock = std::make_shared<task::ManualClock>(std::chrono::system_clock::now());
    task::Runtime runtime(task::testing::options(2, clock));
    task::TaskSet tasks(runtime.executor());
    const auto ana = identity::IdentityKey::generate();
    const auto bea = identity::IdentityKey::generate();
    auto first = listen(runtime, inputs_for(ana, "Ana"));
    ASSERT_TRUE(first);

    auto second = start(tasks, link_listener(inputs_for(bea, "Bea")));
    std::optional<LinkOutcome> outcome;
    EXPECT_TRUE(eventually([&] {
        auto got = second.try_recv();
        if (got) outcome.emplace(got.release_value());
        return outcome.has_value();
    }));
    ASSERT_TRUE(outcome.has_value());
    ASSERT_FALSE(outcome->has_value());
    EXPECT_EQ(outcome->error().kind(), CoreError::Kind::NetworkStart);
    EXPECT_NE(to_text(outcome->error()).find("the relay turned this connection away"), std::string::npos)
        << to_text(outcome->error());
    tasks.cancel_all();
}

TEST_F(ManualLink, AnExchangeWithAPeerThatNeverAnswers) {
    ASSERT_TRUE(served);
    // A link endpoint found as any other, whose sessions never answer.
    const auto mute_identity = identity::IdentityKey::generate();
    auto mute = listen(runtime, inputs_for(mute_identity, "Muda"));
    ASSERT_TRUE(mute);
    ASSERT_TRUE(stop_accepting(*mute));
    auto arrivals = std::make_shared<Arrivals>();
    tasks.spawn(hold_without_answer(mute->endpoint, arrivals));

    // Once the request is read, its sender waits 10 s for the reply.
    std::size_t requests = 0;
    const auto exchange_at_ten_seconds = [&](auto begin) {
        auto receiver = begin();
        arrivals->wait_for(++requests);
        // The request may be read before its sender starts the wait.
        clock->wait_for_timer_due_at(clock->steady_now() + REPLY_LIMIT);
        clock->advance(REPLY_LIMIT - 1ms);
        EXPECT_FALSE(receiver.try_recv().has_value());
        clock->advance(1ms);
        auto outcome = runtime.block_on(receiver.recv());
        EXPECT_TRUE(outcome.has_value());
        return outcome.value_or(fail(CoreError(CoreError::Kind::Note)));
    };
    auto no_reply = exchange_at_ten_seconds(
        [&] { return start(tasks, link_exchange(served, id_of(mute_identity), lk::AskPcState{})); });
    ASSERT_TRUE(no_reply.has_value());
    EXPECT_FALSE(no_reply->has_value());
    auto silent = exchange_at_ten_seconds(
        [&] { return start(tasks, link_exchange_bound(served, id_of(mute_identity), lk::AskPcState{})); });
    ASSERT_FALSE(silent.has_value());
    EXPECT_EQ(silent.error().kind(), CoreError::Kind::PcSilent);
}

}  // namespace
}  // namespace tolvenar::pairing
