// The community loop over the saved communities on a manual clock: which
// are wanted and for how long a record lives, the communities it must not
// drive, the decrees and charters it stores, and a room that is full, a
// forged decree copy and a host's kick.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "communities/channel_room/channel_driver.h"
#include "communities/channel_room/driver_test_support.h"
#include "communities/store/archive.h"
#include "communities/store/community_state.h"
#include "community/sync.h"
#include "platform/temp_home_for_tests.h"

namespace tolvenar::communities {
namespace {

namespace payload = community::payload;
using community::testing::CHAT;
using community::testing::Community;
using community::testing::sample_charter;
using std::chrono::seconds;

// Requests can arrive from the opening tasks on the runtime's threads while the test thread waits,
// so the count is kept under a mutex and paired with a condition variable.
class DriverRepaints final : public gui::RepaintSink {
public:
    void request_repaint_after(std::chrono::nanoseconds delay) override {
        std::lock_guard lock(m_mutex);
        // Only a zero delay counts. A request for a later frame, as for a timed retry, still wakes
        // the waiter, which looks at the count again and goes on waiting.
        if (delay == std::chrono::nanoseconds(0)) ++m_now;
        m_changed.notify_all();
    }
    // Waits (a guard against a hang, not a timing) for the n-th request for now.
    bool wait_for_now(std::size_t n) {
        std::unique_lock lock(m_mutex);
        // The count runs from the start of the test and is never reset, so n is a total: 1 for the
        // first failed opening, 2 for the second. A request that came before the call counts too.
        return m_changed.wait_for(lock, std::chrono::seconds(30), [&] { return m_now >= n; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::size_t m_now = 0;
};

class ChannelDriver : public tolvenar::testing::TempHome {
protected:
    task::Runtime runtime;
    // Built from the runtime's executor, so it must stand after the runtime. Members are destroyed
    // in reverse order, which ends the tasks while the runtime still exists.
    task::TaskSet tasks{runtime.executor()};
    task::ManualClock clock;
    std::shared_ptr<DriverRepaints> repaints = std::make_shared<DriverRepaints>();
    // Atomic because the openings count themselves on the runtime while the test reads the number
    // on its own thread.
    std::shared_ptr<std::atomic<int>> openings = std::make_shared<std::atomic<int>>(0);
    Community c;
    identity::IdentityKey identity = identity::IdentityKey::generate();
    CommunityUiState state;
    settings_store::Stored settings;
    // Moves only when a test raises it; several calls of pass() in a row are the same frame to the
    // driver.
    std::uint64_t pass_number = 100;
    // The test's ends of the room's two channels, set by give_room: what is sent here reaches the
    // driver as from the room, and what the driver sends comes out of room_commands.
    task::Sender<wire::HostMessage> room_events;
    task::Receiver<wire::GuestMessage> room_commands;

    void SetUp() override {
        // First, so that the temporary home is in place before anything asks for the path of an
        // archive.
        TempHome::SetUp();
        state.identity = std::make_shared<const identity::IdentityKey>(identity.clone());
        state.own_profile = wire::Profile{"Ana", std::nullopt};
        settings.communities.push_back(driver_testing::saved_community(c, sealed(sample_charter())));
    }
    std::uint64_t now_ms() const { return community::unix_time_ms(clock); }
    // Dated a second before the clock's now, and a charter that follows another one millisecond
    // later. Two sealed at the same clock reading thus stand at now - 1000 and now - 999, and the
    // second is the newer.
    community::SignedCharter sealed(community::Charter charter, const community::SignedCharter* previous = nullptr) {
        return c.seal(std::move(charter), now_ms() - 1000 + (previous ? 1 : 0), previous);
    }
    // Read afresh from the saved settings, charter and decrees together, so a decree the driver
    // has just stored shows here as a changed board.
    community::SignedCharter current() { return community_state_cached(settings.communities[0], clock).value(); }
    // Openings fail: a test that wants a room hands one in.
    bool pass() {
        // One run of the driver with the same manual clock as steady and wall time. The result is
        // the driver's own: true only when a charter or decree was stored.
        DriverContext context;
        context.pass = pass_number;
        context.repaint = repaints;
        context.tasks = &tasks;
        context.steady = &clock;
        context.wall = &clock;
        // Counts before it fails, so by the time a failed opening asks for a repaint its count is
        // already visible. The request is ignored and no connection is tried.
        context.opener = [count = openings](OpenRequest) -> asio::awaitable<Result<call::OpenedCall, CoreError>> {
            ++*count;
            co_return fail(CoreError(CoreError::Kind::Connect));
        };
        return sync_community_channels(state, context, settings);
    }
    // Null while the community has no record. Ask again after each pass, since a pass may have let
    // the record go.
    CommunityRooms* record() {
        auto found = state.rooms.find(c.id());
        return found == state.rooms.end() ? nullptr : &found->second;
    }
    void want_as_call() { state.call_channel = ChannelRef{c.id(), 7}; }
    // A room on channel pairs in place of the opening: commands hold at most
    // `capacity`.
    void give_room(std::uint16_t own, std::uint16_t host, std::size_t capacity = 1024) {
        // Needs a record, so the community must be wanted and a pass run before this. The pending
        // opening and the retry time are dropped, or the driver would find an attempt under way
        // beside the room.
        CommunityRooms& live = *record();
        live.pending_open.reset();
        live.retry_at.reset();
        // Events are unbounded so a test can queue as many as it likes before a pass; commands are
        // bounded because the full queue is what some tests are about.
        auto [events_tx, events_rx] = task::make_unbounded_channel<wire::HostMessage>();
        auto [commands_tx, commands_rx] = task::make_channel<wire::GuestMessage>(capacity);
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
        // Equal slots make this device the host, as in give_room(1, 1); give_room(2, 1) makes it a
        // guest in slot 2 of a room hosted from slot 1.
        room.own_slot = own;
        room.host_slot = host;
        room.members.emplace(own, new_room_member(wire::Profile{"Ana", {}}));
        live.room = std::move(room);
    }
    // The default sender, slot 1, is the host in the tests that join as a guest. The event only
    // waits in the channel; the next pass takes it.
    void from_room(const community::ChannelSync& sync, std::uint16_t from = 1) {
        ASSERT_TRUE(room_events.try_send(wire::host::PeerCommunity{from, community::encode_channel_sync(sync).value()}));
    }
    // What the room was sent: guest message kinds, a community payload as
    // 100 + its kind.
    std::vector<std::size_t> sent() {
        // Empties the queue as it reads, so a second call tells only what was sent since the
        // first, and the driver has room to send again. The offset keeps the two variants apart: a
        // community payload of index 2 reads as 102, a guest message of index 2 as 2.
        std::vector<std::size_t> kinds;
        while (auto m = room_commands.try_recv()) {
            if (auto* community = std::get_if<wire::guest::Community>(&*m))
                kinds.push_back(100 + community::decode_channel_sync(community->data)->index());
            else
                kinds.push_back(m->index());
        }
        return kinds;
    }
    // Signed by the owner against the charter's present revision. The manual clock stands still
    // between calls, so time_offset is what makes one decree later than another.
    community::SignedDecree board(std::string text, std::uint64_t time_offset = 0) {
        return community::sign_decree(c.owner, c.id(), current().charter.revision, now_ms() + time_offset,
                                      community::decree::SetBoard{std::move(text)});
    }
    bool archive_exists() { return std::filesystem::exists(*community_archive_path(c.id())); }
    community::SignedMessage post(std::string text) {
        community::PostStamp stamp;
        // A new key for each post, so the author is never the user and no two posts share one.
        return community::sign_community_post(crypto::Ed25519KeyPair::generate(), c.id(), CHAT, "Luis", text,
                                              now_ms(), stamp)
            .value();
    }
};

TEST_F(ChannelDriver, ARecordLivesWhileWantedThenLingersAndUnreadPostsHoldIt) {
    EXPECT_FALSE(pass());
    EXPECT_FALSE(record());  // nobody wants it

    // Shown in frame 100. With SHOWN_FRAMES at 2 the loop below still finds it wanted in frames
    // 101 and 102, and frame 103 is the first in which it is not.
    state.shown_community = std::pair{c.id(), pass_number};
    state.selected_channels[c.id()] = CHAT;
    pass();
    ASSERT_TRUE(record());
    EXPECT_EQ(record()->store.viewing, CHAT);
    // Shown in one frame counts for two more.
    for (int i = 0; i < 2; ++i) {
        ++pass_number;
        // The clock moves in each round so that an equal last_wanted can only mean that this pass
        // wrote it anew.
        clock.advance(seconds(10));
        pass();
        EXPECT_EQ(record()->last_wanted, clock.steady_now());
    }
    const task::SteadyTime last_wanted = clock.steady_now();
    ++pass_number;
    clock.advance(seconds(10));
    pass();
    ASSERT_TRUE(record());
    EXPECT_EQ(record()->last_wanted, last_wanted);
    EXPECT_FALSE(record()->store.viewing);

    // An unread post holds the record past the linger; viewing it lets go.
    record()->store.unread[CHAT] = 1;
    // Frame 103 ran 10 seconds after the record was last wanted; these 170 more make 180, when the
    // linger is over. From here only the unread count holds the record.
    clock.advance(seconds(180) - seconds(10));
    pass();
    ASSERT_TRUE(record());
    EXPECT_FALSE(record()->room);
    record()->store.unread.clear();
    // Gives the store something to save, so the archive found at the end shows that letting go
    // wrote it out.
    ASSERT_TRUE(community::insert_channel_message(record()->store, current().charter, post("hola"), false,
                                                  community::store_now(clock, clock)));
    // Cleared once more after the insert, because an unread count left by the new post would hold
    // the record just as the one above did.
    record()->store.unread.clear();
    pass();
    EXPECT_FALSE(record());
    // Saved as it went, by the writer off this thread.
    state.archive_writer.finish(std::chrono::steady_clock::now() + std::chrono::seconds(30));
    EXPECT_TRUE(archive_exists());
}

TEST_F(ChannelDriver, TheCallsOrThePagesCommunityIsWantedAndViewingFollowsThePage) {
    struct Row {
        const char* name;
        bool call, page;
        std::optional<std::uint16_t> viewing;
    } rows[] = {
        {"the call's channel", true, false, std::nullopt},
        {"the open page", false, true, CHAT},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh state also drops the record of the row before. Identity and profile have to be
        // set again, since without them no record is made.
        state = CommunityUiState{};
        state.identity = std::make_shared<const identity::IdentityKey>(identity.clone());
        state.own_profile = wire::Profile{"Ana", std::nullopt};
        // Selected in both rows, so the call's row shows that a remembered selection alone does
        // not make a channel viewed.
        state.selected_channels[c.id()] = CHAT;
        if (row.call) want_as_call();
        if (row.page) state.open_channel_page = ChannelRef{c.id(), CHAT};
        pass();
        ASSERT_TRUE(record());
        // Set between two passes: the second pass clears the count if the page shows the channel
        // and leaves it at 3 if only the call wants the community.
        record()->store.unread[CHAT] = 3;
        pass();
        EXPECT_EQ(record()->store.viewing, row.viewing);
        EXPECT_EQ(record()->store.unread.contains(CHAT), !row.viewing);
    }
    // No own profile yet: nothing at all.
    state = CommunityUiState{};
    want_as_call();
    pass();
    EXPECT_FALSE(record());
}

TEST_F(ChannelDriver, ABlockedOrDissolvedCommunityIsReleasedUnsavedInThatPass) {
    struct Row {
        const char* name;
        bool block;
    } rows[] = {{"blocked", true}, {"dissolved", false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Saved anew for each row, so that neither a charter nor a decree from the row before
        // carries over.
        settings.communities = {driver_testing::saved_community(c, sealed(sample_charter()))};
        state.blocked_communities.clear();
        want_as_call();
        pass();
        ASSERT_TRUE(record());
        // An unsaved post makes the difference visible: a record let go after its linger would
        // write it to the archive, while this release must leave no file.
        ASSERT_TRUE(community::insert_channel_message(record()->store, current().charter, post("sin guardar"), true,
                                                      community::store_now(clock, clock)));
        ASSERT_TRUE(record()->store.dirty_since);
        if (row.block) {
            state.blocked_communities.insert(c.id());
        } else {
            community::Charter gone = current().charter;
            gone.dissolved = true;
            // Taken while the settings still hold the old charter; the new one is sealed as its
            // successor and then overwrites it.
            const community::SignedCharter previous = current();
            settings.communities[0].charter = driver_testing::charter_hex(sealed(gone, &previous));
        }
        // The call still points into this community and the clock has not moved, so neither being
        // wanted nor the linger may delay the release.
        pass();
        EXPECT_FALSE(record());
        EXPECT_FALSE(archive_exists());
        // Wanted or not, it gets no record again.
        pass();
        EXPECT_FALSE(record());
    }
}

TEST_F(ChannelDriver, DecreesFromTheRoomAreStoredOnceOnlyWhenTheyChangeAndTheNewest64Stay) {
    want_as_call();
    pass();
    give_room(2, 1);
    const community::SignedDecree first = board("primero");
    from_room(payload::Decrees{{first}});
    EXPECT_TRUE(pass());
    ASSERT_EQ(settings.communities[0].decrees.size(), 1u);
    EXPECT_EQ(current().charter.board, "primero");

    struct Row {
        const char* name;
        std::vector<community::SignedDecree> decrees;
        std::size_t stored;
    } rows[] = {
        {"the same decree again", {first}, 1},
        {"one that changes nothing", {board("primero", 1)}, 1},
    };
    for (Row& row : rows) {
        SCOPED_TRACE(row.name);
        from_room(payload::Decrees{row.decrees});
        EXPECT_FALSE(pass());
        EXPECT_EQ(settings.communities[0].decrees.size(), row.stored);
    }

    std::vector<community::SignedDecree> seventy;
    // Offsets 10 to 79 place these after the decrees above, which used 0 and 1, and in rising
    // order among themselves.
    for (int i = 0; i < 70; ++i) seventy.push_back(board("aviso " + std::to_string(i), 10 + static_cast<std::uint64_t>(i)));
    // Two messages, of 64 and 6 decrees, both waiting when the pass runs, so the cap must hold
    // across them and not just within one.
    from_room(payload::Decrees{{seventy.begin(), seventy.begin() + 64}});
    from_room(payload::Decrees{{seventy.begin() + 64, seventy.end()}});
    EXPECT_TRUE(pass());
    const auto& stored = settings.communities[0].decrees;
    ASSERT_EQ(stored.size(), MAX_STORED_DECREES);
    EXPECT_EQ(stored.back(), to_hex_lower(community::encode_signed_decree(seventy.back())));
    // With "primero" there are 71 decrees for 64 places. The seven oldest go, \"primero\" and
    // seventy[0] to seventy[5], which leaves seventy[6] in front.
    EXPECT_EQ(stored.front(), to_hex_lower(community::encode_signed_decree(seventy[6])));
    EXPECT_EQ(current().charter.board, "aviso 69");
}

TEST_F(ChannelDriver, AForgedCopyFirstDoesNotShutOutTheGenuineDecree) {
    want_as_call();
    pass();
    give_room(2, 1);
    const community::SignedDecree genuine = board("de verdad");
    community::SignedDecree forged = genuine;  // the same signature over another body
    forged.action = community::decree::SetBoard{"falso"};
    // The forged copy stands first. If a copy were known by its signature before that signature
    // was checked, the genuine decree after it would be passed over as already seen.
    from_room(payload::Decrees{{forged, genuine}});
    EXPECT_TRUE(pass());
    EXPECT_EQ(current().charter.board, "de verdad");
    EXPECT_EQ(settings.communities[0].decrees,
              std::vector<std::string>{to_hex_lower(community::encode_signed_decree(genuine))});
}

TEST_F(ChannelDriver, ANewerCharterFromTheRoomIsStoredAndAForeignOneNever) {
    want_as_call();
    pass();
    give_room(2, 1);
    Community other;
    community::Charter renamed = current().charter;
    renamed.name = "De otro";
    // Sealed with another community's keys and dated later than the stored charter, so its age
    // cannot be why it is refused.
    from_room(payload::Charter{community::encode_signed_charter(other.seal(renamed, now_ms() + 10))});
    EXPECT_FALSE(pass());
    EXPECT_EQ(current().charter.name, "Amigos");
    renamed.name = "Nuevo nombre";
    const community::SignedCharter previous = current();
    // Dated now - 999, a millisecond after the stored charter but before the foreign one at now +
    // 10. That it is taken shows the refused charter left no later time behind.
    from_room(payload::Charter{community::encode_signed_charter(sealed(renamed, &previous))});
    EXPECT_TRUE(pass());
    EXPECT_EQ(current().charter.name, "Nuevo nombre");
}

TEST_F(ChannelDriver, AFullQueueHoldsBackTheProofAndGreetingUntilItDrains) {
    want_as_call();
    pass();
    give_room(2, 1, 8);
    CommunityRooms& live = *record();
    // Fills all eight places, so the next pass can send nothing. The sent flags must then stay
    // false, or the proof and greeting would be lost for good.
    for (int i = 0; i < 8; ++i) ASSERT_TRUE(live.room->commands.try_send(wire::guest::Typing{std::nullopt, false}));
    pass();
    EXPECT_FALSE(record()->room->proof_sent);
    EXPECT_FALSE(record()->room->greeted);
    // Besides checking the count this empties the queue, which is what lets the next pass send.
    EXPECT_EQ(sent().size(), 8u);  // only what filled it
    pass();
    const std::size_t member = wire::GuestMessage(wire::guest::Member{}).index();
    const std::size_t summary = 100 + community::ChannelSync(payload::Summary{}).index();
    const std::size_t charter = 100 + community::ChannelSync(payload::Charter{}).index();
    EXPECT_EQ(sent(), (std::vector<std::size_t>{member, summary, charter}));
    EXPECT_TRUE(record()->room->proof_sent);
    EXPECT_TRUE(record()->room->greeted);
    // Both flags are set now, so a further pass must not repeat them.
    pass();
    EXPECT_TRUE(sent().empty());
}

// A summary answer bigger than the room's queue goes on over the next
// passes, in order, instead of losing the parts that did not fit.
TEST_F(ChannelDriver, ASummaryAnswerTheQueueCannotTakeGoesOnOverTheNextPasses) {
    want_as_call();
    pass();
    give_room(1, 1, 2);  // this device hosts
    // Some 180,000 bytes of text in all, so the answer has to be split into many messages while
    // the queue takes two.
    const std::string long_text(900, 'x');
    for (int i = 0; i < 200; ++i)
        ASSERT_TRUE(community::insert_channel_message(record()->store, current().charter,
                                                      post("p" + std::to_string(i) + " " + long_text), false,
                                                      community::store_now(clock, clock)));
    // Lets the room send what it sends unasked; draining it keeps that out of the counts below.
    pass();
    (void)sent();
    // An empty summary from slot 3 says that the peer holds nothing, so all 200 posts are owed to
    // it.
    from_room(payload::Summary{}, 3);
    std::size_t messages = 0;
    std::vector<std::size_t> tail;
    // Ends once the charter and summary have arrived and no answer is waiting. The 40 rounds only
    // bound the loop if that never happens.
    for (int round = 0; round < 40 && !(tail.size() >= 2 && record()->room->answers.empty()); ++round) {
        pass();
        std::size_t in_pass = 0;
        while (auto m = room_commands.try_recv()) {
            ++in_pass;
            auto* sync = std::get_if<wire::guest::Community>(&*m);
            if (!sync) continue;
            EXPECT_EQ(sync->to, std::optional<std::uint16_t>(3));
            auto decoded = community::decode_channel_sync(sync->data);
            ASSERT_TRUE(decoded);
            if (auto* history = std::get_if<payload::History>(&*decoded)) {
                EXPECT_TRUE(tail.empty()) << "history after the charter or summary";
                messages += history->messages.size();
            } else {
                tail.push_back(decoded->index());
            }
        }
        // The queue is emptied after each pass, so its capacity of two is the most one pass can
        // send.
        EXPECT_LE(in_pass, 2u);
    }
    // The sum over all the parts: fewer would mean a part lost at a full queue, more a part sent
    // twice.
    EXPECT_EQ(messages, 200u);
    const std::size_t summary = community::ChannelSync(payload::Summary{}).index();
    const std::size_t charter = community::ChannelSync(payload::Charter{}).index();
    EXPECT_EQ(tail, (std::vector<std::size_t>{charter, summary}));
    EXPECT_TRUE(record()->room->answers.empty());
}

TEST_F(ChannelDriver, AHostsKickIsNoRemovalUnlessTheCharterSaysSo) {
    want_as_call();
    pass();
    // Waits until the first opening has run to its end, so that it cannot add to the count after
    // before is read.
    ASSERT_TRUE(repaints->wait_for_now(1));  // the first opening failed
    const int before = *openings;
    give_room(2, 1);
    ASSERT_TRUE(room_events.try_send(wire::host::Kicked{}));
    pass();
    ASSERT_TRUE(record());
    EXPECT_FALSE(record()->removed);
    EXPECT_FALSE(record()->room);
    ASSERT_TRUE(record()->retry_at);
    // The clock has not moved since the kick, so the difference is the whole delay; advancing by
    // the same five seconds makes the retry due in the next pass.
    EXPECT_EQ(*record()->retry_at - clock.steady_now(), seconds(5));
    clock.advance(seconds(5));
    pass();
    EXPECT_TRUE(record()->pending_open);  // trying again
    ASSERT_TRUE(repaints->wait_for_now(2));
    EXPECT_EQ(*openings, before + 1);

    // Once the owner's charter names the user, the kick is a removal.
    community::Charter without_me = current().charter;
    // The mark is made from the key the user acts with in this community, held by the record, not
    // from the identity key itself.
    without_me.removed = {community::member_mark(record()->store.member_key->public_key())};
    const community::SignedCharter previous = current();
    settings.communities[0].charter = driver_testing::charter_hex(sealed(without_me, &previous));
    give_room(2, 1);
    ASSERT_TRUE(room_events.try_send(wire::host::Kicked{}));
    pass();
    EXPECT_TRUE(record()->removed);
    EXPECT_FALSE(record()->retry_at);
    // Far beyond the five-second retry. The call still wants the community, so the record is there
    // to ask, and it must not have started an opening.
    clock.advance(seconds(600));
    pass();
    EXPECT_FALSE(record()->pending_open);
}

}  // namespace
}  // namespace tolvenar::communities
