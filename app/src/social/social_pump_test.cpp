/*
 * Drives the pump frame by frame on a hand-moved clock and checks what each frame left in the
 * social record, the stored settings, the link layer's friend table and the returned notices. No
 * friend task runs: the pump's starts are recorded as text, and a test sends the task results
 * itself through the social record's event channel before the next frame. Recorded tasks and
 * repaint requests pile up across frames, so a test empties them first when it wants to see one
 * frame alone. A frame with the link layer off applies events and expiry without starting a cycle,
 * which keeps those tests free of other tasks.
 */
#include "social/social_pump.h"

#include <gtest/gtest.h>

#include <functional>

#include "avatar/card_colors.h"
#include "documents/test_signing.h"
#include "encoding/zbase32.h"
#include "pictures/gif_test_support.h"
#include "pictures/jpeg.h"
#include "task/clock.h"

namespace tolvenar::social::pump_tests {

using namespace std::chrono_literals;
using settings_store::Friend;
using settings_store::FriendState;
namespace se = social_event;

// Ana is the user, the other four are the stored friends. The first byte is also the index into
// the name table of TaskLog, so a new ID here needs a name there.
const UserId ANA{1}, BO{2}, CAI{3}, DEA{4}, EVA{5};
// The task log writes NEW_DIGEST as "new" and any other digest as "old", so a third value would
// read as "old" too.
const Fingerprint OLD_DIGEST{1, 1, 1, 1, 1, 1, 1, 1}, NEW_DIGEST{2, 2, 2, 2, 2, 2, 2, 2};

class RepaintLog final : public gui::RepaintSink {
public:
    void request_repaint_after(std::chrono::nanoseconds delay) override { delays.push_back(delay); }
    // The delay must match to the nanosecond, but it may be any of those recorded since the list
    // was last cleared, so other requests of the same frame do not disturb the check.
    bool asked(std::chrono::nanoseconds delay) const {
        return std::find(delays.begin(), delays.end(), delay) != delays.end();
    }
    std::vector<std::chrono::nanoseconds> delays;
};

// Every task the pump started, as text: "exchange Bo", "request Cai notify".
class TaskLog final : public FriendTasks {
public:
    void exchange_profiles(const UserId& id) override { started.push_back("exchange " + name(id)); }
    // The suffix tells the two kinds of request apart: one the user just made carries "notify",
    // one repeated by the cycle does not.
    void send_request(const UserId& id, bool notify) override {
        started.push_back("request " + name(id) + (notify ? " notify" : ""));
    }
    void fetch_pictures(const UserId& id, std::optional<Fingerprint> digest) override {
        // An absent digest compares unequal to NEW_DIGEST and then tests false, so it adds
        // nothing: the three texts for Bo are "pictures Bo new", "pictures Bo old" and "pictures
        // Bo".
        started.push_back("pictures " + name(id) + (digest == NEW_DIGEST ? " new" : digest ? " old" : ""));
    }
    void fetch_animated_banner(const UserId& id, std::optional<Fingerprint> digest) override {
        started.push_back("animated " + name(id) + (digest == NEW_DIGEST ? " new" : digest ? " old" : ""));
    }
    void check_handle(const UserId& id, std::string handle) override {
        started.push_back("handle " + name(id) + " " + handle);
    }
    // Leaves an empty list behind, so the next call returns only what was started since this one.
    std::vector<std::string> take() { return std::exchange(started, {}); }

    static std::string name(const UserId& id) {
        static const char* names[] = {"?", "Ana", "Bo", "Cai", "Dea", "Eva"};
        // The bound keeps the index inside the six names. An ID such as UserId{9}, used for people
        // who are not stored yet, reads as "?", hence "request ?" in the tests.
        return id[0] < 6 ? names[id[0]] : "?";
    }
    std::vector<std::string> started;
};

using Notices = std::vector<std::pair<std::string, bool>>;

// The pump with a manual clock, a link state of its own and recorded tasks.
struct Pump {
    Pump() {
        // One friend in each state. The order matters: tests reach Bo as friends[0] and Cai as
        // friends[1], and tasks of a cycle are expected in list order.
        settings.friends = {{BO, "Bo", FriendState::Mutual},
                            {CAI, "Cai", FriendState::Sent},
                            {DEA, "Dea", FriendState::Received},
                            {EVA, "Eva", FriendState::Ignored}};
        // Without it there would be no own ID for the "That's you" refusals to compare with.
        social.own_id = ANA;
    }

    // One frame; with `link_on` false the link layer is off.
    SocialPumpResult frame(bool link_on = true) {
        // Lives only for this call, and the context points at it, so nothing may keep that pointer
        // after the pump returns.
        SocialLink running{link_state, tasks};
        const SocialPumpContext context{repaints, clocks, status_key, link_on ? &running : nullptr};
        return pump_social_events(social, context, settings);
    }
    // A failed ASSERT leaves only this helper, not the calling test, which then goes on without
    // the event.
    void send(SocialEvent event) { ASSERT_TRUE(social.event_sender.try_send(std::move(event))); }
    Instant now() const { return clock->steady_now(); }
    std::map<pairing::PeerId, pairing::FriendState> link_table() {
        // The table is copied out inside the locked call, so the caller can compare it without
        // holding on to the link state.
        return link_state.locked([](pairing::LinkStateData& data) { return data.friends; });
    }

    // Must stay declared before the clocks and the link state: members are built in declaration
    // order, and both of those read this pointer.
    std::shared_ptr<task::ManualClock> clock = std::make_shared<task::ManualClock>();
    // The same manual clock fills both places, so one advance moves them together.
    task::Clocks clocks{clock, clock};
    // The pump context holds only a view of this text, so the string has to live here and not in
    // frame.
    std::string status_key = encoding::zbase32_encode(documents::testing::test_maker_key());
    pairing::LinkState link_state{pairing::LinkStateStart{}, clock->steady_now()};
    TaskLog tasks;
    RepaintLog repaints;
    SocialState social;
    settings_store::Stored settings;
};

// Turns notices into plain pairs of text and good flag. The order is kept, so comparing two lists
// also checks the order of the notices.
Notices notices_of(const SocialPumpResult& result) {
    Notices out;
    for (const widgets::NoticeText& n : result.notices) out.emplace_back(n.text, n.good);
    return out;
}

pairing::FriendProfile profile_named(std::string name) {
    pairing::FriendProfile profile;
    profile.name = std::move(name);
    return profile;
}

TEST(SocialPump, CyclesRunAtOnceThenEverySixtySecondsWithTheirRepaint) {
    Pump pump;
    // The first frame with a link layer: Mutual friends exchange, Sent ones
    // are asked again, the others get nothing; the next cycle is asked for.
    pump.frame();
    // No "notify" on the request to Cai: the cycle repeats requests without telling the user of a
    // failure.
    EXPECT_EQ(pump.tasks.take(), (std::vector<std::string>{"exchange Bo", "request Cai"}));
    EXPECT_TRUE(pump.repaints.asked(60s));

    pump.clock->advance(59s);
    pump.repaints.delays.clear();
    pump.frame();
    EXPECT_TRUE(pump.tasks.take().empty());
    // 59 of the 60 seconds have passed, so the pump asks for just the second that is left, not for
    // a whole cycle again.
    EXPECT_TRUE(pump.repaints.asked(1s));

    pump.clock->advance(1s);
    pump.frame();
    // The limit is inclusive: at an age of exactly 60 s the cycle is due.
    EXPECT_EQ(pump.tasks.take(), (std::vector<std::string>{"exchange Bo", "request Cai"}));

    // A recorded start in the future is less than a cycle ago.
    pump.social.last_exchange_cycle = pump.now() + 10s;
    // The age comes out as -10 s, which is below 60 s, so no cycle starts.
    pump.frame();
    EXPECT_TRUE(pump.tasks.take().empty());

    // Without a link layer nothing starts, however long it has been, and
    // nothing is asked of the clock for it.
    pump.social.last_exchange_cycle.reset();
    // An empty start time makes a cycle due at once when there is a link layer, so only the
    // missing link can hold it back here.
    pump.repaints.delays.clear();
    pump.frame(false);
    EXPECT_TRUE(pump.tasks.take().empty());
    EXPECT_TRUE(pump.repaints.delays.empty());
}

TEST(SocialPump, TheLinkTableIsPushedOnlyWhenTheFriendsChanged) {
    Pump pump;
    pump.frame(false);
    EXPECT_TRUE(pump.link_table().empty());
    // No copy is kept while nothing was pushed, so the first frame with a link layer sees a
    // difference and pushes.
    EXPECT_FALSE(pump.social.link_copy.has_value());

    pump.frame();
    // Every stored friend goes into the table, the received and the ignored ones included.
    EXPECT_EQ(pump.link_table().size(), 4u);
    EXPECT_EQ(pump.link_table().at(CAI), pairing::FriendState::Sent);

    // The same list is not pushed again: a table changed behind the pump stays.
    pairing::set_link_friends(pump.link_state, {}, true);
    pump.frame();
    // The pump compares the stored friends with link_copy, what it last gave, and not with the
    // table itself. Code that changes the table directly is therefore not corrected until the
    // stored list or the flag changes.
    EXPECT_TRUE(pump.link_table().empty());

    // A new name, a new state or the sharing flag is pushed.
    const std::vector<std::function<void(settings_store::Stored&)>> changes = {
        [](settings_store::Stored& s) { s.friends[0].name = "Boo"; },
        [](settings_store::Stored& s) { s.friends[1].state = FriendState::Mutual; },
        [](settings_store::Stored& s) { s.share_room_with_friends = !s.share_room_with_friends; },
        [](settings_store::Stored& s) { s.friends.pop_back(); },
    };
    // The changes build on each other in one pump, so the expected size is 4 for the first three
    // and 3 after the last.
    for (const auto& change : changes) {
        // Emptying the table first means that a matching size can only come from a new push in
        // this frame.
        pairing::set_link_friends(pump.link_state, {}, true);
        change(pump.settings);
        pump.frame();
        EXPECT_EQ(pump.link_table().size(), pump.settings.friends.size());
        EXPECT_EQ(pump.social.link_copy->friends, pump.settings.friends);
        EXPECT_EQ(pump.social.link_copy->share_room_with_friends, pump.settings.share_room_with_friends);
    }
}

TEST(SocialPump, EachListExpiresAtItsOwnAge) {
    struct Row {
        const char* name;
        std::chrono::seconds lifetime;
        std::function<void(SocialState&, Instant)> add;
        std::function<bool(const SocialState&)> listed;
        bool rechecks;  // the 5 s repaint while it is listed
    };
    const std::vector<Row> rows = {
        {"profiles", 150s,
         [](SocialState& s, Instant at) { s.friend_profiles[BO] = {profile_named("Bo"), at}; },
         [](const SocialState& s) { return s.friend_profiles.contains(BO); }, false},
        {"invites", 600s,
         [](SocialState& s, Instant at) { s.incoming_invites.push_back({"Bo", "tolvenar2:x", at, BO}); },
         [](const SocialState& s) { return !s.incoming_invites.empty(); }, false},
        {"knocks", 180s, [](SocialState& s, Instant at) { s.incoming_knocks.push_back({"Bo", BO, at}); },
         [](const SocialState& s) { return !s.incoming_knocks.empty(); }, true},
        {"asked to join", 180s, [](SocialState& s, Instant at) { s.asked_to_join[BO] = at; },
         [](const SocialState& s) { return s.asked_to_join.contains(BO); }, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Pump pump;
        row.add(pump.social, pump.now());
        // One nanosecond short of the lifetime the entry is still listed, and at exactly the
        // lifetime it is gone. A profile, for example, stays while its age is below 150 s.
        pump.clock->advance(row.lifetime - 1ns);
        pump.frame(false);
        EXPECT_TRUE(row.listed(pump.social));
        // Only the two knock lists ask for the 5 s repaint. Profiles and invites expire in
        // whichever frame comes next after their time.
        EXPECT_EQ(pump.repaints.asked(5s), row.rechecks);

        pump.clock->advance(1ns);
        pump.repaints.delays.clear();
        pump.frame(false);
        EXPECT_FALSE(row.listed(pump.social));
        // Once the list is empty the recheck stops, so an idle window is not woken every 5 s for
        // nothing.
        EXPECT_FALSE(pump.repaints.asked(5s));
    }

    // A knock still on its way has no time, and stays until its result.
    Pump pump;
    pump.social.asked_to_join[BO] = std::nullopt;
    pump.clock->advance(1h);
    pump.frame(false);
    EXPECT_TRUE(pump.social.asked_to_join.contains(BO));
    // The recheck depends on the map having an entry, not on that entry having a time, so a knock
    // on its way keeps it going.
    EXPECT_TRUE(pump.repaints.asked(5s));
}

TEST(SocialPump, AnAddedFriendIsToldOfflineOnceAndAskedAgainEachCycle) {
    Pump pump;
    pump.frame();
    pump.tasks.take();
    pump.social.add_friend_text = "tolvenar://amigo/…";
    pump.social.add_status = "old";
    pump.social.add_panel_open = true;
    SocialLink running{pump.link_state, pump.tasks};
    const UserId nuevo{9};
    // An empty return is success, since the optional carries an error text.
    EXPECT_FALSE(add_friend_by_id(pump.social, pump.settings, nuevo, "Nuevo", &running));
    EXPECT_EQ(pump.tasks.take(), (std::vector<std::string>{"request ? notify"}));
    EXPECT_EQ(pump.settings.friends.back(), (Friend{nuevo, "Nuevo", FriendState::Sent}));
    // The call pushes the table itself, before any frame has run. The copy is renewed with it, so
    // the next frame finds nothing to push.
    EXPECT_EQ(pump.link_table().at(nuevo), pairing::FriendState::Sent);
    EXPECT_EQ(pump.social.link_copy->friends, pump.settings.friends);
    EXPECT_EQ(pump.social.sending_requests, std::vector<UserId>{nuevo});
    EXPECT_TRUE(pump.social.add_friend_text.empty());
    EXPECT_FALSE(pump.social.add_status.has_value());
    EXPECT_FALSE(pump.social.add_panel_open);

    // The add's own request fails: told once.
    pump.send(se::RequestResult{se::Failed{}, nuevo, true});
    // The flag given to send_request comes back in the result and decides whether the failure
    // becomes a notice.
    EXPECT_EQ(notices_of(pump.frame()),
              (Notices{{"They're not connected now: the request will reach them when they are.", false}}));
    // A failure ends the sending mark too. The friend stays on the list as Sent, which is what
    // makes the cycle ask again.
    EXPECT_TRUE(pump.social.sending_requests.empty());

    // The cycle asks again, silently, until the answer comes.
    pump.clock->advance(60s);
    pump.frame();
    // The new friend stands at the end of the stored list and so is asked last, this time without
    // "notify".
    EXPECT_EQ(pump.tasks.take(), (std::vector<std::string>{"exchange Bo", "request Cai", "request ?"}));
    pump.send(se::RequestResult{se::Failed{}, nuevo, false});
    const SocialPumpResult quiet = pump.frame();
    EXPECT_TRUE(quiet.notices.empty());
    EXPECT_FALSE(quiet.settings_changed);
}

TEST(SocialPump, NowFriendsTurnsTheFriendMutualAndExchangesInTheNextFrame) {
    Pump pump;
    pump.frame();
    pump.tasks.take();
    // Well inside the 60 s cycle, so an exchange seen later in this test can only come from the
    // cycle being reset.
    pump.clock->advance(5s);

    // Not friends yet: the name may change, the state stays.
    pump.send(se::RequestResult{se::Answered{"Cai", false}, CAI, false});
    SocialPumpResult result = pump.frame();
    // The answer carries the name already stored and no friendship, so there is nothing for the
    // caller to save.
    EXPECT_FALSE(result.settings_changed);
    EXPECT_EQ(pump.settings.friends[1].state, FriendState::Sent);

    pump.send(se::RequestResult{se::Answered{"Cai Nueva", true}, CAI, false});
    result = pump.frame();
    EXPECT_TRUE(result.settings_changed);
    EXPECT_EQ(pump.settings.friends[1], (Friend{CAI, "Cai Nueva", FriendState::Mutual}));
    // Clearing the start time is how the pump makes the next frame run a cycle at once.
    EXPECT_FALSE(pump.social.last_exchange_cycle.has_value());
    // Nothing starts in the frame that applied the answer: it starts its tasks before it applies
    // events, so what an event asks for waits one frame.
    EXPECT_TRUE(pump.tasks.take().empty());
    // The next frame: a cycle at once, and the table knows Cai as Mutual.
    pump.frame();
    EXPECT_EQ(pump.tasks.take(), (std::vector<std::string>{"exchange Bo", "exchange Cai"}));
    EXPECT_EQ(pump.link_table().at(CAI), pairing::FriendState::Mutual);

    // An answer for a friend removed meanwhile changes nothing.
    pump.settings.friends.erase(pump.settings.friends.begin() + 1);
    pump.send(se::RequestResult{se::Answered{"Cai", true}, CAI, false});
    // The answer is matched to a stored friend by ID and never puts a removed one back on the
    // list.
    EXPECT_FALSE(pump.frame().settings_changed);
    EXPECT_EQ(pump.settings.friends.size(), 3u);
}

TEST(SocialPump, AnimatedBannersForOtherPicturesAreDropped) {
    using pictures::testing::make_gif;
    // Two frames, so that the test can check the frame number in a texture's name.
    const std::vector<std::uint8_t> gif =
        make_gif(400, 160, std::vector<pictures::testing::TestFrame>(
                               2, {0, 0, 400, 160, std::vector<std::uint8_t>(400 * 160, 7), 10}));
    Pump pump;
    // A fetch that brought neither picture still creates the record with its digest, and an
    // animated banner needs that record to attach to.
    pump.send(se::Pictures{se::Fetched{}, BO, NEW_DIGEST});
    pump.frame(false);
    ASSERT_TRUE(pump.social.friend_pictures.contains(BO));

    // Older pictures' frames, or none asked for these, change nothing.
    pump.send(se::AnimatedBanner{gif, BO, OLD_DIGEST});
    pump.send(se::AnimatedBanner{gif, BO, std::nullopt});
    pump.send(se::AnimatedBanner{gif, CAI, NEW_DIGEST});
    // All three events are applied in this one frame. The first two do not match Bo's digest, and
    // the third finds no record for Cai and must not create one.
    pump.frame(false);
    EXPECT_FALSE(pump.social.friend_pictures.at(BO).animation.has_value());
    EXPECT_FALSE(pump.social.friend_pictures.contains(CAI));

    pump.send(se::AnimatedBanner{gif, BO, NEW_DIGEST});
    pump.frame(false);
    const auto& animation = pump.social.friend_pictures.at(BO).animation;
    ASSERT_TRUE(animation.has_value());
    ASSERT_EQ(animation->frames.size(), 2u);
    // Frames count from 0, so the second ends in "-1". The friend's ID keeps the names of
    // different friends apart.
    EXPECT_EQ(animation->frames[1].texture.name(), "banner-gif-amigo-" + encoding::zbase32_encode(BO) + "-1");

    // The same pictures without GIF bytes: the frames go.
    pump.send(se::AnimatedBanner{std::nullopt, BO, NEW_DIGEST});
    pump.frame(false);
    EXPECT_FALSE(pump.social.friend_pictures.at(BO).animation.has_value());

    // A fresh record for new pictures drops the frames of the old one.
    pump.send(se::AnimatedBanner{gif, BO, NEW_DIGEST});
    pump.send(se::Pictures{se::Fetched{}, BO, OLD_DIGEST});
    pump.send(se::AnimatedBanner{gif, BO, NEW_DIGEST});
    // The events apply in the order sent: the first GIF matches and is taken, the pictures replace
    // the record with one for OLD_DIGEST, and the second GIF, made for NEW_DIGEST, no longer
    // matches.
    pump.frame(false);
    EXPECT_FALSE(pump.social.friend_pictures.at(BO).animation.has_value());
}

TEST(SocialPump, ThePicturesOfAFetchBecomeTexturesAndCardColours) {
    gui::Picture red{8, 4, {}};
    // 8 x 4 is 32 pixels of four bytes each. One strong colour makes the card colours differ from
    // the default ones.
    for (int i = 0; i < 32; ++i) red.rgba.insert(red.rgba.end(), {220, 30, 30, 255});
    const auto jpeg = pictures::encode_jpeg(red, 90);
    ASSERT_FALSE(jpeg.is_error());
    // 96 x 96 x 4 is 36,864 bytes, the one length accepted. The second row sends 36,863 and gets
    // no texture.
    const std::vector<std::uint8_t> avatar(96 * 96 * 4, 200);
    const std::string id_text = encoding::zbase32_encode(BO);

    struct Row {
        const char* name;
        std::optional<wire::Bytes> avatar, banner;
        bool has_avatar, has_banner, default_colours;
    };
    const std::vector<Row> rows = {
        {"both", avatar, *jpeg, true, true, false},
        {"an avatar one byte short and no banner", wire::Bytes(96 * 96 * 4 - 1, 200), std::nullopt, false, false, true},
        {"a banner that does not decode", std::nullopt, wire::Bytes{0xFF, 0xD8, 0xFF, 0, 0}, false, false, true},
        {"the avatar alone", avatar, std::nullopt, true, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Pump pump;
        pump.social.pictures_in_flight.insert(BO);
        pump.send(se::Pictures{se::Fetched{row.avatar, row.banner}, BO, NEW_DIGEST});
        pump.frame(false);
        EXPECT_FALSE(pump.social.pictures_in_flight.contains(BO));
        // The record exists even when neither picture was usable, otherwise this lookup would
        // throw.
        const FriendPictures& got = pump.social.friend_pictures.at(BO);
        EXPECT_EQ(got.avatar.has_value(), row.has_avatar);
        if (got.avatar) {
            EXPECT_EQ(got.avatar->name(), "amigo-" + id_text);
        }
        EXPECT_EQ(got.banner.has_value(), row.has_banner);
        if (got.banner) {
            EXPECT_EQ(got.banner->name(), "banner-amigo-" + id_text);
        }
        // One usable picture is enough to change the colours. They stay at the default only when
        // both are missing or refused.
        EXPECT_EQ(got.card_colors == avatar::DEFAULT_CARD_COLORS, row.default_colours);
        // The outer optional says that a fetch was applied and the inner one holds its digest. It
        // is recorded for bad pictures as well as for good ones.
        EXPECT_EQ(got.fetched_for, std::optional<std::optional<Fingerprint>>(NEW_DIGEST));
    }
}

// One row per event kind: what the state was, the event, and what it left.
TEST(SocialPump, EachEventKindDoesWhatItsKindSays) {
    struct Row {
        const char* name;
        std::function<void(Pump&)> before;
        std::function<SocialEvent()> event;
        Notices notices;
        bool settings_changed;
        std::function<void(Pump&)> check;
    };
    const auto nothing = [](Pump&) {};
    settings_store::SavedRoom gifted;
    gifted.name = "Juegos";
    // The same 128 digits come back in the gift results, and that is how the result finds its
    // room.
    gifted.keys = settings_store::SecretText(std::string(128, 'a'));
    const std::vector<Row> rows = {
        {"a profile renames the friend and asks for its pictures and handle", nothing,
         [] {
             pairing::FriendProfile p = profile_named(std::string(40, 'x'));
             p.card.pictures = NEW_DIGEST;
             p.card.handle = "bo.b";
             return se::ProfileAnnounced{p, BO};
         },
         {}, true,
         [](Pump& p) {
             // A name of 40 characters is cut to 32 before it is stored.
             EXPECT_EQ(p.settings.friends[0].name, std::string(32, 'x'));
             EXPECT_TRUE(p.social.friend_profiles.contains(BO));
             // Started by the same frame's next pump.
             p.frame();
             // The frame before this has a link layer and also runs the first cycle, so the two
             // tasks are searched for instead of comparing the whole list.
             const auto started = p.tasks.take();
             EXPECT_NE(std::find(started.begin(), started.end(), "pictures Bo new"), started.end());
             EXPECT_NE(std::find(started.begin(), started.end(), "handle Bo bo.b"), started.end());
         }},
        {"a profile with an empty name keeps the name",
         nothing, [] { return se::ProfileAnnounced{profile_named(""), BO}; }, {}, false,
         [](Pump& p) { EXPECT_EQ(p.settings.friends[0].name, "Bo"); }},
        {"a request answered", [](Pump& p) { p.social.sending_requests = {CAI, BO, CAI}; },
         [] { return se::RequestResult{se::Answered{"Cai", true}, CAI, false}; }, {}, true,
         [](Pump& p) {
             // Both entries of Cai leave the list in one go, and Bo's request stays marked as on
             // its way.
             EXPECT_EQ(p.social.sending_requests, std::vector<UserId>{BO});
             EXPECT_EQ(p.settings.friends[1].state, FriendState::Mutual);
         }},
        {"an invite delivered", nothing, [] { return se::InviteResult{"Bo", true}; }, {{"Invite sent to Bo", true}},
         false, nothing},
        {"an invite not delivered", nothing, [] { return se::InviteResult{"Bo", false}; },
         {{"Bo could not be invited: they're not connected", false}}, false, nothing},
        {"a knock delivered starts its wait", [](Pump& p) { p.social.asked_to_join[BO] = std::nullopt; },
         [] { return se::KnockResult{"Bo", true, BO}; }, {}, false,
         [](Pump& p) { EXPECT_EQ(p.social.asked_to_join.at(BO), p.now()); }},
        {"a knock not delivered", [](Pump& p) { p.social.asked_to_join[BO] = p.now(); },
         [] { return se::KnockResult{"Bo", false, BO}; },
         {{"Bo could not get your request: they're not in a private room now", false}}, false,
         [](Pump& p) { EXPECT_TRUE(p.social.asked_to_join.empty()); }},
        {"a handle confirmed", [](Pump& p) { p.social.handle_checks_in_flight.insert(BO); },
         [] { return se::HandleResult{"bo.b", LookupFound{BO}, BO}; }, {}, false,
         [](Pump& p) {
             // A handle counts as verified only when the directory gives back the friend's own ID.
             // The two rows below show that another ID or a failed lookup removes an earlier
             // verification.
             EXPECT_EQ(p.social.verified_handles.at(BO), "bo.b");
             EXPECT_TRUE(p.social.handle_checks_in_flight.empty());
         }},
        {"a handle of somebody else", [](Pump& p) { p.social.verified_handles[BO] = "bo.b"; },
         [] { return se::HandleResult{"bo.b", LookupFound{CAI}, BO}; }, {}, false,
         [](Pump& p) { EXPECT_FALSE(p.social.verified_handles.contains(BO)); }},
        {"a handle lookup failed", [](Pump& p) { p.social.verified_handles[BO] = "bo.b"; },
         [] { return se::HandleResult{"bo.b", LookupFailed{"the @ directory is not available right now"}, BO}; }, {},
         false, [](Pump& p) { EXPECT_FALSE(p.social.verified_handles.contains(BO)); }},
        {"a search found somebody new", [](Pump& p) { p.social.pending_lookup = "zoe"; },
         [] { return se::FriendFound{"zoe", LookupFound{UserId{9}}}; }, {}, true,
         [](Pump& p) {
             // Somebody found by search is stored under the searched handle with an "@" before it,
             // since the directory gave no other name.
             EXPECT_EQ(p.settings.friends.back(), (Friend{UserId{9}, "@zoe", FriendState::Sent}));
             // The search itself tied this handle to this ID, so it is entered as verified right
             // away.
             EXPECT_EQ(p.social.verified_handles.at(UserId{9}), "zoe");
             EXPECT_FALSE(p.social.pending_lookup.has_value());
         }},
        {"a search found the user", [](Pump& p) { p.social.pending_lookup = "ana"; },
         [] { return se::FriendFound{"ana", LookupFound{ANA}}; }, {}, false,
         [](Pump& p) {
             EXPECT_EQ(p.social.add_status, "That's you");
             EXPECT_EQ(p.settings.friends.size(), 4u);
         }},
        {"a search failed", [](Pump& p) { p.social.pending_lookup = "zoe"; },
         [] { return se::FriendFound{"zoe", LookupFailed{"nobody has that @, or they don't want to be found by it"}}; },
         {}, false,
         [](Pump& p) { EXPECT_EQ(p.social.add_status, "nobody has that @, or they don't want to be found by it"); }},
        {"a search the screen no longer waits for", [](Pump& p) { p.social.pending_lookup = "otra"; },
         [] { return se::FriendFound{"zoe", LookupFound{UserId{9}}}; }, {}, false,
         [](Pump& p) {
             // A result counts only while its handle is the one waited for: "zoe" is dropped, and
             // the wait for "otra" goes on.
             EXPECT_EQ(p.social.pending_lookup, "otra");
             EXPECT_EQ(p.settings.friends.size(), 4u);
         }},
        {"pictures that failed", [](Pump& p) { p.social.pictures_in_flight.insert(BO); },
         [] { return se::Pictures{se::Failed{}, BO, NEW_DIGEST}; }, {}, false,
         [](Pump& p) {
             EXPECT_TRUE(p.social.pictures_in_flight.empty());
             // A failure leaves no record, so no digest is remembered as fetched. Only the
             // in-flight mark goes.
             EXPECT_FALSE(p.social.friend_pictures.contains(BO));
         }},
        {"a room given",
         [gifted](Pump& p) {
             // Two rooms with equal keys show that one result marks just the first match.
             p.settings.rooms = {gifted, gifted};
             p.social.gifts_in_flight.insert(BO);
         },
         [] {
             return se::RoomGiftResult{"Bo", settings_store::SecretText(std::string(128, 'a')), "Juegos", true, BO};
         },
         {{"Bo can now open «Juegos» too", true}}, true,
         [](Pump& p) {
             EXPECT_TRUE(p.settings.rooms[0].group);
             EXPECT_FALSE(p.settings.rooms[1].group);
             EXPECT_TRUE(p.social.gifts_in_flight.empty());
         }},
        {"a room not given",
         [gifted](Pump& p) {
             p.settings.rooms = {gifted};
             p.social.gifts_in_flight.insert(BO);
         },
         [] {
             return se::RoomGiftResult{"Bo", settings_store::SecretText(std::string(128, 'a')), "Juegos", false, BO};
         },
         {{"Bo could not get the room: they're not connected, or their Tolvenar is older and has to update first",
           false}},
         false,
         [](Pump& p) {
             // The room becomes a group room only on delivery, so a failed gift leaves the stored
             // rooms as they were and nothing to save.
             EXPECT_FALSE(p.settings.rooms[0].group);
             EXPECT_TRUE(p.social.gifts_in_flight.empty());
         }},
        {"a profile gone, its pictures kept",
         [](Pump& p) {
             p.social.friend_profiles[BO] = {profile_named("Bo"), p.now()};
             p.social.friend_pictures[BO] = FriendPictures{};
         },
         [] { return se::ProfileGone{BO}; }, {}, false,
         [](Pump& p) {
             EXPECT_FALSE(p.social.friend_profiles.contains(BO));
             // Pictures have a map of their own, and losing the profile does not touch it.
             EXPECT_TRUE(p.social.friend_pictures.contains(BO));
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Pump pump;
        row.before(pump);
        pump.send(row.event());
        // The link layer is off so that no task or table push mixes with the event. A row that
        // needs tasks runs a second frame with the link in its check.
        const SocialPumpResult result = pump.frame(false);
        EXPECT_EQ(notices_of(result), row.notices);
        EXPECT_EQ(result.settings_changed, row.settings_changed);
        row.check(pump);
    }
}

TEST(SocialPump, WantedFetchesAndChecksStartOnceEach) {
    Pump pump;
    // Uses up the cycle that is due at the start. The clock then stands still, so later frames
    // start only what is wanted.
    pump.frame();
    pump.tasks.take();
    pump.social.friend_profiles[BO] = {profile_named("Bo"), pump.now()};
    pump.social.friend_profiles[BO].profile.card.pictures = NEW_DIGEST;
    pump.social.pictures_wanted = {BO, CAI};
    // Cai is both wanted and already being fetched, the case in which no second fetch may start.
    pump.social.pictures_in_flight = {CAI};
    pump.social.friend_pictures[BO].fetched_for = std::optional<Fingerprint>(OLD_DIGEST);
    pump.social.animated_banner_wanted = {BO, DEA};
    pump.social.handle_checks_wanted = {{BO, "bo.b"}, {CAI, "cai"}};
    pump.social.handle_checks_in_flight = {CAI};
    pump.frame();
    // The picture fetch takes the digest Bo's profile announces, the banner fetch the one his held
    // pictures were fetched for. Dea has no pictures, so her banner is asked for without a digest.
    EXPECT_EQ(pump.tasks.take(),
              (std::vector<std::string>{"pictures Bo new", "animated Bo old", "animated Dea", "handle Bo bo.b"}));
    // Cai's wish is dropped along with the others: a wish that meets a running fetch is not kept
    // for later.
    EXPECT_TRUE(pump.social.pictures_wanted.empty());
    EXPECT_TRUE(pump.social.animated_banner_wanted.empty());
    EXPECT_TRUE(pump.social.handle_checks_wanted.empty());
    EXPECT_EQ(pump.social.pictures_in_flight, (std::set<UserId>{BO, CAI}));
    EXPECT_EQ(pump.social.handle_checks_in_flight, (std::set<UserId>{BO, CAI}));

    // With the link layer off the wishes wait.
    pump.social.pictures_wanted = {DEA};
    pump.frame(false);
    EXPECT_TRUE(pump.tasks.take().empty());
    // Wishes are cleared only by a frame that can start them, so nothing asked for while the link
    // is off gets lost.
    EXPECT_EQ(pump.social.pictures_wanted, std::set<UserId>{DEA});
}

TEST(SocialPump, AddingAFriendRefusesTheUserAndThoseListed) {
    struct Row {
        const char* name;
        UserId id;
        std::optional<std::string> refusal;
    };
    const std::vector<Row> rows = {
        {"oneself", ANA, "That's you"},
        {"a mutual friend", BO, "They're already on your list"},
        {"a sent request", CAI, "They're already on your list"},
        {"a received one", DEA, "They're already on your list"},
        {"an ignored one comes back at the end", EVA, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Pump pump;
        const auto before = pump.settings.friends;
        // The null link stands for a link layer that is off: the friend is stored, but nothing is
        // sent or pushed.
        EXPECT_EQ(add_friend_by_id(pump.social, pump.settings, row.id, "Otra", nullptr), row.refusal);
        if (row.refusal) {
            EXPECT_EQ(pump.settings.friends, before);
            EXPECT_TRUE(pump.social.sending_requests.empty());
            continue;
        }
        // Without a link layer the request waits for the next cycle.
        EXPECT_EQ(pump.settings.friends.size(), 4u);
        // Still four friends, because Eva's ignored entry was removed and a new one added at the
        // end with the new name.
        EXPECT_EQ(pump.settings.friends.back(), (Friend{row.id, "Otra", FriendState::Sent}));
        EXPECT_TRUE(pump.tasks.take().empty());
        // With no copy recorded, the first frame with a link layer will push the changed list.
        EXPECT_FALSE(pump.social.link_copy.has_value());
    }
}

}  // namespace tolvenar::social::pump_tests
