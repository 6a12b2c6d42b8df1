// The program's own link listener under a flood: two hundred strangers on
// the friend's very address hold connections open and make requests over
// and over, and the friend's requests still get through, every one of them.
#include "shell/headless_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "net/endpoint.h"
#include "pairing/link_requests.h"
#include "pairing/test_support.h"
#include "task/timer.h"
#include "wire/link_message.h"

namespace tolvenar::shell {
namespace {

namespace lk = wire::link;
using testing::Headless;
using namespace std::chrono_literals;

asio::awaitable<p2p::NetEndpointPtr> flood_endpoint() {
    p2p::EndpointBuilder builder;
    builder.set_alpns({std::string(net::LINK_ALPN)});
    net::set_tls_lists(builder);
    auto bound = co_await builder.bind(co_await asio::this_coro::executor);
    if (!bound) co_return nullptr;
    co_return bound.release_value();
}

// One stranger, a fresh id each, bound as the friend's endpoint is, so that
// both come from the same address: holders connect and send nothing until the
// listener lets them go, then come back; askers send a friend request,
// take the answer and come back a moment later. The moment keeps the
// strangers, who share the test's cores with the program, from measuring
// the machine rather than the listener's slots.
struct FloodControl {
    std::atomic<bool> stop{false};
    std::atomic<int> ended{0};
};

// Ends the flood however the test ends: a stranger's endpoint dropped as
// its runtime goes would outlive the runtime's timers.
struct FloodEnd {
    std::shared_ptr<FloodControl> control;
    int strangers;
    ~FloodEnd() {
        control->stop.store(true);
        EXPECT_TRUE(pairing::testing::eventually([&] { return control->ended.load() == strangers; }));
    }
};

asio::awaitable<void> stranger(p2p::EndpointAddr target, bool holds, std::shared_ptr<FloodControl> control) {
    auto endpoint = co_await flood_endpoint();
    while (endpoint && !control->stop.load()) {
        auto connection = co_await endpoint->connect(target, std::string(net::LINK_ALPN));
        if (!connection) {
            // Refused at once: again soon, so that the flood never lets up.
            co_await task::sleep_for(50ms);
            continue;
        }
        if (holds) {
            (void)co_await connection->closed();
            continue;
        }
        auto stream = co_await connection->open_bi();
        if (stream) {
            // Named first: g++ 12 destroys a temporary inside a co_await twice.
            const wire::LinkMessage request(lk::AskFriend{"Extraño"});
            if (co_await wire::write_link_message(stream->send, request)) (void)co_await wire::read_link_message(stream->recv);
        }
        connection->close(0, "");
        co_await task::sleep_for(200ms);
    }
    // Closed here, before the runtime goes.
    if (endpoint) {
        endpoint->close();
        co_await endpoint->wait_closed();
    }
    ++control->ended;
}

TEST_F(Headless, AFriendGetsThroughTwoHundredStrangersOnItsOwnAddress) {
    pairing::testing::LinkServers servers;
    make_app({}, true);
    const identity::IdentityKey bea = identity::IdentityKey::generate();
    const pairing::PeerId own_id = app->identity().user_id().bytes();
    app->settings().friends.push_back(
        settings_store::Friend{pairing::testing::id_of(bea), "Bea", settings_store::FriendState::Mutual});
    ASSERT_TRUE(pairing::testing::eventually([&] {
        frame();
        return app->link().handle != nullptr;
    })) << app->link().link_error.value_or("");
    const std::shared_ptr<pairing::LinkHandle> listener = app->link().handle;
    // The friend list reaches the listener's state through the logic pass.
    ASSERT_TRUE(pairing::testing::eventually([&] {
        frame();
        return listener->state->locked(
            [&](const pairing::LinkStateData& data) { return data.friends.contains(pairing::testing::id_of(bea)); });
    }));

    task::Runtime runtime(task::testing::options(4));
    auto bea_link = pairing::testing::listen(
        runtime, pairing::testing::inputs_for(bea, "Bea", {pairing::LinkFriend{own_id, pairing::FriendState::Mutual}}));
    ASSERT_TRUE(bea_link);
    ASSERT_TRUE(runtime.block_on(pairing::resolve_peer(bea_link, own_id)).has_value());

    auto control = std::make_shared<FloodControl>();
    task::TaskSet flood(runtime.executor());
    const p2p::EndpointAddr target = listener->endpoint->addr();
    constexpr int STRANGERS = 200;
    FloodEnd flood_end{control, STRANGERS};
    for (int i = 0; i < STRANGERS; ++i) flood.spawn(stranger(target, i % 2 == 0, control));
    // The flood is on once strangers hold as many slots as they may.
    ASSERT_TRUE(pairing::testing::eventually([&] {
        return pairing::LINK_CONNECTION_SLOTS - listener->slots.available() >= pairing::LINK_STRANGERS_PER_ADDRESS;
    })) << listener->slots.available() << " slots free";

    constexpr int TRIES = 20;
    // A guard against a friend shut out for good, not a latency to meet: a
    // loaded machine running the suite in parallel can take seconds, so the
    // exchange's own limit decides, with the guard past it.
    constexpr auto TRY_GUARD = pairing::EXCHANGE_LIMIT + 10s;
    int through = 0;
    for (int i = 0; i < TRIES; ++i) {
        auto reply = runtime.block_on(task::with_timeout(
            TRY_GUARD, pairing::link_exchange_bound(bea_link, own_id, wire::LinkMessage(lk::AskPictures{}))));
        if (!reply) {
            ADD_FAILURE() << "try " << i << ": no reply";
            continue;
        }
        if (!*reply) {
            ADD_FAILURE() << "try " << i << ": " << to_text(reply->error());
            continue;
        }
        EXPECT_TRUE(std::holds_alternative<lk::Pictures>(**reply)) << "try " << i;
        ++through;
    }
    EXPECT_EQ(through, TRIES);

    // Before the relay and the directory go.
    bea_link.reset();
}

}  // namespace
}  // namespace tolvenar::shell
