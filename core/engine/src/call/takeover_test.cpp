// The room a guest takes over keeps its members' places: a member that the
// old host's successor list named gets its place back only from the
// endpoint listed for it.
#include <gtest/gtest.h>

#include <chrono>
#include <variant>

#include "call/hosting.h"
#include "call/test_support.h"
#include "crypto/random.h"
#include "guest/test_support.h"
#include "room/guest_test_support.h"
#include "task/timer.h"

namespace tolvenar::call {
namespace {

namespace h = wire::host;
using guest::testing::peer;
using testing::CallTest;

constexpr std::uint16_t OWN_SLOT = 3;
constexpr std::uint16_t LISTED_SLOT = 5;
constexpr std::uint16_t UNLISTED_SLOT = 6;

// The host's answer to a Resume of `slot` from `own`; none when it said nothing.
asio::awaitable<std::optional<wire::HostMessage>> resume_from(net::NetEndpoint own, net::NetEndpoint host,
                                                              room::SharedRoomKey key, std::uint16_t slot) {
    auto connecting = room::testing::connect_guest(std::move(host), "tolvenar/3.14", std::move(own));
    auto guest = co_await std::move(connecting);
    if (!guest) co_return std::nullopt;
    const wire::GuestMessage greeting = room::testing::resume(room::testing::auth_code(*guest, key), slot);
    const bool sent = co_await room::testing::send(*guest, greeting);
    if (!sent) co_return std::nullopt;
    auto answer = co_await room::testing::receive(*guest);
    guest->connection->close(0, "fin");
    co_return answer;
}

TEST_F(CallTest, AHeldPlaceGoesBackOnlyToTheEndpointTheSuccessorListNamed) {
    runtime.block_on([]() -> asio::awaitable<void> {
        const auto executor = co_await asio::this_coro::executor;
        net::NetEndpoint endpoint = co_await net::testing::room_endpoint();
        net::NetEndpoint listed = co_await net::testing::room_endpoint();
        net::NetEndpoint stranger = co_await net::testing::room_endpoint();
        CO_ASSERT(endpoint && listed && stranger);

        auto session = session::Session::for_guest();
        auto connections = std::make_shared<MemberConnections>();
        task::TaskSet accepting(executor);
        auto [incoming_tx, incoming] = net::new_incoming_connection_channel();
        start_room_accept_loop(accepting, endpoint, std::move(incoming_tx), connections);

        auto resume_key = std::make_shared<room::SharedSecret>();
        resume_key->key = crypto::random_secret<32>();
        guest::HostingRequest request;
        request.endpoint = endpoint;
        request.resume_key = wire::ResumeKey(resume_key->key.clone());
        request.room_key = crypto::random_secret<32>();
        request.members = {peer(LISTED_SLOT, "Ana"), peer(UNLISTED_SLOT, "Bruno")};
        request.member_endpoints = {{LISTED_SLOT, listed->id()}};
        request.own_slot = OWN_SLOT;
        request.incoming = std::move(incoming);
        SessionHosting hosting(session, connections);
        wire::Profile own;
        own.name = "Yo";
        auto taking = hosting.take_over(std::move(request), std::move(own), wire::VoiceState{});
        auto local = co_await std::move(taking);
        CO_ASSERT(local);
        auto room = session->hosted_room();
        CO_ASSERT(room);

        struct Row {
            const char* name;
            net::NetEndpoint from;
            std::uint16_t slot;
            bool welcomed;
        };
        // In this order: a refused stranger must leave the place held.
        const std::vector<Row> rows{
            {"a stranger with the resume key in a listed place", stranger, LISTED_SLOT, false},
            {"the listed endpoint in its place", listed, LISTED_SLOT, true},
            {"any endpoint in a place the list did not name", stranger, UNLISTED_SLOT, true},
        };
        // Each row names itself: a trace scope cannot follow a coroutine across threads.
        for (const auto& row : rows) {
            auto resuming = resume_from(row.from, endpoint, resume_key, row.slot);
            auto answer = co_await std::move(resuming);
            if (!answer) {
                ADD_FAILURE() << row.name << ": no answer";
                continue;
            }
            const auto* welcome = std::get_if<h::Welcome>(&*answer);
            const auto* rejected = std::get_if<h::Rejected>(&*answer);
            if (row.welcomed) {
                EXPECT_TRUE(welcome && welcome->you == row.slot && welcome->host == OWN_SLOT) << row.name;
            } else {
                EXPECT_TRUE(rejected && rejected->refusal == JoinRefusal::BadInvite) << row.name;
            }
        }

        room->tasks.cancel_all();
        accepting.cancel_all();
        for (const auto& used : {endpoint, listed, stranger}) used->close();
    }());
}

// The host's next message to a resumed member that is neither replay nor
// roster: a successor list or the goodbye; none once the stream ends.
asio::awaitable<std::optional<wire::HostMessage>> next_handover_message(room::testing::Guest& guest) {
    for (;;) {
        auto message = co_await room::testing::receive(guest);
        if (!message) co_return std::nullopt;
        if (std::holds_alternative<h::Succession>(*message) || std::holds_alternative<h::HostLeaving>(*message))
            co_return message;
    }
}

// A room taken over and then found held by an earlier host as well: handing
// it over gives its members one last list headed by that host, with the key
// that host let this device resume with and the room's private flag, then
// the goodbye; the session sees a guest again.
TEST_F(CallTest, ATakeoverRoomHandedToAnEarlierHostSendsItsMembersThere) {
    runtime.block_on([]() -> asio::awaitable<void> {
        const auto executor = co_await asio::this_coro::executor;
        net::NetEndpoint endpoint = co_await net::testing::room_endpoint();
        net::NetEndpoint listed = co_await net::testing::room_endpoint();
        CO_ASSERT(endpoint && listed);

        auto session = session::Session::for_guest();
        auto connections = std::make_shared<MemberConnections>();
        task::TaskSet accepting(executor);
        auto [incoming_tx, incoming] = net::new_incoming_connection_channel();
        start_room_accept_loop(accepting, endpoint, std::move(incoming_tx), connections);

        auto resume_key = std::make_shared<room::SharedSecret>();
        resume_key->key = crypto::random_secret<32>();
        guest::HostingRequest request;
        request.endpoint = endpoint;
        request.resume_key = wire::ResumeKey(resume_key->key.clone());
        request.room_key = crypto::random_secret<32>();
        request.members = {peer(LISTED_SLOT, "Ana")};
        request.member_endpoints = {{LISTED_SLOT, listed->id()}};
        request.own_slot = OWN_SLOT;
        request.private_room = true;
        request.incoming = std::move(incoming);
        SessionHosting hosting(session, connections);
        wire::Profile own;
        own.name = "Yo";
        auto taking = hosting.take_over(std::move(request), std::move(own), wire::VoiceState{});
        auto local = co_await std::move(taking);
        CO_ASSERT(local);
        CO_ASSERT(session->hosted_room());

        auto connecting = room::testing::connect_guest(endpoint, "tolvenar/3.14", listed);
        auto member = co_await std::move(connecting);
        CO_ASSERT(member);
        const wire::GuestMessage greeting =
            room::testing::resume(room::testing::auth_code(*member, resume_key), LISTED_SLOT);
        const bool sent = co_await room::testing::send(*member, greeting);
        CO_ASSERT(sent);
        auto welcome = co_await room::testing::receive(*member);
        CO_ASSERT(welcome && std::holds_alternative<h::Welcome>(*welcome));

        constexpr std::uint16_t EARLIER = 2;
        const invite::EndpointAddr earlier_addr = guest::testing::loopback_invite_addr(*listed);
        const wire::ResumeKey earlier_key(crypto::random_secret<32>());
        auto handing = hosting.hand_over(wire::Successor{EARLIER, earlier_addr}, earlier_key);
        co_await std::move(handing);
        EXPECT_FALSE(session->hosted_room());

        std::optional<h::Succession> last;
        bool goodbye = false;
        for (;;) {
            auto message = co_await next_handover_message(*member);
            if (!message) break;
            if (auto* list = std::get_if<h::Succession>(&*message)) last = *list;
            if (std::holds_alternative<h::HostLeaving>(*message)) {
                goodbye = true;
                break;
            }
        }
        EXPECT_TRUE(goodbye);
        CO_ASSERT(last);
        EXPECT_TRUE(last->merging);
        EXPECT_TRUE(last->private_room);
        EXPECT_TRUE(last->key == earlier_key);
        CO_ASSERT(!last->order.empty());
        EXPECT_EQ(last->order.front().slot, EARLIER);
        EXPECT_EQ(last->order.front().addr, earlier_addr);

        member->connection->close(0, "fin");
        accepting.cancel_all();
        for (const auto& used : {endpoint, listed}) used->close();
    }());
}

// A guest that hears its host knows the room is hosted elsewhere: a member
// that resumes at its endpoint, having passed the host by, is turned away at
// once rather than held until its attempt runs out.
TEST_F(CallTest, ATakeoverCandidateThatHearsItsHostTurnsResumingMembersAway) {
    run([]() -> asio::awaitable<void> {
        auto hosting = host_and_attach(std::nullopt, net::testing::no_relay(), false, {}, {});
        auto hosted = co_await std::move(hosting);
        CO_ASSERT(hosted);
        auto joining = testing::join(*hosted->hosted.room, "Ana");
        auto ana = co_await std::move(joining);
        CO_ASSERT(ana);

        auto connecting = room::testing::connect_guest(ana->joined->endpoint);
        auto resuming = co_await std::move(connecting);
        CO_ASSERT(resuming);
        // A guard against a held connection, not a timing to assert on.
        auto closing = task::with_timeout(std::chrono::seconds(30), resuming->connection->closed());
        auto why = co_await std::move(closing);
        EXPECT_TRUE(why) << "the connection was held";
        if (why) {
            EXPECT_EQ(why->kind, p2p::ConnectionError::Kind::ApplicationClosed);
            EXPECT_EQ(why->code, protocol::REFUSAL_CODE);
            EXPECT_EQ(why->reason, protocol::REJECTED_REASON);
        }
        resuming->endpoint->close();
        co_await leave_room(ana->services.session, ana->joined->endpoint, nullptr);
        co_await leave_room(hosted->local.session, hosted->hosted.room->endpoint, hosted->hosted.connections);
    }());
}

}  // namespace
}  // namespace tolvenar::call
