// The per-community frame step on a manual clock: openings with their
// back-off, a room on channel pairs for the greeting, the proof, the
// charter announcement and lingering.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "communities/channel_room/community_step.h"
#include "community/test_support.h"

namespace tolvenar::communities {
namespace {

namespace payload = community::payload;
using community::testing::Community;
using community::testing::sample_charter;
using std::chrono::seconds;

// Counts repaint requests; a request for now is how a task says it is done.
class Repaints final : public gui::RepaintSink {
public:
    void request_repaint_after(std::chrono::nanoseconds delay) override {
        std::lock_guard lock(m_mutex);
        if (delay == std::chrono::nanoseconds(0)) ++m_now;
        m_changed.notify_all();
    }
    // Waits (as a guard against a hang, not a timing) for the n-th request for now.
    bool wait_for_now(std::size_t n) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(30), [&] { return m_now >= n; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::size_t m_now = 0;
};

class CommunityStep : public ::testing::Test {
protected:
    task::Runtime runtime;
    task::TaskSet tasks{runtime.executor()};
    task::ManualClock clock;
    Community c;
    std::shared_ptr<Repaints> repaints = std::make_shared<Repaints>();
    std::shared_ptr<std::atomic<int>> openings = std::make_shared<std::atomic<int>>(0);
    CommunityRooms live;
    std::vector<ChannelRoomOutcome> outcomes;
    task::Sender<wire::HostMessage> room_events;
    task::Receiver<wire::GuestMessage> room_commands;

    CommunityStep() {
        live.store.community = c.keys();
        live.store.member_key = std::make_shared<crypto::Ed25519KeyPair>(crypto::Ed25519KeyPair::generate());
        live.charter = c.seal(sample_charter(), community::unix_time_ms(clock) - 1000);
        live.last_wanted = clock.steady_now();
    }
    StepContext context(bool wanted, RoomOpener opener) {
        StepContext step;
        step.wanted = wanted;
        step.now = community::store_now(clock, clock);
        step.repaint = repaints;
        step.tasks = &tasks;
        step.opener = std::move(opener);
        return step;
    }
    RoomOpener failing() {
        return [count = openings](OpenRequest) -> asio::awaitable<Result<call::OpenedCall, CoreError>> {
            ++*count;
            co_return fail(CoreError(CoreError::Kind::Connect));
        };
    }
    void step(bool wanted = true) { community_room_step(live, context(wanted, failing()), outcomes); }
    // A room on channel pairs, as if an opening had brought it.
    void give_room(std::uint16_t own, std::uint16_t host) {
        auto [events_tx, events_rx] = task::make_unbounded_channel<wire::HostMessage>();
        auto [commands_tx, commands_rx] = task::make_unbounded_channel<wire::GuestMessage>();
        room_events = std::move(events_tx);
        room_commands = std::move(commands_rx);
        ChannelRoom room;
        room.events = std::move(events_rx);
        room.commands = std::move(commands_tx);
        room.session = session::Session::for_guest();
        std::array<std::uint8_t, 32> id{};
        id.fill(4);
        room.session->set_room_id(id);
        room.session->set_guest_connection(session::GuestConnection{crypto::random_secret<32>(), std::nullopt, nullptr});
        room.own_slot = own;
        room.host_slot = host;
        room.members.emplace(own, new_room_member(wire::Profile{"yo", {}}));
        live.room = std::move(room);
    }
    std::vector<std::size_t> sent_kinds() {
        std::vector<std::size_t> kinds;
        while (auto m = room_commands.try_recv()) {
            if (auto* community = std::get_if<wire::guest::Community>(&*m))
                kinds.push_back(100 + community::decode_channel_sync(community->data)->index());
            else
                kinds.push_back(m->index());
        }
        return kinds;
    }
};

TEST_F(CommunityStep, FailedOpeningsBackOffAndOneOpeningAtATime) {
    const int waits[] = {5, 15, 30, 60, 120, 120};
    std::size_t done = 0;
    for (int wait : waits) {
        SCOPED_TRACE(wait);
        step();
        ASSERT_TRUE(live.pending_open);
        ASSERT_TRUE(repaints->wait_for_now(++done));
        step();
        EXPECT_FALSE(live.pending_open);
        ASSERT_TRUE(live.retry_at);
        EXPECT_EQ(*live.retry_at - clock.steady_now(), seconds(wait));
        clock.advance(seconds(wait) - std::chrono::milliseconds(1));
        step();
        EXPECT_FALSE(live.pending_open);  // not yet
        clock.advance(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(*openings, 6);

    // An opening that takes long is not joined by a second one.
    auto [release, held] = task::make_oneshot<bool>();
    auto shared_held = std::make_shared<task::OneShotReceiver<bool>>(std::move(held));
    RoomOpener slow = [shared_held, count = openings,
                       started = repaints](OpenRequest) -> asio::awaitable<Result<call::OpenedCall, CoreError>> {
        ++*count;
        started->request_repaint_after(std::chrono::nanoseconds(0));
        co_await shared_held->recv();
        co_return fail(CoreError(CoreError::Kind::NoAnswer));
    };
    community_room_step(live, context(true, slow), outcomes);
    ASSERT_TRUE(repaints->wait_for_now(++done));  // it has started
    clock.advance(seconds(30));
    community_room_step(live, context(true, slow), outcomes);
    EXPECT_EQ(*openings, 7);
    release.send(true);
    ASSERT_TRUE(repaints->wait_for_now(++done));
    community_room_step(live, context(true, slow), outcomes);
    EXPECT_EQ(live.retry_at, clock.steady_now() + seconds(120));

    // Removed from the room: never opened again while the record lives.
    live.removed = true;
    live.retry_at.reset();
    step();
    EXPECT_FALSE(live.pending_open);
}

TEST_F(CommunityStep, GuestGreetsTheHostAndProvesItselfPerHost) {
    give_room(2, 1);
    live.decrees = {community::sign_decree(c.owner, c.id(), live.charter->charter.revision,
                                           community::unix_time_ms(clock), community::decree::SetBoard{"x"})};
    step();
    // Member proof, then summary, decrees and charter to the host.
    EXPECT_EQ(sent_kinds(), (std::vector<std::size_t>{29, 102, 104, 105}));
    EXPECT_TRUE(live.room->members.at(2).proof.valid());
    step();
    EXPECT_TRUE(sent_kinds().empty());
    // Another host: the proof goes again, the greeting does not.
    ASSERT_TRUE(room_events.try_send(wire::host::HostChanged{3, {}}));
    step();
    EXPECT_EQ(sent_kinds(), std::vector<std::size_t>{29});
}

TEST_F(CommunityStep, AHostGreetsNobodyAndAnnouncesNewerCharters) {
    give_room(1, 1);
    step();
    EXPECT_EQ(sent_kinds(), std::vector<std::size_t>{29});
    EXPECT_EQ(live.announced_revision, live.charter->charter.revision);
    live.charter = c.seal(sample_charter(), community::unix_time_ms(clock), &*live.charter);
    step();
    EXPECT_EQ(sent_kinds(), std::vector<std::size_t>{105});
    step();
    EXPECT_TRUE(sent_kinds().empty());
}

TEST_F(CommunityStep, TheRoomLingersThenGoes) {
    give_room(1, 1);
    live.room->leave.session.reset();  // nothing to leave on channel pairs
    step(true);
    clock.advance(seconds(179));
    step(false);
    EXPECT_TRUE(live.room);
    clock.advance(seconds(1));
    step(false);
    EXPECT_FALSE(live.room);
    EXPECT_FALSE(live.pending_open);
    step(false);
    EXPECT_FALSE(live.announced_revision);
    EXPECT_FALSE(live.pending_open);
    // A room whose stream ended goes with a back-off.
    give_room(1, 1);
    live.room->leave.session.reset();
    room_events.reset();
    step(true);
    EXPECT_FALSE(live.room);
    EXPECT_EQ(live.retry_at, clock.steady_now() + seconds(5));
}

}  // namespace
}  // namespace tolvenar::communities
