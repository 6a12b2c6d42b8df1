// The community pump through the application object on a manual clock:
// the jobs' events applied by the frames, decrees folded by the owner's
// device, member actions, the directory client, dissolved communities
// forgotten, stray pictures swept, community invites and the refusals of
// a channel's call.
#include "shell/headless_test_support.h"

#include "communities/channel_room/driver_test_support.h"
#include "communities/official_community.h"
#include "communities/picture_store.h"
#include "communities/store/archive.h"
#include "communities/store/community_state.h"
#include "communities/store/stored_keys.h"
#include "community/decrees.h"
#include "community/name_records.h"
#include "invite/community_invite.h"
#include "records/test_support.h"
#include "room_screen/room_test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace tolvenar::shell {
namespace {

using communities::driver_testing::AsOwner;
using communities::driver_testing::saved_community;
using community::testing::CHAT;
using community::testing::Community;
using community::testing::GENERAL;
using community::testing::sample_charter;
namespace event = communities::event;

// One day in milliseconds: 24 * 60 * 60 * 1000.
constexpr std::uint64_t DAY_MS = 86'400'000;

// Runs the whole application without a window on a clock that the tests move by hand. A test fills
// the settings or the community state, or sends a job's event, then draws a frame and looks at
// what the pump did with it.
class PumpApp : public testing::Headless {
protected:
    void SetUp() override {
        Headless::SetUp();
        restart();
    }
    // Builds a new App on the same clock, so time goes on across the restart. Tests that write a
    // settings file first call this again to have it loaded.
    void restart() {
        make_app_on(clock);
    }
    std::uint64_t now_ms() const { return community::unix_time_ms(*clock); }
    communities::CommunityUiState& state() { return app->communities(); }
    // The settings in memory, which tests edit directly. What reached the file is read through
    // app->saved_settings() instead.
    std::vector<settings_store::SavedCommunity>& saved() { return app->settings().communities; }
    community::SignedCharter sealed(const Community& c, community::Charter charter, std::uint64_t at) {
        return c.seal(std::move(charter), at);
    }
    // This device's key in `c`, as its members' lists name it.
    community::MemberKey my_key(const Community& c) {
        // The same derivation the App uses when it holds no owner key for the community, so tests
        // can compare a call's signer with it.
        return community::community_identity_key(app->identity().seed(), c.id()).public_key();
    }
    // Events enter through the sender the jobs use and wait there for the next frame. ASSERT in a
    // helper leaves the helper alone; the test itself runs on.
    void send(communities::CommunityEvent e) { ASSERT_TRUE(state().event_sender.try_send(std::move(e))); }
    std::vector<std::string> notice_texts() {
        std::vector<std::string> texts;
        for (const auto& notice : app->notices().entries) texts.push_back(notice.text);
        return texts;
    }
    bool noticed(std::string_view text) {
        const auto texts = notice_texts();
        return std::find(texts.begin(), texts.end(), text) != texts.end();
    }

    // Time stands still unless a test advances it, so values computed from now_ms() at different
    // points of a test agree exactly.
    std::shared_ptr<task::ManualClock> clock = std::make_shared<task::ManualClock>();
    Community c;
};

// More saved communities than the state memo's floor: after a pass, every
// state is still held, so the next pass derives none of them again.
TEST_F(PumpApp, EverySavedStateStaysHeldPastTheMemoFloor) {
    // 36 more than the floor, so a memo that held no more than its floor would lose some of them
    // and fail the count below.
    std::vector<Community> made(communities::COMMUNITY_MEMO_FLOOR + 36);
    for (const Community& each : made) saved().push_back(saved_community(each, sealed(each, sample_charter(), now_ms() - 1000)));
    frame();
    frame();
    std::size_t held = 0;
    // Each held state adds one, so the sum equals the number of communities just when none was
    // dropped.
    for (const auto& community : saved()) held += communities::community_state_held(community);
    EXPECT_EQ(held, made.size());
    // Another set in their places and back: each place's facts are those
    // of the community now there.
    const auto first = saved();
    // The same number of communities, so every place in the list changes its owner and later gets
    // its first one back.
    std::vector<Community> others(made.size());
    saved().clear();
    for (const Community& each : others) saved().push_back(saved_community(each, sealed(each, sample_charter(), now_ms() - 1000)));
    frame();
    saved() = first;
    frame();
    for (std::size_t at = 0; at < made.size(); ++at) {
        // Asked by place as well as by community: facts kept for a place have to be replaced when
        // another community moves into it.
        const auto* facts = communities::current_saved_facts(state(), saved()[at], at);
        ASSERT_TRUE(facts);
        EXPECT_EQ(facts->id, made[at].id());
        ASSERT_TRUE(facts->derived);
        EXPECT_EQ(facts->derived->charter.name, sample_charter().name);
    }
}

TEST_F(PumpApp, EachJobsEventIsAppliedInTheNextFrame) {
    saved().push_back(saved_community(c, sealed(c, sample_charter(), now_ms() - 1000)));
    // The first frame's sweep is behind: the picture written below stays.
    frame();
    // The id of a community that was never saved here; it stands for one the user left while its
    // jobs were running.
    const community::CommunityId left = Community().id();
    const auto start = clock->steady_now();
    auto& s = state();
    // The marks of running jobs are set by hand, as if the jobs had been started. Each event sent
    // below has to clear its own mark.
    s.charter_fetching = {left};
    s.published_at = {{c.id(), start}, {left, start}};
    s.code_deriving = true;
    s.room_lookups_running = {{c.id(), GENERAL}};
    const communities::PictureId missing{7};
    const auto jpeg = std::vector<std::uint8_t>(communities::OFFICIAL_COMMUNITY_PICTURE.begin(),
                                                communities::OFFICIAL_COMMUNITY_PICTURE.end());
    // The id is computed from the bytes, so the fetched picture really is the one asked for.
    const communities::PictureId written = community::community_picture_id(jpeg);
    s.pictures_fetching = {missing, written};
    // An empty cache entry remembers that there was no picture. It has to go once the file is
    // written, or the old answer would hide the new picture.
    s.picture_cache[written] = std::nullopt;
    const auto before = saved()[0].charter;

    // All eight events wait in the channel together and are applied by the single frame that
    // follows.
    send(event::CharterFetched{left, std::nullopt});
    send(event::Published{c.id(), true});
    send(event::Published{left, false});
    send(event::ChannelCode{c.id(), GENERAL, "ABCDEFGH", nullptr});
    send(event::RoomResolved{c.id(), GENERAL, community::ChannelRoomLookup{}});
    send(event::PictureFetched{missing, std::nullopt});
    send(event::PictureFetched{written, jpeg});
    send(event::ReportSent{std::nullopt});
    frame();

    // A left community's answer only ends its fetch.
    EXPECT_TRUE(s.charter_fetching.empty());
    EXPECT_EQ(saved().size(), 1u);
    EXPECT_EQ(saved()[0].charter, before);
    // A failed publication is forgotten, so the next fetch may ask again.
    EXPECT_TRUE(s.published_at.contains(c.id()));
    EXPECT_FALSE(s.published_at.contains(left));
    EXPECT_FALSE(s.code_deriving);
    EXPECT_EQ(s.channel_codes.at({c.id(), GENERAL}).first, "ABCDEFGH");
    EXPECT_TRUE(s.room_lookups_running.empty());
    EXPECT_TRUE(s.channel_rooms.contains({c.id(), GENERAL}));
    EXPECT_TRUE(s.pictures_fetching.empty());
    // The clock has not moved since start, so the retry time is exactly ten minutes after it. The
    // picture that did arrive gets no retry entry.
    EXPECT_EQ(s.picture_retry.at(missing), start + std::chrono::seconds(600));
    EXPECT_FALSE(s.picture_retry.contains(written));
    EXPECT_FALSE(s.picture_cache.contains(written));
    EXPECT_TRUE(std::filesystem::exists(*communities::community_picture_path(written)));
    // The report's success is told with no window open; a failure then is lost.
    EXPECT_TRUE(noticed("Report sent. Thank you for telling us.")) << ::testing::PrintToString(notice_texts());
    send(event::ReportSent{"the report could not be sent"});
    frame();
    // A failure with no report window open must not bring one into being.
    EXPECT_FALSE(s.community_report);
    // With a window waiting, the same failure ends the sending state and leaves its error in the
    // window.
    s.community_report.emplace();
    s.community_report->sending = true;
    send(event::ReportSent{"the report could not be sent"});
    frame();
    ASSERT_TRUE(s.community_report);
    EXPECT_FALSE(s.community_report->sending);
    EXPECT_TRUE(s.community_report->error);
}

TEST_F(PumpApp, AJoinCharterFillsOnlyThePreviewOfItsOwnInvite) {
    Community first;
    Community second;
    const auto first_charter = sealed(first, sample_charter(), now_ms() - 1000);
    // Another name than the first community's charter has, so the last checks can tell whose
    // charter landed in the preview.
    community::Charter named = sample_charter();
    named.name = "Segunda";
    const auto second_charter = sealed(second, named, now_ms() - 1000);
    app->join_community_invite(*context, invite::community_invite_text(first.keys()));
    // The second invite replaces the first preview while the first fetch may still be under way.
    app->join_community_invite(*context, invite::community_invite_text(second.keys()));
    ASSERT_TRUE(state().pending_invite);
    EXPECT_EQ(state().pending_invite->keys.id, second.id());

    // The slow answer for the first invite arrives after the second opened.
    send(event::JoinCharter{first.id(), communities::FetchedCharter{first_charter, 0}});
    frame();
    ASSERT_TRUE(state().pending_invite);
    EXPECT_FALSE(state().pending_invite->charter);
    send(event::JoinCharter{second.id(), communities::FetchedCharter{second_charter, 0}});
    frame();
    ASSERT_TRUE(state().pending_invite && state().pending_invite->charter);
    EXPECT_EQ(state().pending_invite->charter->charter.name, "Segunda");
    // An answer with none keeps what is shown; one after the preview closed does nothing.
    send(event::JoinCharter{second.id(), std::nullopt});
    frame();
    EXPECT_TRUE(state().pending_invite->charter);
    state().pending_invite.reset();
    // With the preview closed, even an answer for the right community must not open it again.
    send(event::JoinCharter{second.id(), communities::FetchedCharter{second_charter, 0}});
    frame();
    EXPECT_FALSE(state().pending_invite);
}

TEST_F(PumpApp, CommunityInvitesSelectPreviewOrRefuse) {
    saved().push_back(saved_community(c, sealed(c, sample_charter(), now_ms() - 1000)));
    // Blanks before and a line break after, as pasted text often has them. The community is
    // already saved, so it is selected and no preview opens.
    app->join_community_invite(*context, "  " + invite::community_invite_text(c.keys()) + "\n");
    EXPECT_EQ(state().selected, c.id());
    EXPECT_FALSE(state().pending_invite);

    // The official community shows its own charter at once.
    const auto official = communities::load_official_community();
    ASSERT_TRUE(official);
    app->join_community_invite(*context, invite::community_invite_text(official->keys));
    ASSERT_TRUE(state().pending_invite && state().pending_invite->charter);
    EXPECT_EQ(state().pending_invite->charter->charter.name, official->charter.charter.name);
    // The built-in charter is on show, yet the preview still counts as looking, because the fetch
    // runs all the same.
    EXPECT_TRUE(state().pending_invite->looking);
    EXPECT_TRUE(communities::is_known_community(state(), official->keys.id));
    // Being saved does not make a community a known one.
    EXPECT_FALSE(communities::is_known_community(state(), c.id()));

    // The text does not parse, so the error is queued as a notice, and the frame after it brings
    // it to the notice list.
    app->join_community_invite(*context, "tolvenar://comunidad/nada");
    frame();
    EXPECT_EQ(app->notices().entries.size(), 1u);
    // The refused text left the official preview as it was.
    EXPECT_TRUE(state().pending_invite && state().pending_invite->charter);
}

TEST_F(PumpApp, AnOwnersFoldSealsOnceEvenOverADecreeMadeAhead) {
    // The moderator's role carries the right to remove members, which the decrees signed below
    // need to count.
    const auto moderator = crypto::Ed25519KeyPair::generate();
    community::Charter charter = sample_charter();
    charter.roles = {{1, "mod", 0, roles::REMOVE_MEMBERS, 0}};
    community::set_member_role_entry(charter, moderator.public_key(), 1);
    const auto signed_charter = sealed(c, charter, now_ms() - 1000);
    // Saved with the owner key, so this device is the one that folds decrees into the charter and
    // seals it.
    auto owner = saved_community(c, signed_charter, AsOwner::Yes);
    const auto stranger = crypto::Ed25519KeyPair::generate().public_key();
    // Based on a revision one below the saved charter's, so it is already out of date when the
    // frame sees it.
    const auto stale = community::sign_decree(moderator, c.id(), signed_charter.charter.revision - 1, now_ms(),
                                              community::decree::RemoveMember{community::member_mark(
                                                  crypto::Ed25519KeyPair::generate().public_key())});
    // Made by a device whose clock runs nine minutes ahead.
    const auto ahead = community::sign_decree(moderator, c.id(), now_ms() + 540'000, now_ms(),
                                              community::decree::RemoveMember{community::member_mark(stranger)});
    owner.decrees = {communities::to_hex_lower(community::encode_signed_decree(stale)),
                     communities::to_hex_lower(community::encode_signed_decree(ahead))};
    saved().push_back(owner);

    // Three frames: the first has to seal the fold and ask for its publication, by the second the
    // decrees are gone, and the third shows that nothing is sealed again.
    frame();
    const auto first = saved()[0].charter;
    EXPECT_NE(first, owner.charter);
    EXPECT_TRUE(state().republish.contains(c.id()));
    frame();
    EXPECT_TRUE(saved()[0].decrees.empty());
    frame();
    // No new seal: the folded charter overtook the decree made ahead.
    EXPECT_EQ(saved()[0].charter, first);
    const auto now = communities::community_state_cached(saved()[0], *clock);
    ASSERT_TRUE(now);
    // The new revision has to pass the decree's base, which lies nine minutes ahead of the clock.
    // A seal with the bare present time would stay below it, and the decree would still look newer
    // than the charter.
    EXPECT_GT(now->charter.revision, ahead.base_revision);
    EXPECT_TRUE(community::marks_contain_member(now->charter.removed, stranger));
    // The saved file holds the fold.
    EXPECT_EQ(app->saved_settings().communities[0].charter, first);
}

TEST_F(PumpApp, MemberActionsTellWhatBecameOfThem) {
    Community moderated;
    community::Charter charter = sample_charter();
    charter.roles = {{1, "mod", 0, roles::REMOVE_MEMBERS, 0}};
    // In this community the device is a moderator without the owner key, and holder has the same
    // role; a moderator may remove plain members but not role holders.
    community::set_member_role_entry(charter, my_key(moderated), 1);
    const auto holder = crypto::Ed25519KeyPair::generate().public_key();
    community::set_member_role_entry(charter, holder, 1);
    saved().push_back(saved_community(moderated, sealed(moderated, charter, now_ms() - 1000)));
    community::Charter own = sample_charter();
    own.roles = charter.roles;
    // Here the device is the owner. The role has to exist in this charter too, or the first row
    // would have no role 1 to give.
    saved().push_back(saved_community(c, sealed(c, own, now_ms() - 1000), AsOwner::Yes));
    const auto plain = crypto::Ed25519KeyPair::generate().public_key();
    const auto member = crypto::Ed25519KeyPair::generate().public_key();

    struct Row {
        const char* name;
        communities::CommunityMemberAction action;
        std::string notice;
    };
    // An empty notice means the action must be silent. In a community that was left, a role change
    // tells the user while a removal says nothing.
    const std::vector<Row> rows = {
        {"owner gives a role", communities::member_action::SetRole{1, c.id(), member}, ""},
        {"no owner key", communities::member_action::SetRole{1, moderated.id(), member},
         "Only its owner can change it"},
        {"left community", communities::member_action::SetRole{1, Community().id(), member},
         "That community is no longer here"},
        {"removal in a left community", communities::member_action::Remove{"Eva", Community().id(), member}, ""},
        {"moderator removes a plain member", communities::member_action::Remove{"Eva", moderated.id(), plain},
         "Eva can no longer join the community"},
        {"moderator removes a role holder", communities::member_action::Remove{"Leo", moderated.id(), holder},
         "You don't have permission to do that"},
        {"moderator removes the owner", communities::member_action::Remove{"Ona", moderated.id(), moderated.id()},
         "You don't have permission to do that"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto notices_before = app->notices().entries.size();
        // Queued the way the screen would do it; the next frame takes the action and reports on
        // it.
        state().member_actions.push_back(row.action);
        frame();
        if (row.notice.empty()) {
            EXPECT_EQ(app->notices().entries.size(), notices_before);
        } else {
            ASSERT_EQ(app->notices().entries.size(), notices_before + 1);
            // The newest notice stands at the front of the list, so the one just added is read
            // there.
            EXPECT_EQ(app->notices().entries.front().text, row.notice);
        }
    }
    // Index 1 is the owned community and index 0 the moderated one, in the order they were saved
    // above.
    const auto owned = communities::community_state_cached(saved()[1], *clock);
    ASSERT_TRUE(owned);
    EXPECT_TRUE(community::charter_role_of(owned->charter, member));
    const auto kept = communities::community_state_cached(saved()[0], *clock);
    ASSERT_TRUE(kept);
    EXPECT_TRUE(community::marks_contain_member(kept->charter.removed, plain));
    EXPECT_FALSE(community::marks_contain_member(kept->charter.removed, holder));
    // The frames also keep the device's own role name and permissions for each community, here
    // those of the moderator.
    EXPECT_EQ(state().role_names.at(moderated.id()), "mod");
    EXPECT_NE(state().own_permissions.at(moderated.id()) & roles::REMOVE_MEMBERS, 0u);
}

TEST_F(PumpApp, ARelayOfTheUsersOwnReleasesTheDirectoryClient) {
    records::testing::LocalDirectory directory;
    state().directory = std::make_shared<const records::DirectoryClient>(directory.client());
    // Blanks alone do not count as a relay address, so the directory client stays.
    app->settings().relay_url = " \t ";
    frame();
    EXPECT_TRUE(state().directory);
    EXPECT_FALSE(state().own_relay);
    // Any text left after trimming is enough; it need not be a working address for the client to
    // be released.
    app->settings().relay_url = "x";
    frame();
    EXPECT_FALSE(state().directory);
    EXPECT_TRUE(state().own_relay);
}

TEST_F(PumpApp, ADissolvedCommunityIsForgottenAtFourteenDays) {
    Community recent;
    Community old;
    Community future;
    // A charter's sealing time serves as the moment of its dissolution, so the three ages are set
    // through it.
    community::Charter dissolved = sample_charter();
    dissolved.dissolved = true;
    saved().push_back(saved_community(recent, sealed(recent, dissolved, now_ms() - 13 * DAY_MS)));
    saved().push_back(saved_community(old, sealed(old, dissolved, now_ms() - 14 * DAY_MS)));
    saved().push_back(saved_community(future, sealed(future, dissolved, now_ms() + 20 * DAY_MS)));
    frame();
    // Thirteen days is kept and exactly fourteen is gone, so the limit itself already counts as
    // passed. A date ahead of the clock is kept rather than taken for a very old one.
    ASSERT_EQ(saved().size(), 2u);
    EXPECT_EQ(communities::community_invite_id(saved()[0].keys.view()), recent.id());
    EXPECT_EQ(communities::community_invite_id(saved()[1].keys.view()), future.id());
    // The removal has to reach the settings file as well, or the community would be back after a
    // restart.
    EXPECT_EQ(app->saved_settings().communities.size(), 2u);
    // One day on, the recent one is at fourteen days and goes, while the future one still lies
    // nineteen days ahead.
    clock->advance(std::chrono::hours(24));
    frame();
    ASSERT_EQ(saved().size(), 1u);
    EXPECT_EQ(communities::community_invite_id(saved()[0].keys.view()), future.id());
}

TEST_F(PumpApp, TheFirstFrameSweepsOnlyStrayPicturesAndLinksToThem) {
    const auto jpeg = std::vector<std::uint8_t>(communities::OFFICIAL_COMMUNITY_PICTURE.begin(),
                                                communities::OFFICIAL_COMMUNITY_PICTURE.end());
    community::Charter charter = sample_charter();
    communities::PictureId kept_id{};
    // Filled with a value whose hex form is easy to write as a file name: 0xAB repeated gives abab
    // and so on.
    kept_id.fill(0xAB);
    charter.picture = community::CharterPicture{kept_id, 1};
    Stored stored;
    stored.communities.push_back(saved_community(c, sealed(c, charter, now_ms() - 1000)));
    // Written before the restart, because the first frame of a run decides by the loaded
    // communities which pictures are still in use.
    ASSERT_TRUE(settings_store::write_settings_file(stored, std::nullopt));
    const auto folder = *communities::communities_folder();
    std::filesystem::create_directories(folder);
    // The files hold a single letter and are no pictures, so the sweep has to go by their names
    // and not their contents.
    const auto write = [](const std::filesystem::path& path) { std::ofstream(path) << "x"; };
    const std::string kept = communities::to_hex_lower(kept_id) + ".jpg";
    // Named like a stored picture, 64 hex digits and .jpg, but no charter names it.
    const std::string stray = std::string(64, 'c') + ".jpg";
    write(folder / kept);
    write(folder / stray);
    write(folder / "mensajes.bin");
    // A folder with a picture's name: the sweep is to remove files and links, not directories.
    std::filesystem::create_directory(folder / (std::string(64, 'd') + ".jpg"));
    const auto outside = data_folder() / "fuera.jpg";
    write(outside);
    // The sweep has to take away the link and leave what it points to, which lies outside the
    // folder.
    std::filesystem::create_symlink(outside, folder / "enlace.jpg");
    restart();

    frame();
    EXPECT_TRUE(std::filesystem::exists(folder / kept));
    EXPECT_FALSE(std::filesystem::exists(folder / stray));
    EXPECT_TRUE(std::filesystem::exists(folder / "mensajes.bin"));
    EXPECT_TRUE(std::filesystem::is_directory(folder / (std::string(64, 'd') + ".jpg")));
    // symlink_status looks at the link itself. A plain status would follow it and tell about the
    // target instead.
    EXPECT_FALSE(std::filesystem::is_symlink(std::filesystem::symlink_status(folder / "enlace.jpg")));
    EXPECT_TRUE(std::filesystem::exists(outside));
    // Once a run: a stray written later stays until the next start.
    write(folder / stray);
    frame();
    EXPECT_TRUE(std::filesystem::exists(folder / stray));
    (void)jpeg;
}

TEST_F(PumpApp, AChannelCallIsRefusedSilentlyWhereItCannotStart) {
    community::Charter charter = sample_charter();
    // Channel 7 is a quiet voice channel, used at the end for the call that does start.
    charter.channels.push_back({7, "Silencio", static_cast<std::uint8_t>(community::ChannelKind::Quiet), 0});
    saved().push_back(saved_community(c, sealed(c, charter, now_ms() - 1000)));
    Community blocked;
    saved().push_back(saved_community(blocked, sealed(blocked, charter, now_ms() - 1000)));
    state().blocked_communities.insert(blocked.id());
    Community waiting;
    auto no_charter = saved_community(waiting, sealed(waiting, charter, now_ms() - 1000));
    // The keys are saved but there is no charter yet, as for a community whose first fetch has not
    // come back.
    no_charter.charter.reset();
    saved().push_back(no_charter);
    Community removing;
    community::Charter removed_me = charter;
    // The mark is made from this device's own key in that community, so it is this user who was
    // removed.
    removed_me.removed.push_back(community::member_mark(my_key(removing)));
    saved().push_back(saved_community(removing, sealed(removing, removed_me, now_ms() - 1000)));

    struct Row {
        const char* name;
        community::CommunityId id;
        std::uint16_t channel;
    };
    const std::vector<Row> refused = {
        {"text channel", c.id(), CHAT},
        {"unknown channel", c.id(), 99},
        {"unknown community", Community().id(), GENERAL},
        {"blocked community", blocked.id(), GENERAL},
        {"no charter yet", waiting.id(), GENERAL},
        {"removed from it", removing.id(), GENERAL},
    };
    // A refusal must leave nothing behind: no room start, no call and no notice.
    for (const Row& row : refused) {
        SCOPED_TRACE(row.name);
        app->join_community_channel(*context, row.id, row.channel);
        EXPECT_FALSE(app->room_start_pending());
        EXPECT_FALSE(app->community_call_for_testing());
        EXPECT_TRUE(app->notices().entries.empty());
    }

    // An old answer for General, while the call enters channel 7, shows below that the lookups of
    // the other channels are dropped as well.
    state().channel_rooms[{c.id(), GENERAL}] = {communities::channel_room_state::Nobody{}, clock->steady_now()};
    // Set to six to show that a channel's code ignores it and stays at eight; otherwise devices
    // with different settings would get different codes.
    app->settings().code_length = settings_store::CodeLength::Six;
    app->join_community_channel(*context, c.id(), 7);
    ASSERT_TRUE(app->open_saved_room_code_for_testing());
    EXPECT_EQ(app->open_saved_room_code_for_testing()->size(), 8u);
    EXPECT_TRUE(app->room_start_pending());
    ASSERT_TRUE(app->community_call_for_testing());
    const communities::CommunityCall& call = *app->community_call_for_testing();
    EXPECT_TRUE(call.quiet);
    EXPECT_EQ(call.community_name, "Amigos");
    EXPECT_EQ(call.channel_name, "Silencio");
    EXPECT_FALSE(call.is_owner);
    EXPECT_EQ(call.signer->public_key(), my_key(c));
    // The community's lookups are asked again once the call has begun.
    EXPECT_FALSE(state().channel_rooms.contains({c.id(), GENERAL}));
}

// The open channel rooms hear of the own card and decor at most once a
// second, only what changed, and each only what its host understands.
TEST_F(PumpApp, ChannelRoomsAreToldTheOwnLookOnceASecondAsTheirHostsUnderstand) {
    Stored stored;
    stored.name = "Ana";
    stored.bio = "Hola";
    stored.decor.pronouns = "ella";
    stored.communities.push_back(saved_community(c, sealed(c, sample_charter(), now_ms() - 1000)));
    ASSERT_TRUE(settings_store::write_settings_file(stored, std::nullopt));
    restart();
    // Renews the mark of the community on screen with the current frame count before each frame,
    // so the pump goes on treating it as shown.
    auto show = [&] {
        state().shown_community = std::pair{c.id(), gui::frames_drawn()};
        frame();
    };
    show();
    // The rows below put their own room into this entry, so it has to exist.
    ASSERT_TRUE(state().rooms.contains(c.id()));

    struct Sent {
        int cards = 0, decors = 0;
        std::string bio, pronouns;
    };
    // The three hosts lie on both sides of the version limits: cards are taken at minor 11 but not
    // at 4, decor at 12 but not at 11.
    struct Row {
        const char* name;
        std::uint8_t minor;
        bool card, decor;
    } rows[] = {
        {"a minor 4 host takes neither", 4, false, false},
        {"a minor 11 host takes no decor", 11, true, false},
        {"a minor 12 host takes both", 12, true, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The test keeps the far ends: commands_rx receives what the App sends to the host, and
        // events_tx stays in scope so the room's event channel is not closed.
        auto [events_tx, events_rx] = task::make_unbounded_channel<wire::HostMessage>();
        auto [commands_tx, commands_rx] = task::make_unbounded_channel<wire::GuestMessage>();
        communities::ChannelRoom room;
        room.events = std::move(events_rx);
        room.commands = std::move(commands_tx);
        room.session = session::Session::for_guest();
        std::array<std::uint8_t, 32> room_id{};
        room_id.fill(4);
        room.session->set_room_id(room_id);
        room.session->set_guest_connection(
            session::GuestConnection{crypto::random_secret<32>(), std::nullopt, nullptr});
        room.session->set_host_minor(row.minor);
        room.own_slot = 2;
        room.host_slot = 1;
        // The own entry has to be in the member list under own_slot, since that is where the own
        // look is mirrored.
        room.members.emplace(2, communities::new_room_member(wire::Profile{"Ana", {}}));
        communities::CommunityRooms& live = state().rooms.at(c.id());
        // The attempt to open a real room, begun by the first show(), is dropped so that it cannot
        // replace the scripted one.
        live.pending_open.reset();
        live.room = std::move(room);
        // Empties the channel each time it is called, so the counts cover what was sent since the
        // last call.
        auto sent = [&] {
            Sent seen;
            while (auto m = commands_rx.try_recv()) {
                if (auto* card = std::get_if<wire::guest::Card>(&*m)) {
                    ++seen.cards;
                    seen.bio = card->card.bio;
                }
                if (auto* decor = std::get_if<wire::guest::Decor>(&*m)) {
                    ++seen.decors;
                    seen.pronouns = decor->decor.pronouns;
                }
            }
            return seen;
        };

        // A full second since the last pass, which the earlier show() stamped; without it the
        // limit would hold this frame back.
        clock->advance(std::chrono::seconds(1));
        show();
        Sent first = sent();
        EXPECT_EQ(first.cards, row.card ? 1 : 0);
        EXPECT_EQ(first.decors, row.decor ? 1 : 0);
        if (row.card) {
            EXPECT_EQ(first.bio, "Hola");
        }
        if (row.decor) {
            EXPECT_EQ(first.pronouns, "ella");
        }
        // The own entry mirrors the look whatever the host takes.
        const communities::ChannelRoomMember& own = live.room->members.at(2);
        ASSERT_TRUE(own.card);
        EXPECT_EQ(own.card->bio, "Hola");
        EXPECT_EQ(own.decor.pronouns, "ella");

        // A change within the second waits for it; nothing unchanged goes again.
        app->settings().bio = "Adiós";
        // Half a second after the last pass rounds down to zero, so the new bio waits. The second
        // half below makes it one full second and lets it out.
        clock->advance(std::chrono::milliseconds(500));
        show();
        Sent early = sent();
        EXPECT_EQ(early.cards, 0);
        EXPECT_EQ(early.decors, 0);
        clock->advance(std::chrono::milliseconds(500));
        show();
        Sent later = sent();
        EXPECT_EQ(later.cards, row.card ? 1 : 0);
        // The decor has not changed since it was sent, so a new bio brings no second decor.
        EXPECT_EQ(later.decors, 0);
        if (row.card) {
            EXPECT_EQ(later.bio, "Adiós");
        }
        clock->advance(std::chrono::seconds(1));
        show();
        Sent again = sent();
        EXPECT_EQ(again.cards, 0);
        EXPECT_EQ(again.decors, 0);
        // Puts the bio back and drops the room, so the next row starts from the same look with a
        // room that has been told nothing.
        app->settings().bio = "Hola";
        live.room.reset();
    }
}

// A channel call whose hosted room stopped by itself is entered again, as
// long as the channel is still there.
TEST_F(PumpApp, AQuietLeaveOfAChannelCallEntersTheChannelAgain) {
    saved().push_back(saved_community(c, sealed(c, sample_charter(), now_ms() - 1000)));
    app->settings().name = "Ana";
    app->settings().code_length = settings_store::CodeLength::Six;
    frame();
    struct Row {
        const char* name;
        std::uint16_t channel;
        // Whether a new room start is expected after the old room has ended.
        bool entered;
    } rows[] = {
        {"a channel gone meanwhile", 99, false},
        {"a voice channel", GENERAL, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        room_screen::testing::ScriptedRoom room(room_screen::testing::Role::Host);
        // Marks the hosted room as closed by itself for lack of use, which sets this ending apart
        // from one the user chose.
        room.hosted->idle_closed->store(true);
        room_screen::CommunityChannel channel;
        channel.community_id = c.id();
        channel.community_name = "Amigos";
        channel.channel_id = row.channel;
        channel.channel_name = "General";
        room.state->community_channel = channel;
        // The end of the session waits in the room's events and is handled by the frame run below.
        ASSERT_TRUE(room.events.try_send(room_screen::RoomEvent(room_screen::SessionEnded{})));
        app->room_slot_for_testing() = RoomSlotInRoom{std::move(room.state)};
        logic_frame();
        // The old room is gone in both rows; they differ in whether a new start is under way.
        EXPECT_TRUE(std::holds_alternative<RoomSlotNone>(app->room()));
        EXPECT_EQ(app->room_start_pending(), row.entered);
        ASSERT_EQ(app->community_call_for_testing().has_value(), row.entered);
        // For the missing channel, number 99, the charter has no entry, so join_community_channel
        // refused it and there is no call to look at.
        if (!row.entered) continue;
        const communities::CommunityCall& call = *app->community_call_for_testing();
        EXPECT_EQ(call.community_id, c.id());
        EXPECT_EQ(call.channel_id, GENERAL);
        EXPECT_EQ(call.community_name, "Amigos");
        EXPECT_EQ(call.channel_name, "General");
        ASSERT_TRUE(app->open_saved_room_code_for_testing());
        EXPECT_EQ(app->open_saved_room_code_for_testing()->size(), 8u);
    }
}

TEST_F(PumpApp, AnOwnerKeyOfAnotherCommunityIsNotUsedInAChannelCall) {
    auto saved_one = saved_community(c, sealed(c, sample_charter(), now_ms() - 1000));
    // A valid owner key, but that of a freshly made community, so its public key does not equal
    // the id of c.
    saved_one.owner = settings_store::SecretText(communities::to_hex_lower(Community().owner.seed()));
    saved().push_back(saved_one);
    app->join_community_channel(*context, c.id(), GENERAL);
    ASSERT_TRUE(app->community_call_for_testing());
    EXPECT_FALSE(app->community_call_for_testing()->is_owner);
    // The call falls back to the key derived for this device and is entered as a plain member, not
    // refused.
    EXPECT_EQ(app->community_call_for_testing()->signer->public_key(), my_key(c));
}

}  // namespace
}  // namespace tolvenar::shell
