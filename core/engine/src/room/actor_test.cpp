/*
 * Checks that the room id depends only on the resume key, then drives a whole room from
 * start_hosting on a manual clock. The room test joins by putting an Admit straight on the room's
 * input, so no connection or greeting is involved. It then reads the member's event queue to see
 * what the actor announces, first on joining and again after the clock passes the grace period.
 */
#include <gtest/gtest.h>

#include "room/test_support.h"
#include "task/runtime.h"

// g++ 12 at -O1 takes Asio's own coroutine-frame allocator for a mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace tolvenar::room {
namespace {

using namespace testing;
namespace host = wire::host;

// Equal arguments give equal keys and different ones give different keys, which is all the tests
// need.
wire::ResumeKey key_of(std::uint8_t b) {
    std::array<std::uint8_t, 32> bytes{};
    bytes.fill(b);
    return wire::ResumeKey(SecretArray<32>(bytes));
}

TEST(StartHosting, EveryHostOfARoomDerivesTheSameId) {
    EXPECT_EQ(derive_room_id(key_of(1)), derive_room_id(key_of(1)));
    EXPECT_NE(derive_room_id(key_of(1)), derive_room_id(key_of(2)));
}

struct Joined {
    // Starts as a refusal, so an admission that never gets an answer fails the caller's check.
    Result<wire::host::Welcome, JoinRefusal> answer = fail(JoinRefusal::BadInvite);
    task::Receiver<MemberEvent> events;
};

// The event receiver is kept before the senders move into the Admit, so events queued during the
// admission are not lost.
asio::awaitable<Joined> join_room(RoomInputSender input) {
    MemberQueues queues = new_member_queues();
    auto [answer_tx, answer_rx] = task::make_oneshot<AdmitAnswer>();
    Joined joined;
    joined.events = std::move(queues.receivers.events);
    RoomInput admit = input::Admit{{"a", {}}, std::move(queues.senders), std::move(answer_tx), nullptr, {}, false, 14, {}, {}};
    auto put = co_await input.send(std::move(admit));
    EXPECT_TRUE(put);
    auto answer = co_await answer_rx.recv();
    if (answer) joined.answer = std::move(*answer);
    co_return joined;
}

// Gives fewer than `count` entries when the queue closes early, so the caller's comparison fails
// instead of waiting forever.
asio::awaitable<std::vector<std::size_t>> next_kinds(task::Receiver<MemberEvent>& events, std::size_t count) {
    std::vector<std::size_t> seen;
    while (seen.size() < count) {
        auto event = co_await events.recv();
        if (!event) break;
        seen.push_back((*event)->index());
    }
    co_return seen;
}

// A successor's room: held places count, fresh slots start above them, and
// 20 seconds later the others hear that the missing members left.
TEST(StartHosting, HeldPlacesLastTheGracePeriod) {
    auto clock = std::make_shared<task::ManualClock>();
    task::Runtime runtime(task::RuntimeOptions{.worker_threads = 2, .steady_clock = clock, .wall_clock = clock});
    HostingOptions options;
    options.resume_key = key_of(3);
    options.reserved_list = {{{"x", {}}, {}, 4, {}}, {{"y", {}}, {}, 4, {}}};
    options.reopened = true;
    auto room = start_hosting(runtime.executor(), std::move(options));
    EXPECT_EQ(room->room_id, derive_room_id(key_of(3)));

    Joined joined = runtime.block_on(join_room(room->input));
    ASSERT_TRUE(joined.answer);
    EXPECT_EQ(joined.answer.value().you, 5);
    ASSERT_EQ(joined.answer.value().peers.size(), 2u);
    EXPECT_EQ(joined.answer.value().peers[1].profile.name, "y");
    // Takes Succession off the queue, so the next read sees what the end of the grace period
    // produces.
    EXPECT_EQ(runtime.block_on(next_kinds(joined.events, 1)), std::vector<std::size_t>{kind_of<host::Succession>()});

    // The grace timer must be registered before the clock moves; otherwise its deadline would be
    // counted from the advanced time and never be reached.
    clock->wait_for_timers(1);
    clock->advance(GRACE_PERIOD);
    EXPECT_EQ(runtime.block_on(next_kinds(joined.events, 1)), std::vector<std::size_t>{kind_of<host::PeerLeft>()});

    // Without relays the address is ready at once.
    auto ready = room->address_ready;
    if (!ready.get()) runtime.block_on(ready.changed());
    EXPECT_TRUE(ready.get());
}

}  // namespace
}  // namespace tolvenar::room
