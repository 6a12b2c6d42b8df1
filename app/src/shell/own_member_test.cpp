/*
 * A scripted room and a manual clock drive the own member record frame by frame, and the messages
 * sent and the room state left behind are checked. OwnMemberRoom holds what the shell would hand
 * over; a test changes one of its fields, moves the clock if time matters, runs a frame and reads
 * what was sent since the last reading. Because reading takes the messages away, an empty second
 * reading shows that nothing was repeated. The last two tests call the profile and background
 * functions directly, without that frame.
 */
#include "shell/own_member.h"

#include "crypto/random.h"
#include "crypto/x25519.h"
#include "documents/badge_proof.h"
#include "documents/document_text.h"
#include "documents/test_signing.h"
#include "encoding/hex.h"
#include "identity/id_text.h"
#include "pictures/gif_test_support.h"
#include "pictures/jpeg.h"
#include "room_screen/frame_driver.h"
#include "room_screen/friend_tags.h"
#include "room_screen/room_events.h"
#include "room_screen/room_test_support.h"
#include "wire/sanitize.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tolvenar::shell {
namespace {

using namespace std::chrono_literals;
using room_screen::testing::Role;
using room_screen::testing::ScriptedRoom;
namespace guest_message = wire::guest;

// The position of a message type in the variant, found by building an empty one. It can be
// compared with the kinds the scripted room reports.
template <class Message>
std::size_t tag() {
    return wire::GuestMessage(std::in_place_type<Message>).index();
}

// The ManualClock's wall time, in Unix seconds.
constexpr std::uint64_t NOW = 1'800'000'000;

// A fresh public key whose secret half is dropped at once: these tests check that a seal is sent
// and renewed, not that it can be opened.
std::array<std::uint8_t, 32> sealing_key() {
    return crypto::x25519_public_key(crypto::random_secret<32>());
}

// A status document of this device, signed by the test maker key, with
// the given extra lines.
wire::Signed status_document(const settings_store::IdentityKey& identity, const std::string& lines) {
    // The two times lie a minute before NOW and a day after it, so the document is current when
    // parsed at NOW.
    std::string text(documents::STATUS_LABEL);
    text += "\nid " + identity::id_text(identity.user_id()) + "\nhora " + std::to_string(NOW - 60) + "\ncaduca " +
            std::to_string(NOW + 86'400);
    // Without extra lines no line break is added, which keeps the signed text free of an empty
    // last line.
    if (!lines.empty()) text += "\n" + lines;
    return documents::testing::maker_signed(std::move(text));
}

// Signs and parses in one go, so a test gets a document that passed the real checks and can then
// set single fields on the result.
std::optional<documents::StatusDocument> parsed_status(const settings_store::IdentityKey& identity,
                                                       const std::string& lines) {
    return documents::parse_status_document(status_document(identity, lines), documents::testing::test_maker_key(),
                                            NOW);
}

// Two equal frames of 400 by 160 pixels in one shade. Another shade gives other bytes, which is
// how the tests make a changed banner.
Bytes gif_bytes(std::uint8_t shade) {
    std::vector<pictures::testing::TestFrame> frames(2, {0, 0, 400, 160, std::vector<std::uint8_t>(400 * 160, shade), 10});
    return pictures::testing::make_gif(400, 160, frames);
}

Bytes jpeg_bytes(std::uint8_t shade) {
    // Four bytes for each of the 32 by 20 pixels, 2560 in all, each set to the shade.
    gui::Picture picture{32, 20, std::vector<std::uint8_t>(32 * 20 * 4, shade)};
    return pictures::encode_jpeg(picture, 80).release_value();
}

// A scripted room (this device is slot 2) and everything the shell hands
// the own member record; `frame` runs it once.
struct OwnMemberRoom {
    // The default role is a guest of a host at minor 14, above the 12 at which the last of these
    // messages is taken.
    explicit OwnMemberRoom(Role role = Role::Guest, std::uint8_t minor = 14) : room(role, minor) {}

    // A status document with a sealing key and the badge "pionero", worn.
    void wear_badge() {
        // The signed document is kept in the settings as well, and the parsed status is read from
        // that same copy, so the two agree.
        settings.page_status = status_document(*identity, "sobre " + encoding::hex_encode(sealing_key()) +
                                                               "\ninsignia pionero\toro\tcohete\tPioneer");
        status = documents::parse_status_document(*settings.page_status, documents::testing::test_maker_key(), NOW);
        ASSERT_TRUE(status);
        // The catalogue comes from the parsed document, so the worn name below is found in it.
        badges = status->badges;
        settings.badge_worn = "pionero";
    }
    void frame() {
        // The inputs are built anew each time, so a test need only change a member before the next
        // frame. No level state is passed, so no level proof can stand in for a missing badge
        // proof.
        sync_own_member_record(*room.state, *room.repaint,
                               OwnMemberInputs{identity, settings, status, badges, banner_gif, proof_cache});
    }
    // The kinds of the record's announcements sent since the last call.
    std::vector<std::size_t> announced() {
        std::vector<std::size_t> out;
        // Reading takes all the messages waiting in the room. Other kinds, such as the friend tag,
        // are dropped here, so the lists in the tests hold just these four.
        for (std::size_t kind : room.sent())
            if (kind == tag<guest_message::Seal>() || kind == tag<guest_message::Badge>() || kind == tag<guest_message::Decor>() ||
                kind == tag<guest_message::BannerGif>())
                out.push_back(kind);
        return out;
    }
    template <class Message>
    std::vector<Message> sent_of() {
        return room.sent_of<Message>();
    }
    room_screen::RoomScreenState& state() { return *room.state; }

    ScriptedRoom room;
    std::shared_ptr<const settings_store::IdentityKey> identity =
        std::make_shared<const settings_store::IdentityKey>(settings_store::IdentityKey::generate());
    settings_store::Stored settings;
    std::optional<documents::StatusDocument> status;
    std::vector<documents::Badge> badges;
    std::shared_ptr<const Bytes> banner_gif;
    // Lives as long as the room, because the record expects its caller to keep the cache from
    // frame to frame.
    BadgeProofs proof_cache;
};

// Runs the same user against hosts of different minors. The steps show at 7 for the badge, 10 for
// the seal and 12 for decoration and banner; the rows at 9 and 11 pin the minor just below a step.
TEST(OwnMemberRecord, EachAnnouncementWaitsForAHostThatTakesIt) {
    const std::size_t SEAL = tag<guest_message::Seal>(), BADGE = tag<guest_message::Badge>(), DECOR = tag<guest_message::Decor>(),
                      BANNER = tag<guest_message::BannerGif>();
    struct Row {
        const char* name;
        Role role;
        std::uint8_t minor;
        std::vector<std::size_t> sent;
    };
    // The expected kinds are in sending order, which the comparison checks too: the seal comes
    // before the badge.
    const Row rows[] = {
        {"minor 6 takes none", Role::Guest, 6, {}},
        {"minor 7 takes the badge", Role::Guest, 7, {BADGE}},
        {"minor 9: no seal yet", Role::Guest, 9, {BADGE}},
        {"minor 10 takes the seal", Role::Guest, 10, {SEAL, BADGE}},
        {"minor 11: no decor, no banner", Role::Guest, 11, {SEAL, BADGE}},
        {"minor 12 takes all", Role::Guest, 12, {SEAL, BADGE, DECOR, BANNER}},
        {"hosting takes all", Role::Host, 0, {SEAL, BADGE, DECOR, BANNER}},
        {"without a call nothing goes", Role::NoCall, 14, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        OwnMemberRoom room(row.role, row.minor);
        room.wear_badge();
        room.settings.decor.frame = 2;  // a frame that needs no level
        room.banner_gif = std::make_shared<const Bytes>(gif_bytes(1));
        room.frame();
        EXPECT_EQ(room.announced(), row.sent);
        room.frame();
        EXPECT_TRUE(room.announced().empty()) << "nothing changed";
        // The own entry shows the decoration and banner whatever the host takes.
        const room_screen::RoomMemberView& own = room.state().members.at(2);
        // Without a call the own entry cannot be looked up, so member 2 keeps its empty decoration
        // and gets no banner, although it is in the list.
        EXPECT_EQ(own.decor.frame, row.role == Role::NoCall ? 0 : 2);
        EXPECT_EQ(own.banner_gif() != nullptr, row.role != Role::NoCall);
    }
}

// A new host has heard nothing of the user: the next frame announces the
// seal, the badge proof, the decoration and the animated banner again,
// whoever hosts now.
TEST(OwnMemberRecord, AHostChangeAnnouncesEverythingAgainAtOnce) {
    const std::size_t SEAL = tag<guest_message::Seal>(), BADGE = tag<guest_message::Badge>(), DECOR = tag<guest_message::Decor>(),
                      BANNER = tag<guest_message::BannerGif>();
    struct Row {
        const char* name;
        wire::host::HostChanged event;
    };
    // The own slot is 2 in both rows, so the new announcements come from the change of host and
    // not from a new slot.
    const Row rows[] = {
        {"Luis hosts now", {3, {room_screen::testing::peer(2, "Yo"), room_screen::testing::peer(3, "Luis")}}},
        {"this device hosts now", {2, {room_screen::testing::peer(2, "Yo"), room_screen::testing::peer(3, "Luis")}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        OwnMemberRoom room;
        room.wear_badge();
        room.settings.decor.frame = 2;
        room.banner_gif = std::make_shared<const Bytes>(gif_bytes(1));
        room.frame();
        ASSERT_EQ(room.announced(), (std::vector<std::size_t>{SEAL, BADGE, DECOR, BANNER}));
        room_screen::handle_room_event(room.state(), row.event);
        room.frame();
        // No time has passed since the first banner, yet it goes again at once: the host change
        // must also forget when the last one was sent, or the 5 s spacing would hold it back.
        EXPECT_EQ(room.announced(), (std::vector<std::size_t>{SEAL, BADGE, DECOR, BANNER}));
        room.frame();
        EXPECT_TRUE(room.announced().empty()) << "once each";
    }
}

// Guards the rule that a missing value equals one never sent. Otherwise every join would begin
// with messages that say "none".
TEST(OwnMemberRecord, NothingToAnnounceSendsNothingOnTheFirstFrame) {
    OwnMemberRoom room;
    room.frame();
    EXPECT_TRUE(room.announced().empty()) << "no sealing key, no proof, empty decor, no banner";
    // The fields stay empty instead of recording a "none", because no message left.
    EXPECT_FALSE(room.state().badge_proof_sent);
    EXPECT_FALSE(room.state().decor_sent);
    EXPECT_FALSE(room.state().banner_gif_sent);
    // The identity is kept in the room even though there is nothing to announce with it.
    EXPECT_EQ(room.state().own_identity, room.identity->user_id().bytes());
    EXPECT_EQ(room.state().identity, room.identity);
}

// Goes through the reasons for a new seal one at a time: a failed attempt, another room key,
// another own slot. In between, a frame without a change must send nothing.
TEST(OwnMemberRecord, ANewRoomKeyOrOwnSlotRenewsTheSeal) {
    OwnMemberRoom room;
    room.status = parsed_status(*room.identity, "");
    ASSERT_TRUE(room.status);
    room.status->sealing_key = std::array<std::uint8_t, 32>{};  // of small order: sealing fails
    room.frame();
    EXPECT_TRUE(room.sent_of<guest_message::Seal>().empty());
    // Recording the failed attempt would make the next frame believe this room key and slot were
    // done.
    EXPECT_FALSE(room.state().seal_sent);

    room.status->sealing_key = sealing_key();
    room.frame();
    auto seals = room.sent_of<guest_message::Seal>();
    ASSERT_EQ(seals.size(), 1u) << "a later frame tries again";
    ASSERT_TRUE(room.state().seal_sent);
    EXPECT_EQ(room.state().seal_sent->slot, 2);
    // The signer kept here must match the chat key the host was given, or lines signed later could
    // not be checked against the seal.
    EXPECT_EQ(room.state().seal_sent->chat_signer.public_key(), seals[0].seal.chat_key);
    room.frame();
    EXPECT_TRUE(room.sent_of<guest_message::Seal>().empty());

    std::array<std::uint8_t, 32> other_key{};
    other_key.fill(9);
    // Swaps the room key and leaves the own slot at 2, so the key alone has to trigger the seal.
    room.state().call->session->set_guest_connection(
        session::GuestConnection{SecretArray<32>(other_key), std::nullopt, nullptr});
    room.frame();
    seals = room.sent_of<guest_message::Seal>();
    ASSERT_EQ(seals.size(), 1u) << "a new room key";
    EXPECT_TRUE(room.state().seal_sent->room_key == SecretArray<32>(other_key));

    // Now the key stays and the slot changes, which tests the other half of the comparison.
    room.state().call->own_slot = 5;
    room.frame();
    ASSERT_EQ(room.sent_of<guest_message::Seal>().size(), 1u) << "a new own slot";
    EXPECT_EQ(room.state().seal_sent->slot, 5);
}

// Checks the proof as another member would, with the public verification, and then that it goes
// again only when its slot or content changes.
TEST(OwnMemberRecord, TheBadgeProofBindsTheRoomAndGoesOnlyOnChange) {
    OwnMemberRoom room;
    room.wear_badge();
    room.frame();
    auto badges = room.sent_of<guest_message::Badge>();
    ASSERT_EQ(badges.size(), 1u);
    ASSERT_TRUE(badges[0].badge);
    EXPECT_EQ(badges[0].badge->worn, std::optional<std::string>("pionero"));
    // Verified with the room key and slot 2 it was made for, at the clock's own time.
    const auto checked = documents::verify_badge_proof(*badges[0].badge, documents::testing::test_maker_key(),
                                                       ScriptedRoom::room_key(), 2, NOW);
    ASSERT_TRUE(checked) << "the others can check it for this room and slot";
    ASSERT_TRUE(checked->badge);
    EXPECT_EQ(checked->badge->name, "pionero");
    // The same proof presented for slot 3 must fail; otherwise one member could wear another's
    // badge.
    EXPECT_FALSE(documents::verify_badge_proof(*badges[0].badge, documents::testing::test_maker_key(),
                                               ScriptedRoom::room_key(), 3, NOW));

    room.frame();
    EXPECT_TRUE(room.sent_of<guest_message::Badge>().empty());

    // A new own slot needs a new binding.
    room.state().call->own_slot = 5;
    room.frame();
    badges = room.sent_of<guest_message::Badge>();
    ASSERT_EQ(badges.size(), 1u);
    // The first proof was tied to slot 2, so the one sent after the move has to verify for 5.
    EXPECT_TRUE(documents::verify_badge_proof(*badges[0].badge, documents::testing::test_maker_key(),
                                              ScriptedRoom::room_key(), 5, NOW));

    // Dropping the worn badge with levels off: one Badge without a proof.
    room.settings.badge_worn.reset();
    room.settings.levels_off = true;
    room.frame();
    badges = room.sent_of<guest_message::Badge>();
    ASSERT_EQ(badges.size(), 1u);
    // The message itself is there, but empty. That is how the host learns that the badge is gone.
    EXPECT_FALSE(badges[0].badge);
    room.frame();
    EXPECT_TRUE(room.sent_of<guest_message::Badge>().empty());
}

// Follows three separate values through the settings: the level, the mark by the name and the worn
// badge. None of them may change just because another does.
TEST(OwnMemberRecord, LevelAndBadgesShownFollowTheSettings) {
    OwnMemberRoom room;
    room.wear_badge();
    room.settings.levels = documents::Progress{};
    room.settings.levels->level = 12;
    room.frame();
    EXPECT_EQ(room.state().own_level, std::optional<std::uint32_t>(12));
    ASSERT_TRUE(std::holds_alternative<documents::Badge>(room.state().own_name_badge));
    EXPECT_EQ(std::get<documents::Badge>(room.state().own_name_badge).name, "pionero");
    ASSERT_TRUE(room.state().own_badge);

    // Both switches are turned in one frame, while the level 12 and the worn badge stay stored.
    room.settings.levels_off = true;
    room.settings.badge_by_name = false;
    room.frame();
    EXPECT_FALSE(room.state().own_level);
    // The empty alternative means nothing is drawn by the name, unlike the mark of a restriction.
    EXPECT_TRUE(std::holds_alternative<std::monostate>(room.state().own_name_badge));
    EXPECT_TRUE(room.state().own_badge) << "worn, only not shown by the name";

    room.settings.badge_worn = "nadie";
    room.frame();
    EXPECT_FALSE(room.state().own_badge) << "a name the catalogue does not hold";
}

// A restriction arrives in a room that has already heard everything, so each item has to be taken
// back, and the banner only once its spacing allows.
TEST(OwnMemberRecord, ARestrictionDuringTheCallHidesBadgeDecorAndBanner) {
    OwnMemberRoom room;
    room.wear_badge();
    room.settings.decor.frame = 2;  // a frame that needs no level
    room.banner_gif = std::make_shared<const Bytes>(gif_bytes(1));
    room.frame();
    EXPECT_EQ(room.announced().size(), 4u);

    // One second after the banner was sent, so 4 s of the spacing are left when the restriction
    // appears.
    room.room.clock->advance(1s);
    // In force for another hour. Of its scopes, links and the profile are set, which the flags
    // checked below must mirror.
    room.status->sanction = documents::Sanction{
        documents::SanctionKind::Restriction, NOW + 3600, false, true, false, false, true, false, ""};
    // Empties the repaint requests made so far, so the check below sees those of the next frame
    // alone.
    room.room.repaint->take();
    room.frame();
    EXPECT_TRUE(std::holds_alternative<room_screen::RestrictedMark>(room.state().own_name_badge));
    EXPECT_FALSE(room.state().own_badge);
    EXPECT_TRUE(room.state().own_restriction_flags.links);
    EXPECT_TRUE(room.state().own_restriction_flags.picture_and_banner);
    EXPECT_FALSE(room.state().own_restriction_flags.images);
    EXPECT_FALSE(room.state().own_banner_gif);
    // The own entry loses the banner at once, although the host is told later: the spacing limits
    // messages, not what is shown here.
    EXPECT_FALSE(room.state().members.at(2).banner_gif());
    room.room.sent();
    const auto& sent = room.room.last_sent;
    ASSERT_EQ(sent.size(), 2u) << "the proof of the sanction and the emptied decor; the banner waits";
    // Read by position, as the badge proof is sent before the decoration. A message of another
    // kind would throw here.
    const auto& proof = std::get<guest_message::Badge>(sent[0]).badge;
    ASSERT_TRUE(proof) << "a sanction in force is proven too";
    // The proof carries the status with the sanction but names no worn badge.
    EXPECT_FALSE(proof->worn);
    EXPECT_TRUE(wire::decor_is_empty(std::get<guest_message::Decor>(sent[1]).decor));
    // 5 s of spacing less the 1 s already passed.
    EXPECT_EQ(room.room.repaint->take(), std::vector<std::chrono::nanoseconds>{4s});

    // Now exactly 5 s after the last banner. The wait applies while less than that has passed, so
    // this frame may send.
    room.room.clock->advance(4s);
    room.frame();
    const auto banners = room.sent_of<guest_message::BannerGif>();
    ASSERT_EQ(banners.size(), 1u);
    EXPECT_FALSE(banners[0].gif) << "the banner is sent as none";
}

// The timeline is: sent at 0 s, changed at 1 s and again at 3 s, sent at 5 s. The image of the
// first change never leaves.
TEST(OwnMemberRecord, TwoBannerChangesWithinFiveSecondsSendTheLatestOnce) {
    OwnMemberRoom room(Role::Guest, 12);
    room.banner_gif = std::make_shared<const Bytes>(gif_bytes(1));
    room.frame();
    ASSERT_EQ(room.sent_of<guest_message::BannerGif>().size(), 1u);

    room.room.clock->advance(1s);
    room.banner_gif = std::make_shared<const Bytes>(gif_bytes(2));
    room.room.repaint->take();
    // The change is noticed but held back, and the host still has the first banner.
    room.frame();
    EXPECT_TRUE(room.sent_of<guest_message::BannerGif>().empty());
    EXPECT_EQ(room.room.repaint->take(), std::vector<std::chrono::nanoseconds>{4s}) << "a frame when the 5 s are over";

    room.room.clock->advance(2s);
    const Bytes latest = gif_bytes(3);
    room.banner_gif = std::make_shared<const Bytes>(latest);
    room.frame();
    EXPECT_TRUE(room.sent_of<guest_message::BannerGif>().empty());
    // At 3 s the wait is down to 2 s. Both requests aim at the same moment, so a later change does
    // not push the sending back.
    EXPECT_EQ(room.room.repaint->take(), std::vector<std::chrono::nanoseconds>{2s});

    // The frame the repaint brings, with no input.
    room.room.clock->advance(2s);
    room.frame();
    const auto banners = room.sent_of<guest_message::BannerGif>();
    ASSERT_EQ(banners.size(), 1u);
    // The image current when the wait ends, not the one that began it.
    EXPECT_EQ(banners[0].gif, std::optional<Bytes>(latest));
    room.frame();
    EXPECT_TRUE(room.sent_of<guest_message::BannerGif>().empty());
    // With nothing waiting no further repaint is asked for, so the room can come to rest.
    EXPECT_TRUE(room.room.repaint->take().empty());
}

// Stored volumes can hold any float, so each kind of bad value has its row. Finite values are held
// to 0 through 2.
TEST(OwnMemberRecord, FriendGainsAreMadeSafeForTheMixer) {
    struct Row {
        const char* name;
        float stored;
        float applied;
    };
    // Infinity becomes 1.0 and not the upper limit 2.0: it is treated like a value that is not a
    // number, while 3.5 is merely too high.
    const Row rows[] = {
        {"in range", 0.7f, 0.7f},
        {"above two", 3.5f, 2.0f},
        {"below zero", -1.0f, 0.0f},
        {"not a number", std::numeric_limits<float>::quiet_NaN(), 1.0f},
        {"infinite", std::numeric_limits<float>::infinity(), 1.0f},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        OwnMemberRoom room;
        const settings_store::UserId id{1};
        // The screen gain stays at 0.5 in each row, which shows that a bad voice gain does not
        // disturb the other one.
        room.settings.friend_volumes = {settings_store::FriendVolume{id, row.stored, 0.5f}};
        room.frame();
        ASSERT_TRUE(room.state().friend_volumes.contains(id));
        EXPECT_EQ(room.state().friend_volumes.at(id).voice, row.applied);
        EXPECT_EQ(room.state().friend_volumes.at(id).screen, 0.5f);
    }
}

// Covers the lists copied from the settings and the matching that follows a change of friends,
// both when one is added and when the last is removed.
TEST(OwnMemberRecord, ChangedFriendsAreMatchedAgainstTheTags) {
    OwnMemberRoom room;
    const settings_store::UserId friend_id{4, 4, 4};
    room.settings.friends = {settings_store::Friend{friend_id, "Luis", settings_store::FriendState::Mutual}};
    room.settings.friend_notes = {settings_store::FriendNote{friend_id, "de la uni"}};
    room.settings.handle = "yo.mismo";
    room.settings.friend_requests_open = false;
    std::array<std::uint8_t, 16> salt{};
    salt.fill(5);
    // The tag as member 3 would have announced it: made from a salt and the friend's id. The
    // record must find the friend again by making the same tag from the stored id.
    room.state().friend_tags[3] = room_screen::FriendTagEntry{salt, room_screen::friend_tag(salt, friend_id)};
    room.frame();
    EXPECT_EQ(room.state().recognized_friends, (std::map<std::uint16_t, settings_store::UserId>{{3, friend_id}}));
    EXPECT_EQ(room.state().friend_notes.at(friend_id), "de la uni");
    EXPECT_EQ(room.state().own_handle, "yo.mismo");
    EXPECT_FALSE(room.state().friend_requests_open);
    EXPECT_EQ(room.sent_of<guest_message::FriendTag>().size(), 1u) << "the own tag, once per room";

    // The tag of member 3 is still there, so the match can disappear only if the changed list is
    // matched again.
    room.settings.friends.clear();
    room.frame();
    EXPECT_TRUE(room.state().recognized_friends.empty()) << "a removed friend is no longer recognised";
    EXPECT_TRUE(room.sent_of<guest_message::FriendTag>().empty());
}

// Puts something in each of the lists the room leaves for the shell, then checks where it went and
// that the room's lists are empty.
TEST(OwnMemberRecord, RoomRequestsAreTakenAndVolumesKept) {
    OwnMemberRoom room;
    const settings_store::UserId ana{1}, luis{2}, stranger{3};
    room.settings.friends = {settings_store::Friend{ana, "Ana", settings_store::FriendState::Mutual},
                             settings_store::Friend{luis, "Luis", settings_store::FriendState::Sent}};
    room.settings.friend_volumes = {settings_store::FriendVolume{luis, 0.5f, 0.5f},
                                    settings_store::FriendVolume{stranger, 2.f, 2.f}};
    // Three outcomes: Ana's voice at 1.5 is kept, Luis at 1.002 and 0.998 is close enough to 1.0
    // to lose his entry, and the stranger's old entry goes because no friend has that id.
    room.state().volume_changes = {{ana, 1.5f, 1.0f}, {luis, 1.002f, 0.998f}, {stranger, 0.3f, 0.3f}};
    room.state().friend_events = {
        room_screen::FriendEvent{room_screen::FriendEventKind::RequestReceived, luis, "Luis"}};
    room.state().control_notices = {"Ana controls your screen"};

    const RoomRequests requests = take_room_requests(room.state(), room.settings);
    EXPECT_EQ(room.settings.friend_volumes, (std::vector<settings_store::FriendVolume>{{ana, 1.5f, 1.0f}}))
        << "a friend back at 1.0 and anyone not a friend keep no entry";
    ASSERT_EQ(requests.friend_additions.size(), 1u);
    EXPECT_EQ(requests.friend_additions[0].user_id, luis);
    EXPECT_EQ(requests.balloon_requests, std::vector<std::string>{"Ana controls your screen"});
    // A list left full would hand the same requests over again in the next frame.
    EXPECT_TRUE(room.state().volume_changes.empty());
    EXPECT_TRUE(room.state().friend_events.empty());
    EXPECT_TRUE(room.state().control_notices.empty());
}

// One row for each way a sanction can or cannot hide the picture, with the edge cases in the end
// time and the clock.
TEST(OwnProfile, ARestrictionHidesThePictureWhileItLasts) {
    using documents::SanctionKind;
    const auto now = task::WallTime(std::chrono::seconds(NOW));
    const auto before_1970 = task::WallTime(-std::chrono::seconds(10));
    struct Row {
        const char* name;
        std::optional<documents::Sanction> sanction;
        task::WallTime at;
        bool picture;
    };
    // Sets the end and whether the profile is covered; an end of 0 means there is none. The other
    // scopes stay off, so only the profile decides.
    auto restriction = [](std::uint64_t until, bool profile) {
        return documents::Sanction{SanctionKind::Restriction, until, false, false, false, false, profile, false, ""};
    };
    // The end is the first second no longer covered: NOW + 1 still hides the picture at NOW, an
    // end at NOW does not. With the clock before 1970 even an end long past counts as in force.
    const Row rows[] = {
        {"no sanction", std::nullopt, now, true},
        {"without end: hidden for good", restriction(0, true), now, false},
        {"ending later", restriction(NOW + 1, true), now, false},
        {"ended at this second", restriction(NOW, true), now, true},
        {"ended before", restriction(NOW - 100, true), now, true},
        {"not covering the profile", restriction(0, false), now, true},
        {"a ban is no restriction",
         documents::Sanction{SanctionKind::Ban, 0, false, false, false, false, true, false, ""}, now, true},
        {"a clock before 1970", restriction(NOW - 100, true), before_1970, false},
    };
    settings_store::Stored settings;
    settings.name = "Yo";
    const Bytes pixels(36'864, 7);
    const auto identity = settings_store::IdentityKey::generate();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto status = parsed_status(identity, "");
        ASSERT_TRUE(status);
        // Set on the parsed document, so each row needs no signed text of its own.
        status->sanction = row.sanction;
        const wire::Profile profile = own_profile(settings, pixels, status, row.at);
        EXPECT_EQ(profile.name, "Yo") << "the name goes in every case";
        EXPECT_EQ(profile.avatar.has_value(), row.picture);
    }
}

// Follows one background through its life: first shown, repeated, changed twice within the spacing
// and finally removed.
TEST(OwnProfile, OwnBackgroundIsAnnouncedOncePerChange) {
    ScriptedRoom room(Role::Guest, 14);
    const Bytes first = jpeg_bytes(10), second = jpeg_bytes(200), third = jpeg_bytes(90);
    auto backdrops = [&] { return room.sent_of<guest_message::Backdrop>(); };

    // The first background has no earlier one to wait for, so it is announced within this call.
    refresh_own_member_picture(*room.state, *room.repaint, first);
    ASSERT_EQ(backdrops().size(), 1u);
    ASSERT_TRUE(room.state->members.at(2).backdrop_texture);
    EXPECT_EQ(room.state->members.at(2).backdrop_texture->name(), "fondo-2");
    refresh_own_member_picture(*room.state, *room.repaint, first);
    EXPECT_TRUE(backdrops().empty()) << "the same bytes again";

    // Two changes within 5 s: one send when they are over, with the latest.
    room.repaint->take();
    room.clock->advance(1s);
    refresh_own_member_picture(*room.state, *room.repaint, second);
    room.clock->advance(1s);
    refresh_own_member_picture(*room.state, *room.repaint, third);
    EXPECT_TRUE(backdrops().empty());
    // At 1 s the wait is 4 s and at 2 s it is 3 s: both point at 5 s, when the last change is due.
    EXPECT_EQ(room.repaint->take(), (std::vector<std::chrono::nanoseconds>{4s, 3s}));
    room.clock->advance(3s);
    (void)room_screen::room_frame_update(*room.state);
    // The room's own frame update sends what the spacing held back, so no further call to
    // refresh_own_member_picture is needed.
    auto sent = backdrops();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].image, std::optional<Bytes>(third));

    // No picture after one: the own entry is cleared and the absence told.
    room.clock->advance(5s);
    // The 5 s passed above let the removal go out in this call. It is an announcement without an
    // image, not silence.
    refresh_own_member_picture(*room.state, *room.repaint, std::nullopt);
    EXPECT_FALSE(room.state->members.at(2).backdrop_texture);
    sent = backdrops();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_FALSE(sent[0].image);

    // Outside a call the profile goes nowhere.
    std::optional<room_screen::CallLink> no_call;
    send_own_profile(no_call, wire::Profile{"Yo", std::nullopt});
    send_own_profile(room.state->call, wire::Profile{"Yo", std::nullopt});
    // Two profiles were handed over and one arrived, so the call without a room dropped its
    // profile without an error.
    EXPECT_EQ(room.sent(), std::vector<std::size_t>{tag<guest_message::Profile>()});
}

}  // namespace
}  // namespace tolvenar::shell
