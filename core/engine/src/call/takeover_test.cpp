// The room a guest takes over keeps its members' places: a member that the
// old host's successor list named gets its place back only from the
// endpoint listed for it.
#include <gtest/gtest.h>

#include <variant>

#include "call/hosting.h"
#include "call/test_support.h"
#include "crypto/random.h"
#include "guest/test_support.h"
#include "room/guest_test_support.h"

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

}  // namespace
}  // namespace tolvenar::call
