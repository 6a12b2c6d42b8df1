/*
 * Checks what friend link events do to the application by running handle_friend_event against a
 * scripted host. The first test walks a table: each row prepares a fresh FakeHost, builds one
 * event, and states the exact notices, the number of settings saves and the state expected
 * afterwards. Small lambdas build the events and starting states that several rows share, so rows
 * differing in one setting can be compared directly. The second test joins two real links on a
 * runtime and lets the automatic answer to a second caller travel back to that caller.
 */
#include "links/friend_events.h"

#include <gtest/gtest.h>

#include "links/test_support.h"
#include "pairing/test_support.h"
#include "task/test_support.h"

namespace tolvenar::links {
namespace {

using namespace std::chrono_literals;
using testing::FakeHost;
using testing::PushedNotice;
namespace ev = pairing::link_event;

const settings_store::UserId BO{1}, CAI{2};

// Uses the id's bytes as a key seed and returns the id derived from it, so user(BO) is a different
// value from BO itself.
identity::UserId user(const settings_store::UserId& id) {
    // The ids of these rows need not be curve points, except where a ban names them.
    return identity::IdentityKey::from_seed(id).user_id();
}

// The peer id for rows with a sanction. The bans are keyed by user(BO), so an event carrying plain
// BO would not match the entry and the row would test nothing.
settings_store::UserId banned_id() { return user(BO).bytes(); }

// The same 32 bytes serve as the key pair's seed and as the second secret. That is why the saved
// text form is a single byte repeated, which keys_hex can predict.
std::unique_ptr<pairing::RoomKeySet> keys(std::uint8_t fill) {
    std::array<std::uint8_t, 32> seed;
    seed.fill(fill);
    auto set = std::make_unique<pairing::RoomKeySet>(
        pairing::RoomKeySet{crypto::Ed25519KeyPair::from_seed(seed), SecretArray<32>(seed)});
    return set;
}

// The text expected in a saved room for keys(fill): two hex digits for each of the 64 secret
// bytes. For fill 7 the high half gives '0' and the low half '7', so the result is "07" repeated
// 64 times, 128 characters.
std::string keys_hex(std::uint8_t fill) {
    std::string byte(2, '0');
    const char* digits = "0123456789abcdef";
    byte[0] = digits[fill >> 4];
    byte[1] = digits[fill & 15];
    std::string out;
    for (int i = 0; i < 64; ++i) out += byte;
    return out;
}

// One case of the table. The event is a function rather than a value, so the key set or profile it
// owns is built anew when the loop reaches the row.
struct Row {
    const char* name;
    std::function<void(FakeHost&)> before;
    std::function<pairing::LinkEvent()> event;
    // Compared whole and in order, so an empty list asserts that nothing was pushed. The fields of
    // an entry are the text, whether the notice is good, and whether it may show as a tray
    // balloon.
    std::vector<PushedNotice> notices;
    // An exact count: 0 also asserts that the event left the settings file alone.
    int saves;
    std::function<void(FakeHost&)> check;
};

void no_setup(FakeHost&) {}
void no_check(FakeHost&) {}

std::vector<Row> rows() {
    // Stores Bo under an old name while the events say "Bo", so a row using friend_is also proves
    // that the stored name was renewed.
    const auto bo_friend = [](settings_store::FriendState state) {
        return [state](FakeHost& host) { host.stored.friends.push_back({BO, "Viejo", state}); };
    };
    const auto request = [] { return pairing::LinkEvent(ev::FriendStateChanged{BO, "Bo", pairing::FriendState::Received}); };
    const auto mutual = [] { return pairing::LinkEvent(ev::FriendStateChanged{BO, "Bo", pairing::FriendState::Mutual}); };
    // The dirty flag is expected only where the friend's state changed. A repeated request still
    // saves once, but leaves the flag false and pushes no notice.
    const auto friend_is = [](settings_store::FriendState state, bool dirty) {
        return [state, dirty](FakeHost& host) {
            ASSERT_EQ(host.stored.friends.size(), 1u);
            EXPECT_EQ(host.stored.friends[0], (settings_store::Friend{BO, "Bo", state}));
            EXPECT_EQ(host.social_state.friend_list_dirty, dirty);
        };
    };
    // A time in the entry means the knock was sent; an empty value, as in the next helper, means
    // it is still on its way. Only the first makes a refusal worth a notice or turns an invitation
    // into being let in.
    const auto knocked = [](FakeHost& host) { host.social_state.asked_to_join[BO] = social::Instant{1h}; };
    const auto knock_on_its_way = [](FakeHost& host) { host.social_state.asked_to_join[BO] = std::nullopt; };
    const auto invite = [] { return pairing::LinkEvent(ev::InvitedToRoom{BO, "Bo", "tolvenar2:sala"}); };
    const auto gift = [](std::string room, bool is_private) {
        return [room, is_private] { return pairing::LinkEvent(ev::RoomGiven{BO, "Bo", room, keys(7), is_private}); };
    };
    const auto call = [](settings_store::UserId from, std::uint64_t id) {
        return [from, id] { return pairing::LinkEvent(ev::IncomingCall{from, "Bo", id, "tolvenar2:llamada"}); };
    };
    const auto answer = [](std::uint64_t id, wire::CallReply reply) {
        return [id, reply] { return pairing::LinkEvent(ev::CallAnswered{BO, id, reply}); };
    };
    // Places call 5 to Bo from inside a room. The rows vary whether the room was opened for the
    // call and how many people are in it, because both decide if the room is left when Bo cannot
    // talk.
    const auto calling_bo = [](bool opened, std::size_t people) {
        return [opened, people](FakeHost& host) {
            host.outgoing = DirectCall{"Bo", {}, {}, BO, 5, opened, true};
            host.room_view.slot = RoomView::Slot::InRoom;
            host.room_view.facts.people = people;
        };
    };
    // Call 5 from Bo is already ringing. Later events either match its id and caller or must leave
    // it in place.
    const auto ringing_from_bo = [](FakeHost& host) {
        host.incoming = IncomingCall{"Bo", BO, 5, "tolvenar2:llamada", {}, {}};
    };
    const std::string missed = "Missed call from Bo";

    return {
        {"a stranger's request", no_setup, request, {{"Bo wants to be your friend", true, true}}, 1,
         friend_is(settings_store::FriendState::Received, true)},
        {"the same request again", bo_friend(settings_store::FriendState::Received), request, {}, 1,
         friend_is(settings_store::FriendState::Received, false)},
        {"a request while not disturbing", [](FakeHost& h) { h.stored.availability = settings_store::Availability::DoNotDisturb; },
         request, {{"Bo wants to be your friend", true, false}}, 1, friend_is(settings_store::FriendState::Received, true)},
        {"a request with friend notices off", [](FakeHost& h) { h.stored.notify_friends = false; }, request,
         {{"Bo wants to be your friend", true, false}}, 1, friend_is(settings_store::FriendState::Received, true)},
        {"a request from a banned sender", [](FakeHost& h) { h.bans[user(BO)] = documents::Sanction{}; },
         [] { return pairing::LinkEvent(ev::FriendStateChanged{banned_id(), "Bo", pairing::FriendState::Received}); },
         {}, 0, [](FakeHost& h) { EXPECT_TRUE(h.stored.friends.empty()); }},
        {"a ban that has ended",
         [](FakeHost& h) {
             // The entry is still in the list and differs from the row above only by its end time.
             // The request now gets through, with a notice and a save, so a listed ban alone is
             // not enough to block.
             documents::Sanction ended;
             ended.until = 1'000;
             h.bans[user(BO)] = ended;
         },
         [] { return pairing::LinkEvent(ev::FriendStateChanged{banned_id(), "Bo", pairing::FriendState::Received}); },
         {{"Bo wants to be your friend", true, true}}, 1, [](FakeHost& h) { EXPECT_EQ(h.stored.friends.size(), 1u); }},
        {"a restriction does not filter",
         [](FakeHost& h) {
             // The same sender is listed with no end time, but under another kind. Only a ban
             // keeps a request out, so the friend is stored as usual.
             documents::Sanction restriction;
             restriction.kind = documents::SanctionKind::Restriction;
             h.bans[user(BO)] = restriction;
         },
         [] { return pairing::LinkEvent(ev::FriendStateChanged{banned_id(), "Bo", pairing::FriendState::Received}); },
         {{"Bo wants to be your friend", true, true}}, 1, [](FakeHost& h) { EXPECT_EQ(h.stored.friends.size(), 1u); }},
        {"a sent request answered", bo_friend(settings_store::FriendState::Sent), mutual, {{"Bo and you are now friends", true, false}},
         1, friend_is(settings_store::FriendState::Mutual, true)},
        {"friends already", bo_friend(settings_store::FriendState::Mutual), mutual, {}, 1,
         friend_is(settings_store::FriendState::Mutual, false)},
        {"a profile renames the friend", bo_friend(settings_store::FriendState::Mutual),
         [] {
             // The profile carries just a name, enough to show that a profile renames a stored
             // friend without pushing a notice.
             auto profile = std::make_unique<pairing::FriendProfile>();
             profile->name = "Bo";
             return pairing::LinkEvent(ev::ProfileAnnounced{BO, std::move(profile)});
         },
         {}, 1,
         [](FakeHost& h) {
             // The name must reach both places: the saved friend entry and the profile kept in the
             // social state.
             EXPECT_EQ(h.stored.friends[0].name, "Bo");
             EXPECT_EQ(h.social_state.friend_profiles.at(BO).profile.name, "Bo");
         }},
        {"an invitation after a knock lets the user in", knocked, invite, {{"Bo let you in", true, true}}, 0,
         [](FakeHost& h) {
             // The invitation goes to let_in_invite and not to the list of offers, so the user is
             // not asked about a room they knocked on. The knock is used up as well.
             EXPECT_EQ(h.social_state.let_in_invite, "tolvenar2:sala");
             EXPECT_TRUE(h.social_state.incoming_invites.empty());
             EXPECT_TRUE(h.social_state.asked_to_join.empty());
         }},
        {"two invitations leave the later one",
         [](FakeHost& h) {
             // Bo's older invitation comes first and Cai's second, so replacing Bo's in place and
             // moving it to the end give different results.
             h.social_state.incoming_invites.push_back({"Bo", "tolvenar2:vieja", {}, BO});
             h.social_state.incoming_invites.push_back({"Cai", "tolvenar2:otra", {}, CAI});
             // A knock still on its way does not count as being let in: the invitation is listed
             // as an ordinary one, yet the knock entry is removed.
             h.social_state.asked_to_join[BO] = std::nullopt;
             // Switching invitation notices off only clears the balloon flag; the notice itself is
             // still pushed.
             h.stored.notify_invites = false;
         },
         invite, {{"Bo invites you to their room", true, false}}, 0,
         [](FakeHost& h) {
             // Two remain out of three: Bo's old invitation is dropped, Cai's moves to index 0 and
             // Bo's new one is appended at index 1. There is one invitation per friend, the
             // latest.
             ASSERT_EQ(h.social_state.incoming_invites.size(), 2u);
             EXPECT_EQ(h.social_state.incoming_invites[1].invite, "tolvenar2:sala");
             EXPECT_EQ(h.social_state.incoming_invites[1].friend_id, BO);
             EXPECT_TRUE(h.social_state.asked_to_join.empty());
             EXPECT_FALSE(h.social_state.let_in_invite.has_value());
         }},
        {"two knocks leave the later one", [](FakeHost& h) { h.social_state.incoming_knocks.push_back({"Bo", BO, {}}); },
         [] { return pairing::LinkEvent(ev::Knocked{BO, "Bo"}); }, {{"Bo wants to join your room", true, true}}, 0,
         [](FakeHost& h) {
             ASSERT_EQ(h.social_state.incoming_knocks.size(), 1u);
             // The entry prepared above has a default time, so a different time proves that it was
             // replaced rather than kept while the new knock was dropped.
             EXPECT_NE(h.social_state.incoming_knocks[0].received_at, social::Instant{});
         }},
        {"a knock turned down", knocked, [] { return pairing::LinkEvent(ev::KnockRefused{BO, "Bo"}); },
         {{"Bo didn't let you in", false, false}}, 0, [](FakeHost& h) { EXPECT_TRUE(h.social_state.asked_to_join.empty()); }},
        {"a knock on its way turned down", knock_on_its_way, [] { return pairing::LinkEvent(ev::KnockRefused{BO, "Bo"}); },
         {}, 0, [](FakeHost& h) { EXPECT_TRUE(h.social_state.asked_to_join.empty()); }},
        {"a refusal of no knock", no_setup, [] { return pairing::LinkEvent(ev::KnockRefused{BO, "Bo"}); }, {}, 0, no_check},
        {"a gift", no_setup, gift("Juegos", true),
         {{"Bo gave you the group room «Juegos»: you can open it whenever you like", true, false}}, 1,
         [](FakeHost& h) {
             // A given room is stored with its keys and without an invite, together with the
             // giver's name. It counts as a group room, and the private flag comes from the gift.
             ASSERT_EQ(h.stored.rooms.size(), 1u);
             const settings_store::SavedRoom& room = h.stored.rooms[0];
             EXPECT_EQ(room.name, "Juegos");
             ASSERT_TRUE(room.keys.has_value());
             EXPECT_EQ(room.keys->view(), keys_hex(7));
             EXPECT_FALSE(room.invite.has_value());
             EXPECT_EQ(room.from, "Bo");
             EXPECT_TRUE(room.private_room);
             EXPECT_TRUE(room.group);
         }},
        {"a gift with a blank name", no_setup, gift("  ", false),
         {{"Bo gave you the group room «Bo's room»: you can open it whenever you like", true, false}}, 1,
         [](FakeHost& h) { EXPECT_EQ(h.stored.rooms.at(0).name, "Bo's room"); }},
        {"a gift of a room already saved",
         [](FakeHost& h) {
             // This room has the same keys as the gift but another name, so only a comparison by
             // keys can recognise it.
             settings_store::SavedRoom saved;
             saved.name = "Mía";
             saved.keys = settings_store::SecretText(keys_hex(7));
             h.stored.rooms.push_back(saved);
         },
         gift("Juegos", true), {{"Bo gave you the group room «Juegos»: you can open it whenever you like", true, false}}, 1,
         [](FakeHost& h) {
             ASSERT_EQ(h.stored.rooms.size(), 1u);
             // The user's own name for the room stays, and so does its private flag although the
             // gift says private. Only the group mark is taken over, while the notice uses the
             // gift's name.
             EXPECT_EQ(h.stored.rooms[0].name, "Mía");
             EXPECT_TRUE(h.stored.rooms[0].group);
             EXPECT_FALSE(h.stored.rooms[0].private_room);
         }},
        {"a call", no_setup, call(BO, 5), {{"Bo is calling you", true, true}}, 0,
         [](FakeHost& h) {
             // The call fills the incoming slot with its id and invite, which are needed later to
             // answer or join. Nothing is saved, since a ringing call is not a setting.
             ASSERT_TRUE(h.incoming.has_value());
             EXPECT_EQ(h.incoming->call, 5u);
             EXPECT_EQ(h.incoming->invite, "tolvenar2:llamada");
         }},
        {"a call while not disturbing", [](FakeHost& h) { h.stored.availability = settings_store::Availability::DoNotDisturb; },
         call(BO, 5), {{"Bo is calling you", true, false}}, 0, no_check},
        {"the same caller again", ringing_from_bo, call(BO, 6), {{"Bo is calling you", true, true}}, 0,
         [](FakeHost& h) { EXPECT_EQ(h.incoming->call, 6u); }},
        {"a second caller", ringing_from_bo, call(CAI, 8), {}, 0,
         [](FakeHost& h) {
             // The slot holds one call. Cai's call 8 is answered with its own id while Bo's keeps
             // ringing, and no notice appears. In the row before, a new call from Bo himself
             // replaces id 5 with 6 instead.
             EXPECT_EQ(h.incoming->caller, BO);
             EXPECT_EQ(h.answers, (std::vector<FakeHost::Answer>{{CAI, 8, wire::CallReply::CannotTalk}}));
         }},
        {"the callee is joining", calling_bo(true, 1), answer(5, wire::CallReply::Joining), {}, 0,
         [](FakeHost& h) {
             // Any answer to the pending call ends the waiting, so the outgoing slot is emptied
             // before the callee arrives.
             EXPECT_FALSE(h.outgoing.has_value());
             EXPECT_EQ(h.toast_texts(), std::vector<std::string>{"Bo answered: they're joining"});
             EXPECT_EQ(h.toast_queue.items[0].kind, widgets::ToastKind::Short);
         }},
        {"the callee cannot talk: a room opened for the call is left", calling_bo(true, 1),
         answer(5, wire::CallReply::CannotTalk), {}, 0,
         [](FakeHost& h) {
             EXPECT_EQ(h.toast_texts(), std::vector<std::string>{"Bo can't talk right now"});
             EXPECT_EQ(h.toast_queue.items[0].kind, widgets::ToastKind::Warning);
             // The room was opened for this call and one person is in it, so nobody else is cut
             // off by leaving. The next two rows change one condition each, two people or a room
             // that existed before, and expect 0.
             EXPECT_EQ(h.left, 1);
         }},
        {"the callee cannot talk: others are in the room", calling_bo(true, 2), answer(5, wire::CallReply::CannotTalk), {},
         0, [](FakeHost& h) { EXPECT_EQ(h.left, 0); }},
        {"the callee cannot talk: the room was there before", calling_bo(false, 1),
         answer(5, wire::CallReply::CannotTalk), {}, 0, [](FakeHost& h) { EXPECT_EQ(h.left, 0); }},
        {"an answer to another call", calling_bo(true, 1), answer(4, wire::CallReply::Joining), {}, 0,
         [](FakeHost& h) {
             // Answer 4 does not match the pending call 5. A late answer to an earlier call must
             // not end the current one.
             EXPECT_TRUE(h.outgoing.has_value());
             EXPECT_TRUE(h.toast_texts().empty());
         }},
        {"the caller gave up", ringing_from_bo, answer(5, wire::CallReply::GaveUp), {}, 0,
         [missed](FakeHost& h) {
             // Giving up arrives as a CallAnswered event too, but from the caller, so it is
             // matched against the incoming slot and not the outgoing one.
             EXPECT_FALSE(h.incoming.has_value());
             ASSERT_EQ(h.notice_list.entries.size(), 1u);
             EXPECT_EQ(h.notice_list.entries[0].text, missed);
             // The missed call is put straight into the notice list and shown as a toast. It does
             // not pass through push_notice, which is why this row expects no pushed notices.
             EXPECT_EQ(h.notice_list.unread, 1u);
             EXPECT_EQ(h.toast_texts(), std::vector<std::string>{missed});
         }},
        {"another caller gave up", ringing_from_bo, answer(6, wire::CallReply::GaveUp), {}, 0,
         [](FakeHost& h) { EXPECT_TRUE(h.incoming.has_value()); }},
    };
}

TEST(FriendEvents, EachRowHasItsEffectMessageAndSave) {
    task::Runtime runtime(task::testing::options(1));
    // The temporary table lives until the loop ends, so references to its rows are valid
    // throughout.
    for (Row& row : rows()) {
        SCOPED_TRACE(row.name);
        // A new host for each row keeps saves, notices and social state from leaking into the next
        // one. Only the runtime is shared.
        FakeHost host(runtime);
        row.before(host);
        handle_friend_event(host, row.event());
        EXPECT_EQ(host.pushed, row.notices);
        EXPECT_EQ(host.saves, row.saves);
        row.check(host);
    }
}

// Over a real link: the second caller hears "cannot talk now" at once.
TEST(FriendEvents, ASecondCallerIsAnsweredAutomatically) {
    // Declared first and so destroyed last, after the runtime, the host and the links that use the
    // servers.
    pairing::testing::LinkServers servers;
    task::Runtime runtime(task::testing::options(2));
    FakeHost host(runtime);
    const auto caller = identity::IdentityKey::generate();
    // The wake callback holds its own reference to the flag, so a late wake cannot touch a
    // destroyed object.
    auto woken = std::make_shared<task::testing::Flag>();
    auto caller_in = pairing::testing::inputs_for(caller, "Cai", {{host.identity_key.user_id().bytes(), pairing::FriendState::Mutual}});
    caller_in.wake = [woken] { woken->set(); };
    auto caller_link = pairing::testing::listen(runtime, std::move(caller_in));
    // The answer travels over the host's link, so the handle must be in place before the event is
    // handled.
    host.link_fields.handle = pairing::testing::listen(runtime, pairing::testing::inputs_for(host.identity_key, "Ana"));
    ASSERT_TRUE(caller_link && host.link_fields.handle);

    // Bo's ringing call takes the slot, which makes Cai the second caller. Cai's event is then
    // handed in directly; only the answer crosses the link.
    host.incoming = IncomingCall{"Bo", BO, 5, "tolvenar2:x", {}, {}};
    handle_friend_event(host, ev::IncomingCall{caller.user_id().bytes(), "Cai", 42, "tolvenar2:llamada"});
    EXPECT_TRUE(host.pushed.empty());
    EXPECT_EQ(host.incoming->caller, BO);

    // The answer is sent by a task, so the events are drained only after the caller's link has
    // signalled. Draining earlier could find nothing.
    woken->wait();
    auto events = pairing::testing::drain_events(*caller_link);
    ASSERT_EQ(events.size(), 1u);
    const auto* answered = std::get_if<ev::CallAnswered>(&events[0]);
    ASSERT_NE(answered, nullptr);
    // The answer must name the call it refuses, 42, and not the 5 still ringing at the host.
    EXPECT_EQ(answered->call, 42u);
    EXPECT_EQ(answered->answer, wire::CallReply::CannotTalk);
    EXPECT_EQ(answered->peer, host.identity_key.user_id().bytes());
}

}  // namespace
}  // namespace tolvenar::links
