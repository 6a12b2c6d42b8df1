// The per-community frame step on a manual clock: openings with their
// back-off, a room on channel pairs for the greeting, the proof, the
// charter announcement and lingering.
#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <numeric>
#include <set>
#include <mutex>

#include "communities/channel_room/community_step.h"
#include "communities/channel_room/history_work.h"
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
    std::size_t requests_for_now() {
        std::lock_guard lock(m_mutex);
        return m_now;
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

// The numbers a store holds, by channel in its order, its deletions and unread counts.
struct StoreShape {
    std::map<std::uint16_t, std::vector<community::MessageNumber>> lists;
    std::set<community::MessageNumber> deletions;
    std::unordered_map<std::uint16_t, std::uint64_t> unread;
    bool operator==(const StoreShape&) const = default;
};
StoreShape shape_of(const community::ChannelStore& store) {
    StoreShape shape;
    for (const auto& [id, list] : store.messages)
        for (const auto& held : list) shape.lists[id].push_back(held.number);
    for (const auto& [number, deletion] : store.deletions) shape.deletions.insert(number);
    shape.unread = store.unread;
    EXPECT_EQ(store.seen.size(), std::accumulate(shape.lists.begin(), shape.lists.end(), std::size_t{0},
                                                 [](std::size_t n, const auto& list) { return n + list.second.size(); }));
    return shape;
}

// A late joiner's history answer: its signatures are checked on the pool,
// its items go in a slice a frame, and a live deletion and post that come
// behind it wait their turn. The store ends as if every payload had been
// taken at once in the room's order, and a host relays the same payloads.
TEST_F(CommunityStep, AHistoryAnswerGoesInOverSeveralFramesAsItWouldAtOnce) {
    for (const bool host : {false, true}) {
        SCOPED_TRACE(host ? "host" : "guest");
        live.store = community::ChannelStore{};
        live.store.community = c.keys();
        live.store.member_key = std::make_shared<crypto::Ed25519KeyPair>(crypto::Ed25519KeyPair::generate());
        give_room(host ? 1 : 2, 1);
        step();
        (void)sent_kinds();

        const auto member = crypto::Ed25519KeyPair::generate();
        community::PostStamp stamp;
        const std::uint64_t start = community::unix_time_ms(clock) - 3'600'000;
        std::vector<community::SignedMessage> posts;
        for (std::uint64_t i = 0; i < 700; ++i)
            posts.push_back(community::sign_community_post(i % 3 ? member : c.owner, c.id(),
                                                           i % 2 ? community::testing::CHAT : community::testing::ALWAYS,
                                                           "Ana", "hola " + std::to_string(i), start + i * 1000, stamp)
                                .value());
        posts[7].signature[5] ^= 1;  // forged: left out
        // The owner takes one post back before it is held: it never goes in.
        std::vector<community::SignedDeletion> deletions{community::sign_message_deletion(
            c.owner, c.id(), posts[12].channel, community::message_number(posts[12]))};
        // A member may delete only what is held: behind the history, its own post goes.
        const community::SignedMessage own = posts[10];
        ASSERT_NE(own.author, c.id());
        const auto live_deletion = community::sign_message_deletion(member, c.id(), own.channel, community::message_number(own));
        const auto live_post = community::sign_community_post(member, c.id(), community::testing::CHAT, "Ana", "¿y ahora?",
                                                              start + 800'000, stamp).value();
        const auto payloads = community::history_payloads(posts, deletions);
        ASSERT_GT(payloads.size(), 1u);

        // All at once, in the room's order.
        community::ChannelStore at_once;
        at_once.community = c.keys();
        at_once.member_key = live.store.member_key;
        const auto now = community::store_now(clock, clock);
        const community::Charter& charter = live.charter->charter;
        std::vector<std::vector<std::uint8_t>> relayed;
        for (const auto& bytes : payloads) {
            auto history = std::get<payload::History>(community::decode_channel_sync(bytes).value());
            std::vector<community::SignedMessage> taken_messages;
            std::vector<community::SignedDeletion> taken_deletions;
            for (auto& d : history.deletions)
                if (community::apply_message_deletion(at_once, charter, d, now)) taken_deletions.push_back(d);
            for (auto& m : history.messages)
                if (community::insert_channel_message(at_once, charter, m, false, now)) taken_messages.push_back(m);
            for (auto& out : community::history_payloads(std::move(taken_messages), std::move(taken_deletions)))
                relayed.push_back(std::move(out));
        }
        ASSERT_TRUE(community::apply_message_deletion(at_once, charter, live_deletion, now));
        ASSERT_TRUE(community::insert_channel_message(at_once, charter, live_post, true, now));

        for (const auto& bytes : payloads) ASSERT_TRUE(room_events.try_send(wire::host::PeerCommunity{3, bytes}));
        ASSERT_TRUE(room_events.try_send(
            wire::host::PeerCommunity{3, community::encode_channel_sync(payload::Deletion{live_deletion}).value()}));
        ASSERT_TRUE(room_events.try_send(
            wire::host::PeerCommunity{3, community::encode_channel_sync(payload::Message{live_post}).value()}));
        // A newer charter behind them takes effect only once they are in.
        const auto newer = c.seal(sample_charter(), community::unix_time_ms(clock), &*live.charter);
        ASSERT_TRUE(room_events.try_send(wire::host::PeerCommunity{
            3, community::encode_channel_sync(payload::Charter{community::encode_signed_charter(newer)}).value()}));
        const std::size_t before = repaints->requests_for_now();
        outcomes.clear();
        step();
        EXPECT_TRUE(live.store.seen.empty()) << "the frame waited for the checks";
        // Each check's answer asks for a frame.
        ASSERT_TRUE(repaints->wait_for_now(before + payloads.size()));
        // A frame whose share ends just where a payload does still asks for
        // the next: the checks' own requests came before it.
        const CheckedHistory first = check_history_signatures(
            c.id(), std::get<payload::History>(community::decode_channel_sync(payloads[0]).value()));
        const std::size_t first_items = first.messages.size() + first.deletions.size();
        std::size_t asked = repaints->requests_for_now();
        advance_store_work(live, live.charter->charter, tasks, repaints, outcomes, now, first_items);
        EXPECT_EQ(live.store_work.size(), payloads.size() - 1 + 3);
        ASSERT_GT(repaints->requests_for_now(), asked) << "the work left waits for a frame nobody asks for";
        // Then frames as a window draws them: only when asked for.
        std::size_t frames = 1;
        while (!live.store_work.empty() && frames < 100) {
            const std::size_t held = live.store.seen.size() + live.store.deletions.size();
            asked = repaints->requests_for_now();
            step();
            ++frames;
            EXPECT_LE(live.store.seen.size() + live.store.deletions.size(), held + STORE_ITEMS_PER_FRAME);
            if (!live.store_work.empty()) {
                ASSERT_GT(repaints->requests_for_now(), asked) << "after frame " << frames;
            }
            if (!outcomes.empty() && std::holds_alternative<outcome::NewerCharter>(outcomes.back())) {
                EXPECT_TRUE(live.store_work.empty()) << "the charter came before what was ahead of it";
            }
        }
        EXPECT_TRUE(live.store_work.empty());
        EXPECT_GE(frames, (posts.size() + deletions.size()) / STORE_ITEMS_PER_FRAME);
        EXPECT_EQ(shape_of(live.store), shape_of(at_once));
        ASSERT_EQ(outcomes.size(), 2u);
        EXPECT_TRUE(std::holds_alternative<outcome::NewMessage>(outcomes[0])) << "the live post, once in";
        EXPECT_TRUE(std::holds_alternative<outcome::NewerCharter>(outcomes[1]));

        std::vector<std::vector<std::uint8_t>> sent_history;
        while (auto m = room_commands.try_recv())
            if (auto* out = std::get_if<wire::guest::Community>(&*m); out && !out->to && is_history_payload(out->data))
                sent_history.push_back(out->data);
        EXPECT_EQ(sent_history, host ? relayed : std::vector<std::vector<std::uint8_t>>{});
    }
}

}  // namespace
}  // namespace tolvenar::communities
