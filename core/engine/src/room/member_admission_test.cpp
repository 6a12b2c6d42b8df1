#include <gtest/gtest.h>

// Designated initializers here leave the other fields at their defaults on
// purpose; g++ 12 warns about that all the same.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include "codec/frame.h"
#include "room/test_support.h"

namespace tolvenar::room {
namespace {

using namespace testing;
using wire::HostMessage;
namespace host = wire::host;

p2p::EndpointId id_of(std::uint8_t b) {
    p2p::EndpointId id{};
    id.fill(b);
    return id;
}

void hold(RoomFixture& room, std::uint16_t slot, std::optional<p2p::EndpointId> endpoint = std::nullopt) {
    room.state.reserved.insert_or_assign(slot, Reservation{wire::PeerInfo{slot, {"held", std::nullopt}, {}, {}}, endpoint, {}});
}

TEST(Admission, SlotsCountUpAndSkipZeroLiveAndReservedSlots) {
    RoomFixture room;
    auto first = room.join();
    auto second = room.join();
    EXPECT_EQ(first.slot, 1);
    EXPECT_EQ(second.slot, 2);

    // Near the end of the range the counter wraps past 0 and over slots in use.
    room.state.slot_counter = 65'534;
    auto last = room.join();
    EXPECT_EQ(last.slot, 65'535);
    hold(room, 3);
    auto next = room.join();
    EXPECT_EQ(next.slot, 4);  // 1 and 2 are live, 3 is held
    EXPECT_EQ(room.state.members.at(1).info.profile.name, "ana");
    EXPECT_EQ(room.state.members.size(), 4u);
}

TEST(Admission, CapacityCountsReservedPlacesButResumeIgnoresIt) {
    RoomFixture room;
    std::vector<TestMember> members;
    for (int i = 0; i < 15; ++i) members.push_back(room.join());
    hold(room, 40);
    auto refused = room.try_join();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), JoinRefusal::RoomFull);

    auto resumed = room.try_join({.resume = ResumeRequest{40, {true, true}}});
    ASSERT_TRUE(resumed);
    EXPECT_EQ(resumed.value().slot, 40);
    EXPECT_EQ(room.state.members.at(40).info.voice, (wire::VoiceState{true, true}));
    EXPECT_TRUE(room.state.reserved.empty());
}

TEST(Admission, ResumeOfAPlaceNotHeldIsABadInvite) {
    RoomFixture room;
    auto refused = room.try_join({.resume = ResumeRequest{9, {}}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), JoinRefusal::BadInvite);
    EXPECT_TRUE(room.state.members.empty());
}

// Every member holds the resume key, so the endpoint the last successor
// list named is what decides who gets a held place back.
TEST(Admission, AHeldPlaceGoesOnlyToTheEndpointListedForIt) {
    RoomFixture room;
    hold(room, 5, id_of(0xA5));
    hold(room, 6);  // never listed: any holder of the key may resume it

    auto stranger = room.try_join({.resume = ResumeRequest{5, {}}, .remote_id = id_of(0x11)});
    ASSERT_FALSE(stranger);
    EXPECT_EQ(stranger.error(), JoinRefusal::BadInvite);
    EXPECT_TRUE(room.state.reserved.contains(5));  // still held for its owner

    EXPECT_TRUE(room.try_join({.resume = ResumeRequest{5, {}}, .remote_id = id_of(0xA5)}));
    EXPECT_TRUE(room.try_join({.resume = ResumeRequest{6, {}}, .remote_id = id_of(0x11)}));
}

wire::guest::Proof proof_of(std::uint8_t mark) {
    wire::Proof proof;
    proof.hash.fill(mark);
    proof.signature.assign(64, mark);
    return wire::guest::Proof{proof};
}

// A member that resumes its held place after a change of host reads what
// was said while it was away, in order, in the form its minor speaks, once.
TEST(Admission, AResumedPlaceReadsTheChatItMissedOnceInItsOwnMinor) {
    struct Row {
        std::uint8_t minor;
        std::vector<wire::HostMessage> missed;
    };
    const Row rows[] = {
        {protocol::NEWEST_PROTOCOL_VERSION,
         msgs(host::Chat{1, "hola"}, host::PeerProof{1, proof_of(1).proof},
              host::ChatReply{1, "si", 1, "hola"}, host::PeerProof{1, proof_of(2).proof})},
        // Too old for replies and proofs: the reply as a quoted line, no proofs.
        {2, msgs(host::Chat{1, "hola"}, host::Chat{1, "> hola\nsi"})},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(static_cast<int>(row.minor));
        RoomFixture room;
        auto owner = room.joined({.name = "host", .local = true});
        hold(room, 7);
        hold(room, 8);
        room.command(owner.slot, wire::guest::Chat{"hola"});
        room.command(owner.slot, proof_of(1));
        room.command(owner.slot, wire::guest::ChatReply{"si", 1, "hola"});
        room.command(owner.slot, proof_of(2));

        auto resumed = room.join({.minor = row.minor, .resume = ResumeRequest{7, {}}});
        const auto told = resumed.events();
        std::vector<wire::HostMessage> chat;
        for (const auto& event : told)
            if (std::holds_alternative<host::Chat>(event) || std::holds_alternative<host::ChatReply>(event) ||
                std::holds_alternative<host::PeerProof>(event))
                chat.push_back(event);
        EXPECT_EQ(chat, row.missed);

        // From now on the member hears the room itself, and nothing twice.
        room.command(owner.slot, wire::guest::Chat{"luego"});
        EXPECT_EQ(resumed.events(), msgs(host::Chat{1, "luego"}));
        // The other place still holds all of it, the later line included.
        ASSERT_TRUE(room.state.reserved.contains(8));
        EXPECT_EQ(room.state.reserved.at(8).missed.size(), 5u);
        // Once the grace time is over nothing is kept for anyone.
        room.put(input::GraceOver{});
        EXPECT_TRUE(room.state.reserved.empty());
    }
}

// A held place keeps a bounded share of what the room says: the rest of its
// queue stays free for the live room once it is back.
TEST(Admission, AHeldPlaceKeepsOnlyTheFirstPartOfALongAbsence) {
    RoomFixture room;
    auto owner = room.joined({.name = "host", .local = true});
    hold(room, 7);
    for (std::size_t i = 0; i < MISSED_EVENTS_KEPT + 20; ++i) {
        room.command(owner.slot, wire::guest::Chat{"linea " + std::to_string(i)});
        room.advance(std::chrono::seconds(1));
    }
    owner.events();
    auto resumed = room.join({.resume = ResumeRequest{7, {}}});
    const auto lines = of_kind<host::Chat>(resumed.events());
    ASSERT_EQ(lines.size(), MISSED_EVENTS_KEPT);
    EXPECT_EQ(lines.front().text, "linea 0");
    EXPECT_EQ(lines.back().text, "linea " + std::to_string(MISSED_EVENTS_KEPT - 1));
    EXPECT_TRUE(room.state.members.contains(resumed.slot));
}

TEST(Admission, OthersHearOfTheNewcomerAndItsWelcomeListsEveryoneThenHeldPlaces) {
    RoomFixture room;
    auto owner = room.joined({.name = "host", .local = true});
    hold(room, 9);
    auto guest = room.join({.name = "  bea\n"});

    auto told = owner.events();
    ASSERT_FALSE(told.empty());
    const auto joined = of_kind<host::PeerJoined>(told);
    ASSERT_EQ(joined.size(), 1u);
    EXPECT_EQ(joined[0].peer.profile.name, "bea");  // cleaned
    EXPECT_EQ(of_kind<host::PeerJoined>(guest.events()).size(), 0u);

    ASSERT_TRUE(guest.welcome);
    EXPECT_EQ(guest.welcome->you, guest.slot);
    EXPECT_EQ(guest.welcome->host, owner.slot);
    std::vector<std::uint16_t> listed;
    for (const auto& peer : guest.welcome->peers) listed.push_back(peer.id);
    EXPECT_EQ(listed, (std::vector<std::uint16_t>{owner.slot, guest.slot, 9}));
    EXPECT_EQ(guest.slot, 2);
}

TEST(Admission, WithoutAnOwnerTheHostIsTheNewcomer) {
    RoomFixture room;
    auto first = room.join();
    EXPECT_EQ(first.welcome->host, first.slot);
}

TEST(Admission, ReplayRowsFollowTheNewcomersMinor) {
    RoomFixture room;
    auto old = room.joined();
    auto& m = room.state.members.at(old.slot);
    m.talking_avatar = wire::Bytes(36'864, 1);
    m.music = "song";
    m.talking_gif = wire::Bytes{'G', 'I', 'F', '8'};
    m.backdrop = wire::Bytes{0xFF, 0xD8, 0xFF};
    m.badge = wire::BadgeProof{};
    m.seal = wire::Seal{};
    m.membership = wire::MemberProof{};
    m.decor = wire::Decor{.frame = 1};
    m.banner_gif = wire::Bytes{'G', 'I', 'F', '8'};
    m.controller = 999;
    m.link = wire::LinkInfo{true, 20};
    m.card = wire::Card{"bio", 0, std::nullopt};
    m.friend_tag = host::FriendTag{old.slot, {}, {}};

    const std::vector<std::size_t> all{
        kind_of<host::PeerTalkingAvatar>(), kind_of<host::PeerMusic>(),  kind_of<host::PeerTalkingGif>(),
        kind_of<host::PeerBackdrop>(),      kind_of<host::PeerBadge>(),  kind_of<host::PeerSeal>(),
        kind_of<host::PeerMember>(),        kind_of<host::PeerDecor>(),  kind_of<host::PeerBannerGif>(),
        kind_of<host::Controller>(),        kind_of<host::PeerLink>(),   kind_of<host::PeerCard>(),
        kind_of<host::FriendTag>(),
    };
    struct Row {
        const char* name;
        std::uint8_t minor;
        std::vector<std::size_t> rows;  // indexes into `all`
    };
    const Row rows[] = {
        {"minor 5", 5, {11, 12}},
        {"minor 7", 7, {0, 1, 4, 9, 10, 11, 12}},
        {"minor 14", 14, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto newcomer = room.join({.minor = row.minor});
        std::vector<std::size_t> expected;
        for (const std::size_t i : row.rows) expected.push_back(all[i]);
        expected.push_back(kind_of<host::Succession>());
        EXPECT_EQ(kinds(newcomer.events()), expected);
        room.put(input::Gone{newcomer.slot});
        old.events();
    }
}

TEST(Admission, AFullRoomOfPicturesStillWelcomesWithinOneFrameAndReplaysEverything) {
    RoomFixture room(protocol::LARGE_ROOM_CAPACITY);
    const wire::Bytes avatar(36'864, 9);
    std::vector<TestMember> members;
    for (int i = 0; i < 63; ++i) {
        members.push_back(room.joined({.name = "member" + std::to_string(i), .avatar = avatar}));
        auto& m = room.state.members.at(members.back().slot);
        m.talking_avatar = avatar;
        m.music = "song";
        m.talking_gif = wire::Bytes{'G', 'I', 'F', '8'};
        m.backdrop = wire::Bytes{0xFF, 0xD8, 0xFF};
        m.badge = wire::BadgeProof{};
        m.seal = wire::Seal{};
        m.membership = wire::MemberProof{};
        m.decor = wire::Decor{.frame = 1};
        m.banner_gif = wire::Bytes{'G', 'I', 'F', '8'};
        m.controller = 1;
        m.link = wire::LinkInfo{true, 20};
        m.card = wire::Card{"bio", 0, std::nullopt};
        m.friend_tag = host::FriendTag{members.back().slot, {}, {}};
    }
    for (auto& m : members) m.events();

    auto last = room.join({.name = "last", .avatar = avatar});
    ASSERT_TRUE(room.state.members.contains(last.slot));  // not removed by its own replay
    codec::CompactWriter encoded;
    ASSERT_TRUE(wire::encode_host_message(encoded, HostMessage(*last.welcome)));
    EXPECT_LE(encoded.size(), codec::MAX_MESSAGE_BYTES);
    ASSERT_EQ(last.welcome->peers.size(), 64u);

    // Every picture left out of the Welcome follows as that peer's profile.
    const auto events = last.events();
    std::size_t without = 0;
    for (const auto& peer : last.welcome->peers) {
        if (peer.profile.avatar) continue;
        ++without;
        bool followed = false;
        for (const auto& p : of_kind<host::PeerProfile>(events))
            followed = followed || (p.peer == peer.id && p.profile.avatar == avatar);
        EXPECT_TRUE(followed) << peer.id;
    }
    EXPECT_GT(without, 0u);
    EXPECT_EQ(of_kind<host::PeerProfile>(events).size(), without);
    EXPECT_EQ(of_kind<host::PeerTalkingAvatar>(events).size(), 63u);
    EXPECT_EQ(of_kind<host::FriendTag>(events).size(), 63u);
    EXPECT_EQ(events.size(), 13u * 63u + without + 1u);
}

}  // namespace
}  // namespace tolvenar::room
