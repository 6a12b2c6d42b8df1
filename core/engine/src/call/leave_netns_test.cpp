// A host that leaves while packets are being dropped: each member must read
// HostLeaving (and so hand the room on with its key) rather than see a lost
// connection and take the room over with a fresh one. Host and members sit
// in two network namespaces joined by a veth pair with an nftables loss rule.
// The host's timers wait on a manual clock: how long delivery under loss
// takes on a busy machine is no part of what is tested here.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>

#include "call/hosting.h"
#include "call/test_support.h"
#include "net/test_support.h"
#include "netlab/netlab.h"
#include "protocol/connection_binding.h"
#include "protocol/room_auth.h"
#include "task/test_support.h"

namespace tolvenar::call {
namespace {

using netlab::NetLab;
using task::testing::Flag;

// A guard against a hang, not a timing to assert on.
constexpr std::chrono::seconds GUARD{30};
constexpr unsigned LOSS_PERCENT = 30;
constexpr int ROUNDS = 2;
constexpr int MEMBERS = 3;

struct MemberView {
    Flag welcomed;
    Flag ended;
    std::atomic<bool> host_leaving{false};
};

// One member as the guest side reads its room: it greets, reads the host's
// messages until HostLeaving or the end of the stream, and then closes its
// side with "fin".
asio::awaitable<void> member(p2p::EndpointAddr host, SecretArray<32> room_key, std::shared_ptr<MemberView> view) {
    auto making = net::make_endpoint(std::nullopt, net::testing::no_relay());
    auto made = co_await std::move(making);
    if (!made) {
        ADD_FAILURE() << "endpoint: " << to_text(made.error());
        view->ended.set();
        co_return;
    }
    net::NetEndpoint endpoint = made.release_value();
    std::string alpn = "tolvenar/3.14";
    auto dialled = co_await endpoint->connect(std::move(host), std::move(alpn));
    if (!dialled) {
        ADD_FAILURE() << "connect: " << p2p::to_text(dialled.error());
        view->ended.set();
        co_return;
    }
    p2p::Connection connection = dialled.release_value();
    auto opened = co_await connection.open_bi();
    auto binding = protocol::export_auth_binding([&connection](std::string_view label, std::span<std::uint8_t> out) {
        return connection.export_keying_material(label, out).has_value();
    });
    if (opened && binding) {
        const auto auth = protocol::room_auth_mac(room_key.bytes(), binding->bytes());
        const wire::GuestMessage hello = wire::guest::Hello{2, auth, wire::Profile{"Ana", std::nullopt}};
        auto written = co_await wire::write_guest_message(opened->send, hello);
        auto answer = co_await wire::read_host_message(opened->recv);
        if (written && answer && std::holds_alternative<wire::host::Welcome>(*answer)) {
            view->welcomed.set();
            for (;;) {
                auto message = co_await wire::read_host_message(opened->recv);
                if (!message) break;
                // What follows HostLeaving does not matter here; a member
                // that missed it reads on until its connection is gone.
                if (std::holds_alternative<wire::host::HostLeaving>(*message)) {
                    view->host_leaving = true;
                    break;
                }
            }
        }
    }
    connection.close(0, "fin");
    endpoint->close();
    co_await endpoint->wait_closed();
    view->ended.set();
}

TEST(LeaveUnderLoss, EveryMemberReadsHostLeavingBeforeTheHostsEndpointCloses) {
    auto made = NetLab::create({"a", "b"});
    if (!made) GTEST_SKIP() << made.error().text;
    NetLab lab = made.release_value();
    auto link = lab.connect("a", "b");
    ASSERT_TRUE(link.has_value()) << link.error().text;

    // A runtime's threads are made inside its namespace, and every socket
    // its tasks bind stays there.
    auto clock = std::make_shared<task::ManualClock>();
    std::optional<task::Runtime> host_side;
    std::optional<task::Runtime> member_side;
    {
        auto scope = lab.enter("b");
        ASSERT_TRUE(scope.has_value()) << scope.error().text;
        host_side.emplace(task::testing::options(2, clock));
    }
    {
        auto scope = lab.enter("a");
        ASSERT_TRUE(scope.has_value()) << scope.error().text;
        member_side.emplace(task::testing::options(2));
    }

    for (int round = 0; round < ROUNDS; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        auto hosted = host_side->block_on(host_room(std::nullopt, net::testing::no_relay(), false));
        ASSERT_TRUE(hosted) << to_text(hosted.error());
        wire::Profile profile;
        profile.name = "Anfitrion";
        auto local = host_side->block_on(attach_local_member(hosted->room, std::move(profile), {}));
        ASSERT_TRUE(local) << to_text(local.error());

        p2p::EndpointAddr address;
        address.id = hosted->room->endpoint->id();
        address.direct_addresses.emplace_back(asio::ip::make_address(link->b_address),
                                              hosted->room->endpoint->bound_address().port());
        std::vector<std::shared_ptr<MemberView>> views;
        task::TaskSet members(member_side->executor());
        for (int i = 0; i < MEMBERS; ++i) {
            auto view = std::make_shared<MemberView>();
            members.spawn(member(address, testing::current_key(*hosted->room), view));
            ASSERT_TRUE(view->welcomed.wait_for(GUARD));
            views.push_back(std::move(view));
        }

        auto impaired = lab.impair("b", {.drop_percent = LOSS_PERCENT});
        ASSERT_TRUE(impaired.has_value()) << impaired.error().text;
        auto left = std::make_shared<Flag>();
        task::TaskSet leaving(host_side->executor());
        leaving.spawn([](std::shared_ptr<session::Session> session, net::NetEndpoint endpoint,
                         std::shared_ptr<MemberConnections> connections,
                         std::shared_ptr<Flag> done) -> asio::awaitable<void> {
            co_await leave_room(std::move(session), std::move(endpoint), std::move(connections));
            done->set();
        }(local->session, hosted->room->endpoint, hosted->connections, left));
        // Past the pause the host waits for its members' connections; the
        // drain's limit is reached only once every member is done.
        clock->wait_for_timer_due_at(clock->steady_now() + HOST_LEAVE_PAUSE);
        clock->advance(HOST_LEAVE_PAUSE);
        for (std::size_t i = 0; i < views.size(); ++i) {
            SCOPED_TRACE("member " + std::to_string(i));
            ASSERT_TRUE(views[i]->ended.wait_for(GUARD));
            EXPECT_TRUE(views[i]->host_leaving.load());
        }
        auto cleared = lab.impair("b", {});
        ASSERT_TRUE(cleared.has_value()) << cleared.error().text;
        // A member's close lost on the way leaves the host waiting to its limit.
        clock->advance(WRITER_DRAIN_LIMIT);
        left->wait();
        host_side->block_on(hosted->room->endpoint->wait_closed());
    }
}

}  // namespace
}  // namespace tolvenar::call
