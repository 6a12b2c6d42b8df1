// The profile exchange against real link endpoints on loopback, found by id
// through a local directory, on a clock the test moves: friends whose
// programs take fewer forms, one that never answers, ones that cannot be
// reached, and what each answer is cleaned to.
#include "social/profile_exchange.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "codec/frame.h"
#include "invite/community_invite.h"
#include "invite/test_support.h"
#include "pairing/link_requests.h"
#include "pairing/link_session.h"
#include "pairing/test_support.h"

namespace tolvenar::social {
namespace {

using namespace std::chrono_literals;
using pairing::FriendProfile;
using pairing::testing::eventually;
using pairing::testing::inputs_for;
using pairing::testing::listen;
namespace fr = wire::friend_room;

// Kinds of the forms, newest first.
constexpr std::size_t KIND_LOOK = 14, KIND_CARD = 11, KIND_PRESENCE = 8, KIND_ROOM = 5, KIND_INVITE = 3;

// Counts the repaint requests and ignores their delay. The counter is atomic because the task may
// raise it on a runtime thread while the test thread polls it.
class ExchangeRepaints final : public gui::RepaintSink {
public:
    void request_repaint_after(std::chrono::nanoseconds) override { ++count; }
    std::atomic<int> count{0};
};

// How the friend's end takes a request.
enum class FriendEnd : std::uint8_t {
    AnswersUpTo,   // an older program: a form newer than it knows ends the connection unanswered
    Mute,          // reads each request and never answers
    NeverAccepts,  // takes no connection at all
};

// What the friend's end has seen.
struct FriendEndLog {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::size_t> kinds;
    std::size_t attempts = 0;

    void note_attempt() {
        std::lock_guard lock(mutex);
        ++attempts;
        changed.notify_all();
    }
    void note_kind(std::size_t kind) {
        std::lock_guard lock(mutex);
        kinds.push_back(kind);
        changed.notify_all();
    }
    // Returns a copy, so the test can compare it without holding the lock.
    std::vector<std::size_t> seen() {
        std::lock_guard lock(mutex);
        return kinds;
    }
    void wait_for_kinds(std::size_t n) {
        std::unique_lock lock(mutex);
        // The predicate is checked before sleeping too, so a kind noted before the wait began is
        // not missed.
        changed.wait(lock, [&] { return kinds.size() >= n; });
    }
    void wait_for_attempts(std::size_t n) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return attempts >= n; });
    }
};

// The friend's end of the link, in place of its own sessions: answers as
// the real session does for the forms its program knows.
asio::awaitable<void> serve_friend_end(net::NetEndpoint endpoint, std::shared_ptr<pairing::LinkState> state,
                                   FriendEnd program, std::size_t newest_known, std::shared_ptr<FriendEndLog> log) {
    // The request handler needs somewhere to send its events. The receiver is kept but not read,
    // and the wake function does nothing, since these tests look only at the asking side.
    auto [event_sender, event_receiver] = task::make_unbounded_channel<pairing::LinkEvent>();
    const pairing::LinkEventSender events{std::move(event_sender), std::make_shared<const std::function<void()>>([] {})};
    // These hold what the friend's end has taken for as long as the coroutine runs. As loop
    // variables they would be destroyed at the end of each round, and the asking side could then
    // see a closed connection instead of silence or a complete reply.
    std::vector<p2p::Incoming> unanswered;
    std::vector<p2p::Connection> connections;
    std::vector<p2p::BiStream> streams;
    for (;;) {
        auto attempt = co_await endpoint->accept_incoming();
        // A closed endpoint yields no more attempts, which ends the loop.
        if (!attempt) co_return;
        // Noted before the end decides what to do, so that attempts left unaccepted are counted as
        // well.
        log->note_attempt();
        if (program == FriendEnd::NeverAccepts) {
            // Keeps the attempt open without accepting or refusing it, so the asking side runs
            // into its own time limit.
            unanswered.push_back(attempt.release_value());
            continue;
        }
        auto connection = co_await attempt->accept();
        if (!connection) continue;
        auto stream = co_await connection->accept_bi();
        if (!stream) continue;
        auto request = co_await codec::read_frame<wire::LinkMessage>(stream->recv);
        if (!request) continue;
        // The kind is the position of the message in the variant, which is what the KIND constants
        // are compared with.
        const std::size_t kind = request->index();
        // Logged before any reply goes out, so once the asking side has finished its series the
        // log already shows every form read.
        log->note_kind(kind);
        if (program == FriendEnd::Mute || kind > newest_known) {
            // An older program cannot read a newer form and closes the
            // connection; a mute one holds it.
            if (program == FriendEnd::Mute) {
                connections.push_back(connection.release_value());
                streams.push_back(stream.release_value());
            } else {
                connection->close(0, "");
            }
            continue;
        }
        // Read from the runtime's clock, which the test moves by hand, so the handler sees the
        // same time as the exchange.
        const task::SteadyTime now = co_await task::steady_now();
        // The real handler builds the reply. Refusals and the matching of the answer's form to the
        // request are thus the program's own behaviour, not something imitated here.
        pairing::Handled handled =
            pairing::handle_link_request(*state, connection->remote_id(), request.release_value(), std::nullopt, events, now);
        // The stream is finished only after the whole reply was written.
        if (co_await codec::write_frame(stream->send, handled.reply)) (void)co_await stream->send.finish();
        connections.push_back(connection.release_value());
        streams.push_back(stream.release_value());
    }
}

class ProfileExchange : public ::testing::Test {
protected:
    // Stops the coroutines before the members go, as the serving one still uses the friend's
    // endpoint and state.
    void TearDown() override { tasks.cancel_all(); }

    // Bea's end, answering as `program` does, with her profile set.
    void start_bea(FriendEnd program, std::size_t newest_known = KIND_LOOK) {
        // Both ends list each other as mutual friends; without that the friend's end would refuse.
        bea = listen(runtime, inputs_for(bea_identity, "Bea", {{pairing::testing::id_of(ana_identity), pairing::FriendState::Mutual}}));
        ASSERT_TRUE(bea);
        // The endpoint's own sessions must stop taking connections first, or they would compete
        // with `serve_friend_end` for each attempt.
        ASSERT_TRUE(pairing::testing::stop_accepting(*bea));
        // The room, presence, card and decoration all differ from their defaults, so a form that
        // lost one of them, or carried one too many, would show in the comparison with `bea_as`.
        pairing::set_own_room(*bea->state, wire::FriendRoom(fr::Open{room_link}));
        pairing::set_own_presence(*bea->state, wire::Availability::Away, "Pescando");
        pairing::set_own_card(*bea->state, wire::Card{"Hola", 4, std::nullopt}, "bea.b");
        wire::Decor decor;
        decor.frame = 2;
        decor.pronouns = "ella";
        pairing::set_own_decor(*bea->state, decor, std::nullopt);
        // A new log for each start, so the kinds seen begin from empty again.
        log = std::make_shared<FriendEndLog>();
        tasks.spawn(serve_friend_end(bea->endpoint, bea->state, program, newest_known, log));
    }

    // Bea's end goes; Ana forgets her address and her steps.
    void stop_bea() {
        // The serving coroutine is cancelled before its endpoint is closed and released.
        tasks.cancel_all();
        // Her next end has the same id: the relay must have let this one go
        // before it comes, or Ana's attempts may still be led to this one.
        bea->endpoint->close();
        runtime.block_on(bea->endpoint->wait_closed());
        bea.reset();
        {
            std::lock_guard lock(ana->addresses_mutex);
            // A kept address could lead the next exchange to the closed endpoint.
            ana->addresses.clear();
        }
        std::lock_guard lock(ana->reachability_mutex);
        // A kept step would make the next row start from an older form than `Look`.
        ana->reachability.clear();
    }

    void start_exchange(const UserId& id) {
        tasks.spawn(friend_exchange_task(events_in, ana, repaints, id));
    }

    // The one event of the task, once it has asked for its frame.
    SocialEvent event_of_task(int repaints_before) {
        // The task sends its event before it asks for the repaint, so once the repaint is counted
        // the event must already be in the channel.
        EXPECT_TRUE(eventually([&] { return repaints->count.load() > repaints_before; })) << "no repaint";
        auto event = events_out.try_recv();
        EXPECT_TRUE(event.has_value()) << "no event";
        // A second read must find nothing, and the count may have risen by one only: each task
        // gives one event and one repaint.
        EXPECT_FALSE(events_out.try_recv().has_value()) << "a second event";
        EXPECT_EQ(repaints->count.load(), repaints_before + 1);
        // The missing event has already been reported as a failure above; this value only lets the
        // test go on.
        if (!event) return social_event::ProfileGone{};
        return event.release_value();
    }

    std::map<pairing::PeerId, pairing::Reachability> steps() {
        // Copies the table under its lock, as the exchange changes it from the runtime.
        std::lock_guard lock(ana->reachability_mutex);
        return ana->reachability;
    }

    // Bea's own profile as a form that far back carries it.
    FriendProfile bea_as(std::size_t kind) {
        // Starts from the full profile and takes away what the form cannot carry. The limits add
        // up: kind 8 loses the card and the decoration but keeps the presence, while kinds 5 and 3
        // lose all three. The room stays throughout, because even kind 3 carries an open room's
        // invitation.
        FriendProfile want = pairing::snapshot_link_profile(*bea->state);
        if (kind <= KIND_ROOM) {
            want.availability = wire::Availability::Available;
            want.activity.reset();
        }
        if (kind <= KIND_PRESENCE) want.card = wire::FriendCard{};
        if (kind <= KIND_CARD) want.decor = wire::FriendLook{};
        return want;
    }

    // Members are built in the order they stand in, and later ones use earlier ones: the runtime
    // needs the clock, the tasks need the runtime, and the two links need the runtime and the
    // identities.
    pairing::testing::LinkServers servers;
    std::shared_ptr<task::ManualClock> clock = std::make_shared<task::ManualClock>(std::chrono::system_clock::now());
    task::Runtime runtime{task::testing::options(3, clock)};
    task::TaskSet tasks{runtime.executor()};
    identity::IdentityKey ana_identity = identity::IdentityKey::generate();
    identity::IdentityKey bea_identity = identity::IdentityKey::generate();
    const UserId bea_id = pairing::testing::id_of(bea_identity);
    std::shared_ptr<pairing::LinkHandle> ana =
        listen(runtime, inputs_for(ana_identity, "Ana", {{pairing::testing::id_of(bea_identity), pairing::FriendState::Mutual}}));
    std::shared_ptr<pairing::LinkHandle> bea;
    std::shared_ptr<FriendEndLog> log;
    const std::string room_link = invite::testing::link_of_size(300);
    std::pair<task::Sender<SocialEvent>, task::Receiver<SocialEvent>> channel = task::make_unbounded_channel<SocialEvent>();
    // These two are references into `channel`, which must therefore be declared before them.
    task::Sender<SocialEvent>& events_in = channel.first;
    task::Receiver<SocialEvent>& events_out = channel.second;
    std::shared_ptr<ExchangeRepaints> repaints = std::make_shared<ExchangeRepaints>();
};

// How far back a friend's program goes decides the forms offered, the step
// remembered and the profile announced.
TEST_F(ProfileExchange, OneFormOlderForEachFormTheFriendLeftUnanswered) {
    // Listening may fail and leave this null, so each test checks it before use.
    ASSERT_TRUE(ana);
    struct Row {
        const char* name;
        std::size_t newest_known;
        std::vector<std::size_t> offered;
        std::optional<std::uint8_t> step;
    };
    // The step names the newest form left unanswered, one less than the form that worked. A friend
    // that knows kinds up to 8 leaves 14 and 11 unanswered, which records 0 and then 1, and
    // answers the third form. One that knows only 3 leaves four unanswered and ends at step 3.
    const Row rows[] = {
        {"an up-to-date friend", KIND_LOOK, {KIND_LOOK}, std::nullopt},
        {"a program that takes forms up to 8", KIND_PRESENCE, {KIND_LOOK, KIND_CARD, KIND_PRESENCE}, 1},
        {"a program that takes only form 3", KIND_INVITE, {KIND_LOOK, KIND_CARD, KIND_PRESENCE, KIND_ROOM, KIND_INVITE}, 3},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        start_bea(FriendEnd::AnswersUpTo, row.newest_known);
        // Repaints add up over the rows, so each exchange is measured from the count just before
        // it.
        const int before = repaints->count.load();
        start_exchange(bea_id);
        SocialEvent event = event_of_task(before);
        EXPECT_EQ(log->seen(), row.offered);
        const auto* announced = std::get_if<social_event::ProfileAnnounced>(&event);
        ASSERT_TRUE(announced);
        EXPECT_EQ(announced->friend_id, bea_id);
        // The last form offered is the one answered, so it decides how much of the friend's
        // profile comes back.
        EXPECT_EQ(announced->profile, bea_as(row.offered.back()));
        const auto table = steps();
        if (row.step) {
            ASSERT_TRUE(table.contains(bea_id));
            EXPECT_EQ(table.at(bea_id).outcome, *row.step);
            // The clock stands still unless the test moves it, so the times can be compared
            // exactly.
            EXPECT_EQ(table.at(bea_id).recorded, clock->steady_now());
        } else {
            // An answer to the first form records nothing, since there is nothing to skip next
            // time.
            EXPECT_FALSE(table.contains(bea_id));
        }

        // Within the ten minutes the friend is offered the form it took,
        // and nothing more is remembered.
        clock->advance(300s);
        const int again = repaints->count.load();
        start_exchange(bea_id);
        EXPECT_TRUE(std::holds_alternative<social_event::ProfileAnnounced>(event_of_task(again)));
        std::vector<std::size_t> offered = row.offered;
        // One more offer only: the series starts directly at the form that was answered before.
        offered.push_back(row.offered.back());
        EXPECT_EQ(log->seen(), offered);
        const auto later = steps();
        EXPECT_EQ(later.contains(bea_id), row.step.has_value());
        if (row.step) {
            // The time of the step is unchanged after a success. A step is not renewed by use, so
            // the newest form is tried again 600 s after it was recorded, however often the friend
            // answers in between.
            EXPECT_EQ(later.at(bea_id).recorded, clock->steady_now() - 300s);
        }

        stop_bea();
    }
}

// The first form comes from the step remembered, unless it has aged out;
// every task drops the aged steps of every friend.
TEST_F(ProfileExchange, TheFirstFormFollowsTheStepUntilItIsTenMinutesOld) {
    ASSERT_TRUE(ana);
    // One end serves all the rows; it takes every form, so whichever form comes first is also the
    // last.
    start_bea(FriendEnd::AnswersUpTo);
    const UserId other = pairing::testing::id_of(identity::IdentityKey::generate());
    const UserId another = pairing::testing::id_of(identity::IdentityKey::generate());
    struct Row {
        const char* name;
        std::optional<std::uint8_t> step;
        std::chrono::seconds age;
        std::size_t first;
    };
    // The first form is the step plus one: step 1 leads to form 2, kind 8. At 599 s the step still
    // counts, at 600 s it is dropped and the newest form returns.
    const Row rows[] = {
        {"no step", std::nullopt, 0s, KIND_LOOK},
        {"step 0", 0, 0s, KIND_CARD},
        {"step 1, 599 s old", 1, 599s, KIND_PRESENCE},
        {"step 2", 2, 10s, KIND_ROOM},
        {"step 3", 3, 10s, KIND_INVITE},
        {"step 3, 600 s old", 3, 600s, KIND_LOOK},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        {
            std::lock_guard lock(ana->reachability_mutex);
            // The previous row's step must go, or the row without one would inherit it.
            ana->reachability.clear();
        }
        const task::SteadyTime now = clock->steady_now();
        // The step is backdated instead of moving the clock, so the rows do not age one another's
        // entries.
        if (row.step) pairing::set_friend_reachability(*ana, bea_id, *row.step, now - row.age);
        // Exactly 600 s old, and belonging to a friend who takes no part in the exchange, so its
        // absence afterwards shows that the sweep covers every friend.
        pairing::set_friend_reachability(*ana, other, 2, now - FORM_STEP_LIFE);
        // One second younger, at 599 s, and must survive the same sweep.
        pairing::set_friend_reachability(*ana, another, 2, now - FORM_STEP_LIFE + 1s);
        // The log runs on across the rows, so only the growth from here belongs to this one.
        const std::size_t seen = log->seen().size();
        const int before = repaints->count.load();
        start_exchange(bea_id);
        const SocialEvent event = event_of_task(before);
        EXPECT_TRUE(std::holds_alternative<social_event::ProfileAnnounced>(event));
        const auto offered = log->seen();
        // One more request: the form offered first was answered and no other followed.
        ASSERT_EQ(offered.size(), seen + 1);
        EXPECT_EQ(offered.back(), row.first);
        const auto table = steps();
        EXPECT_FALSE(table.contains(other));
        EXPECT_TRUE(table.contains(another));
        // The friend's own step stays only if it was set and is younger than 600 s; an answered
        // exchange neither adds nor removes one.
        EXPECT_EQ(table.contains(bea_id), row.step && row.age < FORM_STEP_LIFE);
    }
}

// A friend that takes the connection and never answers: each form waits
// out its reply, then the next older one goes.
TEST_F(ProfileExchange, AFriendThatNeverAnswersIsOfferedEveryFormInTurn) {
    ASSERT_TRUE(ana);
    start_bea(FriendEnd::Mute);
    const int before = repaints->count.load();
    start_exchange(bea_id);
    const std::vector<std::size_t> forms{KIND_LOOK, KIND_CARD, KIND_PRESENCE, KIND_ROOM, KIND_INVITE};
    for (std::size_t i = 0; i < forms.size(); ++i) {
        // Waits until the friend's end has read the form, so the clock is not moved while the
        // request is still on its way.
        log->wait_for_kinds(i + 1);
        EXPECT_EQ(log->seen().back(), forms[i]);
        // Not one form older before the reply's 10 s are out.
        clock->wait_for_timer_due_at(clock->steady_now() + pairing::REPLY_LIMIT);
        // Stops 1 ms before the limit, where no older form may have been sent yet.
        clock->advance(pairing::REPLY_LIMIT - 1ms);
        EXPECT_EQ(log->seen().size(), i + 1);
        // The last millisecond ends the wait. It brings the next form or, after the fifth, the end
        // of the series.
        clock->advance(1ms);
    }
    const SocialEvent event = event_of_task(before);
    ASSERT_TRUE(std::holds_alternative<social_event::ProfileGone>(event));
    EXPECT_EQ(std::get<social_event::ProfileGone>(event).friend_id, bea_id);
    EXPECT_EQ(log->seen(), forms);
    const auto table = steps();
    ASSERT_TRUE(table.contains(bea_id));
    // The step is that of `Room`, although `Invite` went unanswered too: silence after the last
    // form is not recorded, as there is nothing older to offer.
    EXPECT_EQ(table.at(bea_id).outcome, 3);
}

// A friend that cannot be reached says nothing of its program: it is gone
// after one exchange, nothing is remembered, and when it is back it gets
// the newest form.
TEST_F(ProfileExchange, AFriendThatCannotBeReachedIsGoneAndNothingIsRemembered) {
    ASSERT_TRUE(ana);
    struct Row {
        const char* name;
        bool listening;  // else no address was ever published
    };
    const Row rows[] = {
        {"no address", false},
        {"the 20 s pass while it takes no connection", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The row without an address runs first, before any end was started, so there is nothing
        // for the lookup to find.
        if (row.listening) start_bea(FriendEnd::NeverAccepts);
        const int before = repaints->count.load();
        start_exchange(bea_id);
        if (row.listening) {
            // The exchange's 20 s run from before the lookup.
            log->wait_for_attempts(1);
            clock->advance(pairing::EXCHANGE_LIMIT);
        }
        const SocialEvent event = event_of_task(before);
        ASSERT_TRUE(std::holds_alternative<social_event::ProfileGone>(event));
        EXPECT_EQ(std::get<social_event::ProfileGone>(event).friend_id, bea_id);
        // A step recorded here would wrongly hold the friend to older forms for ten minutes after
        // merely being offline.
        EXPECT_TRUE(steps().empty());
        // `log` and `bea` exist only when an end was started, so the row without one must not
        // touch them.
        if (row.listening) {
            EXPECT_TRUE(log->seen().empty());
            stop_bea();
        }
    }

    // Back online, with the newest program: the newest form at once.
    start_bea(FriendEnd::AnswersUpTo);
    const int before = repaints->count.load();
    start_exchange(bea_id);
    const SocialEvent event = event_of_task(before);
    ASSERT_TRUE(std::holds_alternative<social_event::ProfileAnnounced>(event));
    EXPECT_EQ(std::get<social_event::ProfileAnnounced>(event).profile, bea_as(KIND_LOOK));
    // A single request of the newest kind shows that the failed exchanges left no trace on the
    // next one.
    EXPECT_EQ(log->seen(), std::vector<std::size_t>{KIND_LOOK});
}

// A refusal is an answer: the friend does not take this from us, whatever
// the form, so no older one is tried.
TEST_F(ProfileExchange, ARefusalEndsTheSeriesAtTheFirstForm) {
    ASSERT_TRUE(ana);
    start_bea(FriendEnd::AnswersUpTo);
    // Clears the friend's list after the end was started, so the real handler no longer finds the
    // asking side among its friends and refuses.
    pairing::set_link_friends(*bea->state, {}, true);
    const int before = repaints->count.load();
    start_exchange(bea_id);
    EXPECT_TRUE(std::holds_alternative<social_event::ProfileGone>(event_of_task(before)));
    // A reply of any sort ends the series. The refusal does not match the form sent, so it is
    // cleaned to none and reported as gone, with no step recorded.
    EXPECT_EQ(log->seen(), std::vector<std::size_t>{KIND_LOOK});
    EXPECT_TRUE(steps().empty());
}

// A friend's room announced as a community invite arrives as only "in a
// room": Join never hands it on.
TEST_F(ProfileExchange, ACommunityInviteAsTheRoomArrivesAsInARoom) {
    ASSERT_TRUE(ana);
    start_bea(FriendEnd::AnswersUpTo);
    // Replaces the room link set by `start_bea` before the exchange begins, so the first answer
    // already carries the community invite.
    pairing::set_own_room(*bea->state, wire::FriendRoom(fr::Open{invite::community_invite_text(invite::CommunityKeys{})}));
    const int before = repaints->count.load();
    start_exchange(bea_id);
    const SocialEvent event = event_of_task(before);
    ASSERT_TRUE(std::holds_alternative<social_event::ProfileAnnounced>(event));
    // The invite text is gone altogether: what remains is a closed room, for which no join button
    // is drawn.
    EXPECT_EQ(std::get<social_event::ProfileAnnounced>(event).profile.room, wire::FriendRoom(fr::Closed{}));
}

// What each answer is cleaned to, rule by rule at its limits; an answer in
// another form than the one sent is none.
TEST(ProfileAnswers, CleanedRuleByRule) {
    using wire::FriendRoom;
    // Builds an answer in the newest form with just a name, then lets the row change the one field
    // it is about.
    const auto look = [](auto change) {
        wire::Profile5 form{"Bea", std::nullopt, {}, {}, {}};
        change(form);
        return wire::LinkReply(form);
    };
    // The expected profile starts from the defaults with the same name. A row that leaves it
    // unchanged therefore says that the field sent was dropped.
    const auto want = [](auto change) {
        FriendProfile profile;
        profile.name = "Bea";
        change(profile);
        return std::optional<FriendProfile>(profile);
    };
    // Pairs the room as sent with the room as kept; the two differ where the text is not an
    // invitation Join could use.
    const auto room_as = [&](std::optional<FriendRoom> sent, std::optional<FriendRoom> kept) {
        return std::pair(look([&](wire::Profile5& f) { f.room = sent; }), want([&](FriendProfile& p) { p.room = kept; }));
    };
    // The availability is set to something other than the default, to show that it survives when
    // the activity is dropped.
    const auto activity_as = [&](std::string sent, std::optional<std::string> kept) {
        return std::pair(look([&](wire::Profile5& f) { f.presence = {wire::Availability::DoNotDisturb, sent}; }),
                         want([&](FriendProfile& p) {
                             p.availability = wire::Availability::DoNotDisturb;
                             p.activity = kept;
                         }));
    };
    const auto handle_as = [&](std::string sent, std::string kept) {
        return std::pair(look([&](wire::Profile5& f) { f.card.handle = sent; }),
                         want([&](FriendProfile& p) { p.card.handle = kept; }));
    };
    // A badge is kept whole or not at all, so the expected status is either the one sent or left
    // at its default.
    const auto badge_as = [&](std::size_t text_bytes, std::size_t signature_bytes, bool kept) {
        const wire::Signed badge{std::string(text_bytes, 'b'), wire::Bytes(signature_bytes, 7)};
        return std::pair(look([&](wire::Profile5& f) { f.look.status = badge; }), want([&](FriendProfile& p) {
                             if (kept) p.decor.status = badge;
                         }));
    };
    // At the longest length accepted, so that the row which adds a single space goes over the
    // limit.
    const std::string link = invite::testing::link_of_size(2048);
    const std::string community = invite::community_invite_text(invite::CommunityKeys{});
    const Fingerprint digest{1, 2, 3, 4, 5, 6, 7, 8};

    struct Row {
        const char* name;
        std::pair<wire::LinkReply, std::optional<FriendProfile>> answer;
        // Rows that leave this out are read as answers to the newest form.
        ProfileForm sent = ProfileForm::Look;
    };
    // Most limits are tested on both sides: a handle of 24 characters and one of 25, a badge proof
    // of 32,768 bytes and one of 32,769. Names, activities and bios that are too long are cut,
    // while an unfit handle or badge is dropped whole. The activity row splits its literal in two
    // so that the letter after the control character is not read as part of the hex escape.
    const Row rows[] = {
        {"a name of 33 characters keeps 32",
         {look([](wire::Profile5& f) { f.name = std::string(33, 'n'); }),
          want([](FriendProfile& p) { p.name = std::string(32, 'n'); })}},
        {"a blank name is the placeholder",
         {look([](wire::Profile5& f) { f.name = " \t"; }), want([](FriendProfile& p) { p.name = "Anónimo"; })}},
        {"an invite of 2,048 bytes stays", room_as(FriendRoom(fr::Open{link}), FriendRoom(fr::Open{link}))},
        {"the same invite with a space, 2,049 bytes, is only in a room",
         room_as(FriendRoom(fr::Open{link + " "}), FriendRoom(fr::Closed{}))},
        {"a room code stays", room_as(FriendRoom(fr::Open{"ABC123"}), FriendRoom(fr::Open{"ABC123"}))},
        {"a community invite is only in a room", room_as(FriendRoom(fr::Open{community}), FriendRoom(fr::Closed{}))},
        {"a phone link is only in a room",
         room_as(FriendRoom(fr::Open{"tolvenar://vincular/ABCDEFGH"}), FriendRoom(fr::Closed{}))},
        {"any other text is only in a room", room_as(FriendRoom(fr::Open{"hola"}), FriendRoom(fr::Closed{}))},
        {"a private room stays", room_as(FriendRoom(fr::Private{}), FriendRoom(fr::Private{}))},
        {"form 3: an invite is the room", {wire::LinkReply(wire::Profile1{"Bea", link}),
                                           want([&](FriendProfile& p) { p.room = FriendRoom(fr::Open{link}); })},
         ProfileForm::Invite},
        {"form 3: a community invite is only in a room",
         {wire::LinkReply(wire::Profile1{"Bea", community}),
          want([](FriendProfile& p) { p.room = FriendRoom(fr::Closed{}); })},
         ProfileForm::Invite},
        {"form 3: no invite, no room", {wire::LinkReply(wire::Profile1{"Bea", std::nullopt}), want([](FriendProfile&) {})},
         ProfileForm::Invite},
        {"an activity of 48 characters stays", activity_as(std::string(48, 'g'), std::string(48, 'g'))},
        {"an activity of 60 characters keeps 48", activity_as(std::string(60, 'g'), std::string(48, 'g'))},
        {"an activity of spaces is none", activity_as("    ", std::nullopt)},
        {"an activity's white space and controls", activity_as(" a \t b\x01" "c ", "a bc")},
        {"theme 8 stays, the banner goes, the digest stays",
         {look([&](wire::Profile5& f) { f.card = {{"Hola", 8, wire::Bytes{0xFF, 0xD8, 0xFF}}, "", digest}; }),
          want([&](FriendProfile& p) { p.card = {{"Hola", 8, std::nullopt}, "", digest}; })}},
        {"theme 9 is 0", {look([](wire::Profile5& f) { f.card.card.theme = 9; }), want([](FriendProfile&) {})}},
        {"a bio of 200 characters keeps 190",
         {look([](wire::Profile5& f) { f.card.card.bio = std::string(200, 'b'); }),
          want([](FriendProfile& p) { p.card.card.bio = std::string(190, 'b'); })}},
        {"a handle of 3 characters stays", handle_as("abc", "abc")},
        {"a handle of 2 characters is none", handle_as("ab", "")},
        {"a handle of 24 characters stays", handle_as(std::string(24, 'h'), std::string(24, 'h'))},
        {"a handle of 25 characters is none", handle_as(std::string(25, 'h'), "")},
        {"a handle with two dots in a row is none", handle_as("a..b", "")},
        {"a handle in capitals after @s", handle_as(" @@Bea.B ", "bea.b")},
        {"pronouns on one line, style bytes as sent",
         {look([](wire::Profile5& f) {
              // The ends are trimmed and the run of spaces and the line break between the words
              // becomes one space.
              f.look.decor.pronouns = "  ella \n elle ";
              f.look.decor.name_style = 200;
              f.look.decor.colors = wire::Array<6>{1, 2, 3, 4, 5, 6};
          }),
          want([](FriendProfile& p) {
              p.decor.decor.pronouns = "ella elle";
              p.decor.decor.name_style = 200;
              p.decor.decor.colors = wire::Array<6>{1, 2, 3, 4, 5, 6};
          })}},
        {"a badge proof of 32,768 bytes and 64 signature bytes stays", badge_as(32'768, 64, true)},
        {"a badge proof of 32,769 bytes goes", badge_as(32'769, 64, false)},
        {"a badge signature of 63 bytes goes", badge_as(10, 63, false)},
        {"form 8 leaves the card and the look empty",
         {wire::LinkReply(wire::Profile3{"Bea", std::nullopt, {wire::Availability::Away, "Pescando"}}),
          want([](FriendProfile& p) {
              p.availability = wire::Availability::Away;
              p.activity = "Pescando";
          })},
         ProfileForm::Presence},
        {"an answer in an older form than sent", {wire::LinkReply(wire::Profile4{"Bea", std::nullopt, {}, {}}), std::nullopt}},
        {"an answer in a newer form than sent", {look([](wire::Profile5&) {}), std::nullopt}, ProfileForm::Card},
        {"a refusal", {wire::LinkReply(wire::link::Denied{}), std::nullopt}},
    };
    // Calls the cleaning directly, without link or runtime, so a failure here lies in the reading
    // of an answer and not in the exchange.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(profile_from_answer(row.answer.first, row.sent), row.answer.second);
    }
}

}  // namespace
}  // namespace tolvenar::social
