#include <gtest/gtest.h>

// Designated initializers here leave the other fields at their defaults on
// purpose; g++ 12 warns about that all the same.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
// g++ 12 at -O1 takes Asio's own coroutine-frame allocator for a mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "crypto/ed25519.h"
#include "crypto/random.h"
#include "records/code_publisher.h"
#include "room/test_support.h"
#include "task/runtime.h"

namespace tolvenar::room {
namespace {

using namespace testing;
using wire::HostMessage;
namespace guest = wire::guest;
namespace host = wire::host;

invite::EndpointAddr addr_of(std::uint8_t b) {
    invite::EndpointAddr addr;
    addr.id.fill(b);
    return addr;
}

std::vector<std::uint16_t> order_of(const host::Succession& s) {
    std::vector<std::uint16_t> out;
    for (const auto& entry : s.order) out.push_back(entry.slot);
    return out;
}

TEST(Removal, AnOverflowingMemberIsRemovedAndAnnouncedOnce) {
    RoomFixture room;
    auto a = room.joined();
    auto slow = room.joined();
    auto c = room.joined();
    // Fill the slow member's queue without draining it.
    bool muted = false;
    while (slow.queues.events.size() < MEMBER_EVENT_QUEUE_CAPACITY) {
        muted = !muted;
        room.command(a.slot, guest::Voice{{muted, false}});
        room.advance(std::chrono::seconds(1));
        a.events();
        c.events();
    }
    room.command(a.slot, guest::Chat{"one more"});
    EXPECT_FALSE(room.state.members.contains(slow.slot));
    for (auto* m : {&a, &c}) {
        const auto got = m->events();
        EXPECT_EQ(of_kind<host::PeerLeft>(got), std::vector<host::PeerLeft>{{slow.slot}});
        EXPECT_EQ(of_kind<host::Succession>(got).size(), 1u);
        EXPECT_EQ(of_kind<host::Chat>(got).size(), 1u);  // the broadcast went on
    }
}

// The member's queue fills while its own removal tells it its share stopped.
TEST(Removal, ARemovalThatRemovesItsOwnMemberAgainIsAnnouncedOnce) {
    RoomFixture room;
    auto sharer = room.joined();
    auto w = room.joined();
    room.command(sharer.slot, guest::StartShare{{640, 480, 30, false}});
    room.command(w.slot, guest::Watch{sharer.slot});
    w.events();
    sharer.queues.events.close();  // its writer has gone
    room.put(input::Gone{sharer.slot});
    const auto got = w.events();
    EXPECT_EQ(of_kind<host::ShareStopped>(got).size(), 1u);
    EXPECT_EQ(of_kind<host::PeerLeft>(got).size(), 1u);
    EXPECT_EQ(of_kind<host::Succession>(got).size(), 1u);
    EXPECT_TRUE(room.state.members.at(w.slot).watching.empty());
}

TEST(Removal, ControlAndWatchingAreUndone) {
    RoomFixture room;
    auto sharer = room.joined();
    auto controller = room.joined();
    auto old = room.joined({.minor = 5});
    room.command(sharer.slot, guest::StartShare{{640, 480, 30, false}});
    room.command(controller.slot, guest::Watch{sharer.slot});
    room.command(sharer.slot, guest::GrantControl{controller.slot});
    sharer.events();
    old.events();
    room.put(input::Gone{controller.slot});
    EXPECT_FALSE(room.state.members.at(sharer.slot).controller);
    const auto got = sharer.events();
    EXPECT_EQ(got[0], HostMessage(host::Viewers{0}));
    EXPECT_EQ(got[1], HostMessage(host::Controller{sharer.slot, std::nullopt}));
    EXPECT_EQ(of_kind<host::Controller>(old.events()).size(), 0u);
}

TEST(Succession, ListsAddressedMembersInSlotOrderWithoutTheOwner) {
    RoomFixture room;
    auto owner = room.joined({.local = true});
    auto g2 = room.joined();
    auto g3 = room.joined();
    auto quiet = room.joined();
    auto g5 = room.joined();
    for (auto* m : {&g5, &g3, &g2}) room.command(m->slot, guest::Addr{addr_of(static_cast<std::uint8_t>(m->slot))});
    room.command(owner.slot, guest::Addr{addr_of(1)});
    auto last = of_kind<host::Succession>(quiet.events()).back();
    EXPECT_EQ(order_of(last), (std::vector<std::uint16_t>{2, 3, 5}));
    EXPECT_EQ(room.state.member_addresses->get().size(), 4u);  // the owner's own address too

    for (auto* m : {&g2, &g3, &quiet, &g5}) room.put(input::Gone{m->slot});
    const auto told = owner.events();
    EXPECT_TRUE(order_of(of_kind<host::Succession>(told).back()).empty());
}

// Whoever hosts next learns whether the room is private with the list, at
// the change and with each later list; telling the room what it is already
// sends nothing.
TEST(Succession, CarriesTheRoomsPrivateFlagFromItsChangeOn) {
    RoomFixture room;
    auto owner = room.joined({.local = true});
    auto guest_member = room.joined();
    owner.events();
    guest_member.events();

    room.put(input::SetPrivate{true});
    auto told = of_kind<host::Succession>(guest_member.events());
    ASSERT_EQ(told.size(), 1u);
    EXPECT_TRUE(told[0].private_room);
    room.put(input::SetPrivate{true});
    EXPECT_TRUE(of_kind<host::Succession>(guest_member.events()).empty());

    auto later = room.joined();
    room.command(later.slot, guest::Addr{addr_of(3)});
    told = of_kind<host::Succession>(guest_member.events());
    ASSERT_FALSE(told.empty());
    EXPECT_TRUE(told.back().private_room);

    room.put(input::SetPrivate{false});
    told = of_kind<host::Succession>(guest_member.events());
    ASSERT_EQ(told.size(), 1u);
    EXPECT_FALSE(told[0].private_room);
}

TEST(Succession, GraceOverReleasesHeldPlacesInOrder) {
    RoomFixture room;
    room.state.reserved = build_reserved({{{"x", {}}, {}, 5, {}}, {{"y", {}}, {}, 3, {}}, {{"z", {}}, {}, 3, {}}});
    EXPECT_EQ(room.state.reserved.at(3).info.profile.name, "z");  // the later entry wins
    auto a = room.joined();
    room.put(input::GraceOver{});
    EXPECT_EQ(a.events(), (msgs(host::PeerLeft{3}, host::PeerLeft{5})));
    EXPECT_TRUE(room.state.reserved.empty());
}

TEST(Succession, LeaveAndCloseTellEveryoneAndEndTheRoom) {
    for (const bool leave : {true, false}) {
        SCOPED_TRACE(leave ? "leave" : "close");
        RoomFixture room;
        auto a = room.joined();
        const bool going_on = leave ? room.put(input::Leave{}) : room.put(input::Close{});
        EXPECT_FALSE(going_on);
        EXPECT_EQ(a.events(), msgs(leave ? HostMessage(host::HostLeaving{}) : HostMessage(host::RoomClosed{})));
    }
}

// A room merging into another host of the same room sends one last list:
// that host first, then the addressed members without the owner or it, with
// the key it named, the room's private flag and the merging mark; then the
// usual goodbye, and the room ends.
TEST(Succession, AMergingLeaveHandsEveryoneToTheOtherHostFirst) {
    RoomFixture room;
    auto owner = room.joined({.local = true});
    auto a = room.joined();
    auto b = room.joined();
    for (auto* m : {&owner, &a, &b}) room.command(m->slot, guest::Addr{addr_of(static_cast<std::uint8_t>(m->slot))});
    room.put(input::SetPrivate{true});
    a.events();
    b.events();

    wire::ResumeKey other_key(crypto::random_secret<32>());
    const std::uint16_t other_host = 9;
    const bool going_on = room.put(input::Leave{input::MergeTarget{other_key, {other_host, addr_of(9)}}});
    EXPECT_FALSE(going_on);
    for (auto* m : {&a, &b}) {
        SCOPED_TRACE(m->slot);
        const auto got = m->events();
        ASSERT_EQ(got.size(), 2u);
        const auto* last = std::get_if<host::Succession>(&got[0]);
        ASSERT_NE(last, nullptr);
        EXPECT_EQ(order_of(*last), (std::vector<std::uint16_t>{other_host, a.slot, b.slot}));
        EXPECT_EQ(last->order.front().addr, addr_of(9));
        EXPECT_TRUE(last->key == other_key);
        EXPECT_TRUE(last->private_room);
        EXPECT_TRUE(last->merging);
        EXPECT_EQ(got[1], HostMessage(host::HostLeaving{}));
    }
}

// A room that gives way to another host of its code says so before its
// members' queues close, and keeps no record of its own to withdraw: the
// code's record is the other host's now.
TEST(Succession, IdleQueryClosesOnlyAnEmptyRoom) {
    struct Row {
        const char* name;
        int members;
        bool held;
        bool idle;
    };
    const Row rows[] = {{"host alone", 1, false, true}, {"a held place", 1, true, false}, {"two members", 2, false, false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        RoomFixture room;
        std::vector<TestMember> members;
        for (int i = 0; i < row.members; ++i) members.push_back(room.joined());
        if (row.held) room.state.reserved.insert_or_assign(40, Reservation{});
        room.state.code_state = std::make_shared<records::CodePublisher>(std::nullopt, codes::CodeMode::Room);
        room.state.code_state->set_published_key(
            codes::CodeKey(crypto::Ed25519KeyPair::generate(), crypto::random_secret<32>()));
        auto closed = std::make_shared<std::atomic<bool>>(false);
        auto [reply, answer] = task::make_oneshot<bool>();
        EXPECT_EQ(room.put(input::IdleQuery{std::move(reply), closed}), !row.idle);
        EXPECT_EQ(answer.try_recv().value(), row.idle);
        EXPECT_EQ(closed->load(), row.idle);
        EXPECT_EQ(room.state.code_state->take_published_key().has_value(), !row.idle);
    }
}

TEST(Succession, AnAdmissionThatGaveUpIsUndone) {
    RoomFixture room;
    auto a = room.joined();
    MemberQueues queues = new_member_queues();
    auto [answer_tx, answer_rx] = task::make_oneshot<AdmitAnswer>();
    answer_rx.reset();
    room.put(input::Admit{{"late", {}}, std::move(queues.senders), std::move(answer_tx), nullptr, {}, false, 14, {}, {}});
    EXPECT_EQ(room.state.members.size(), 1u);
    const auto got = a.events();
    EXPECT_EQ(of_kind<host::PeerJoined>(got).size(), 1u);
    EXPECT_EQ(of_kind<host::PeerLeft>(got).size(), 1u);
}

asio::awaitable<void> admit_then_leave(RoomInputSender& tx) {
    MemberQueues queues = new_member_queues();
    auto [answer_tx, answer_rx] = task::make_oneshot<AdmitAnswer>();
    auto events = std::move(queues.receivers.events);
    // Each input is named before its send: g++ 12 mishandles temporaries
    // built inside a co_await expression.
    RoomInput admit = input::Admit{{"a", {}}, std::move(queues.senders), std::move(answer_tx), nullptr, {}, false, 14, {}, {}};
    auto put = co_await tx.send(std::move(admit));
    EXPECT_TRUE(put);
    auto answer = co_await answer_rx.recv();
    EXPECT_TRUE(answer && *answer);
    RoomInput leave_input = input::Leave{};
    auto leave = co_await tx.send(std::move(leave_input));
    EXPECT_TRUE(leave);
    std::vector<std::size_t> seen;
    for (;;) {
        auto event = co_await events.recv();
        if (!event) break;
        seen.push_back((*event)->index());
    }
    EXPECT_EQ(seen, (std::vector<std::size_t>{kind_of<host::Succession>(), kind_of<host::HostLeaving>()}));
    RoomInput grace = input::GraceOver{};
    auto late = co_await tx.send(std::move(grace));
    EXPECT_FALSE(late);
}

// The actor's own loop: it ends on Leave, drops its input and its members.
TEST(RoomActor, RunsUntilLeaveThenRefusesInput) {
    auto clock = std::make_shared<task::ManualClock>();
    task::Runtime runtime(task::RuntimeOptions{.worker_threads = 2, .steady_clock = clock, .wall_clock = clock});
    auto [tx, rx] = new_room_input_channel();
    RoomState state;
    state.clock = clock;
    state.member_addresses = std::make_shared<SharedAddressList>();
    runtime.spawn(room_actor(std::move(state), std::move(rx)));
    runtime.block_on(admit_then_leave(tx));
}

}  // namespace
}  // namespace tolvenar::room
