/*
 * Sends guest commands into a room and checks which members receive which host events, and in
 * places what the room's state keeps. Table rows each build a fresh Trio, so slots, rate buckets
 * and stored values do not carry over from one row to the next. Reading a member's events empties
 * its queue, so a read whose result is dropped is part of the setup: without it, older events
 * would turn up in the next comparison. The first member to join gets slot 1, which is the
 * sender's number in the expected events.
 */
#include <gtest/gtest.h>

// Designated initializers here leave the other fields at their defaults on
// purpose; g++ 12 warns about that all the same.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <functional>

#include "room/test_support.h"

namespace tolvenar::room {
namespace {

using namespace testing;
using wire::Bytes;
using wire::GuestMessage;
using wire::HostMessage;
namespace guest = wire::guest;
namespace host = wire::host;

// The size must be at least 3, because the marker bytes are written without a check. The rest is
// zeros, so these tests rely on the room looking only at the start of a picture and at its length.
Bytes jpeg(std::size_t size) {
    Bytes b(size, 0);
    b[0] = 0xFF, b[1] = 0xD8, b[2] = 0xFF;
    return b;
}
// The size must be at least 4, for the same reason as in jpeg.
Bytes gif(std::size_t size) {
    Bytes b(size, 0);
    b[0] = 'G', b[1] = 'I', b[2] = 'F', b[3] = '8';
    return b;
}

// Three members: the sender on the latest minor, one on the latest minor,
// one on an older minor chosen by the row.
struct Trio {
    // Joining in this order gives a, b and c the slots 1, 2 and 3. Later joins are announced to
    // earlier members, so a and b are emptied here; nobody joins after c.
    explicit Trio(std::uint8_t older_minor) {
        a = room.joined({.name = "a"});
        b = room.joined({.name = "b"});
        c = room.joined({.name = "c", .minor = older_minor});
        a.events();
        b.events();
    }
    // Declared before the members, so it is built first and destroyed last.
    RoomFixture room;
    TestMember a, b, c;
};

TEST(Commands, ChatFamily) {
    const std::string long_text(2500, 'x');
    struct Row {
        const char* name;
        std::uint8_t older_minor;
        GuestMessage command;
        // Nothing here means the command is dropped, and both a and b must stay silent.
        std::optional<HostMessage> to_latest;  // what a and b receive (a is the sender)
        std::optional<HostMessage> to_older;   // what c receives
    };
    // The two large pictures sit on either side of the limit: 327,680 bytes pass, 327,681 reach
    // nobody, not even as the "[image]" line an older member gets instead. A reply with blank text
    // is dropped although its quote is not blank.
    const Row rows[] = {
        {"chat to everyone, the sender too", 14, guest::Chat{"  hola\n"}, host::Chat{1, "hola"}, host::Chat{1, "hola"}},
        {"blank chat", 14, guest::Chat{" \n\t "}, std::nullopt, std::nullopt},
        {"long chat is cut", 14, guest::Chat{long_text}, host::Chat{1, std::string(2000, 'x')},
         host::Chat{1, std::string(2000, 'x')}},
        {"picture", 1, guest::ChatImage{jpeg(327'680)}, host::ChatImage{1, jpeg(327'680)}, host::Chat{1, "[image]"}},
        {"picture too large", 1, guest::ChatImage{jpeg(327'681)}, std::nullopt, std::nullopt},
        {"picture not a JPEG", 1, guest::ChatImage{Bytes{0x89, 'P', 'N', 'G'}}, std::nullopt, std::nullopt},
        {"reply", 2, guest::ChatReply{"yes", 2, "did you?"}, host::ChatReply{1, "yes", 2, "did you?"},
         host::Chat{1, "> did you?\nyes"}},
        {"blank reply", 2, guest::ChatReply{" ", 2, "q"}, std::nullopt, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Trio t(row.older_minor);
        t.room.command(t.a.slot, row.command);
        // Chat comes back to its sender, so a is checked exactly like b.
        for (auto* m : {&t.a, &t.b}) {
            const auto got = m->events();
            if (row.to_latest)
                EXPECT_EQ(got, msgs(*row.to_latest));
            else
                EXPECT_TRUE(got.empty());
        }
        const auto got = t.c.events();
        if (row.to_older)
            EXPECT_EQ(got, msgs(*row.to_older));
        else
            EXPECT_TRUE(got.empty());
    }
}

// Published extras: stored, told to the others on the row's minor, not
// repeated while unchanged, and replayed to newcomers.
TEST(Commands, StoredExtrasFamily) {
    struct Row {
        const char* name;
        // The lowest minor that is told of the event; c is placed one below it.
        std::uint8_t minimum;
        GuestMessage command;
        std::optional<HostMessage> event;  // none: ignored
        // Rows with this set also skip the newcomer check at the end, so the replay of music and
        // cards is not covered here.
        bool repeats;                      // the same command again is announced again
    };
    const wire::Seal seal{{1}, {2}, Bytes(112, 3)};
    const wire::BadgeProof badge{{"status", Bytes(64, 1)}, "gold", false, Bytes(64, 2)};
    const wire::MemberProof proof{{1}, {2}, Bytes(64, 3)};
    // Rejected values miss by little: a seal of 111 bytes instead of 112, a talking GIF one byte
    // over 262,144. Text is expected in its tidied form: "  la   cancion " loses its outer spaces
    // and its inner run shrinks to one.
    const Row rows[] = {
        {"talking avatar", 6, guest::TalkingAvatar{Bytes(36'864, 5)}, host::PeerTalkingAvatar{1, Bytes(36'864, 5)}, false},
        {"talking avatar of the wrong size", 6, guest::TalkingAvatar{Bytes(36'863, 5)}, std::nullopt, false},
        {"music, even unchanged", 6, guest::Music{"  la   cancion "}, host::PeerMusic{1, "la cancion"}, true},
        {"badge", 7, guest::Badge{badge}, host::PeerBadge{1, badge}, false},
        {"badge of the wrong shape", 7, guest::Badge{wire::BadgeProof{}}, std::nullopt, false},
        {"talking GIF", 8, guest::TalkingGif{gif(262'144)}, host::PeerTalkingGif{1, gif(262'144)}, false},
        {"talking GIF too large", 8, guest::TalkingGif{gif(262'145)}, std::nullopt, false},
        {"backdrop", 9, guest::Backdrop{jpeg(131'072)}, host::PeerBackdrop{1, jpeg(131'072)}, false},
        {"seal", 10, guest::Seal{seal}, host::PeerSeal{1, seal}, false},
        {"seal of 111 bytes", 10, guest::Seal{wire::Seal{{1}, {2}, Bytes(111, 3)}}, std::nullopt, false},
        {"proof", 10, guest::Proof{wire::Proof{{1}, 5, Bytes(64, 1)}}, host::PeerProof{1, wire::Proof{{1}, 5, Bytes(64, 1)}},
         true},
        {"membership", 11, guest::Member{proof}, host::PeerMember{1, proof}, false},
        {"decor", 12, guest::Decor{wire::Decor{.frame = 2, .pronouns = " ella  "}},
         host::PeerDecor{1, wire::Decor{.frame = 2, .pronouns = "ella"}}, false},
        {"banner GIF", 12, guest::BannerGif{gif(524'288)}, host::PeerBannerGif{1, gif(524'288)}, false},
        {"card", 5, guest::Card{wire::Card{"hi", 3, std::nullopt}}, host::PeerCard{1, wire::Card{"hi", 3, std::nullopt}},
         true},
        {"friend tag", 4, guest::FriendTag{{1}, {2}}, host::FriendTag{1, {1}, {2}}, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The subtraction is done in int, hence the cast. For the friend tag, minimum 4 puts c on
        // minor 3.
        Trio t(static_cast<std::uint8_t>(row.minimum - 1));
        t.room.command(t.a.slot, row.command);
        if (row.event)
            EXPECT_EQ(t.b.events(), msgs(*row.event));
        else
            EXPECT_TRUE(t.b.events().empty());
        EXPECT_TRUE(t.a.events().empty());  // never told of its own
        EXPECT_TRUE(t.c.events().empty());  // too old for it

        // The first announcement has already been read from b's queue, so the count below is that
        // of the repeat alone.
        t.room.command(t.a.slot, row.command);
        EXPECT_EQ(t.b.events().size(), row.event && row.repeats ? 1u : 0u);

        // A newcomer hears of what is stored.
        if (row.event && !row.repeats) {
            auto late = t.room.join();
            const auto replay = late.events();
            // Searched for rather than compared whole, since a newcomer's queue may hold other
            // events too.
            EXPECT_NE(std::find(replay.begin(), replay.end(), *row.event), replay.end());
        }
    }
}

// The control character is stripped, which leaves an empty text, and the 12 comes back as 0. The
// others still need the event, or they would go on showing the old card.
TEST(Commands, AnEmptyCardClearsTheStoredOneAndIsStillAnnounced) {
    Trio t(14);
    t.room.command(t.a.slot, guest::Card{wire::Card{"hi", 0, std::nullopt}});
    t.b.events();
    t.room.command(t.a.slot, guest::Card{wire::Card{"\x01", 12, std::nullopt}});
    EXPECT_EQ(t.b.events(), msgs(host::PeerCard{1, wire::Card{"", 0, std::nullopt}}));
    EXPECT_FALSE(t.room.state.members.at(t.a.slot).card);
}

TEST(Commands, TargetedFamily) {
    struct Row {
        const char* name;
        // A function, because the slots are known only once the row's Trio exists.
        std::function<GuestMessage(std::uint16_t b, std::uint16_t c)> command;
        std::uint8_t c_minor;
        bool b_gets, c_gets;
    };
    // In each row c must get nothing: it is not the target, its minor is too low, or the data is
    // too large. For juntos, 16,384 bytes pass and 16,385 do not.
    const Row rows[] = {
        {"friend request to a new enough member", [](auto b, auto) { return guest::FriendRequest{b, {}}; }, 3, true, false},
        {"friend request to a member on minor 3", [](auto, auto c) { return guest::FriendRequest{c, {}}; }, 3, false, false},
        {"community data to one", [](auto b, auto) { return guest::Community{b, Bytes(10)}; }, 11, true, false},
        {"community data to all", [](auto, auto) { return guest::Community{std::nullopt, Bytes(10)}; }, 10, true, false},
        {"community data too large", [](auto, auto) { return guest::Community{std::nullopt, Bytes(49'153)}; }, 11, false, false},
        {"juntos to a member on minor 13", [](auto, auto c) { return guest::Juntos{c, Bytes(1)}; }, 13, false, false},
        {"juntos to all", [](auto, auto) { return guest::Juntos{std::nullopt, Bytes(16'384)}; }, 13, true, false},
        {"juntos too large", [](auto, auto) { return guest::Juntos{std::nullopt, Bytes(16'385)}; }, 14, false, false},
        {"typing", [](auto, auto) { return guest::Typing{4, true}; }, 12, true, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Trio t(row.c_minor);
        t.room.command(t.a.slot, row.command(t.b.slot, t.c.slot));
        EXPECT_EQ(t.b.events().size(), row.b_gets ? 1u : 0u);
        EXPECT_EQ(t.c.events().size(), row.c_gets ? 1u : 0u);
        EXPECT_TRUE(t.a.events().empty());
    }
}

// The requests to itself go first: if they took friend tokens, the four to b could run short.
TEST(Commands, AFriendRequestToOneselfCostsNoFriendToken) {
    Trio t(14);
    for (int i = 0; i < 4; ++i) t.room.command(t.a.slot, guest::FriendRequest{t.a.slot, {}});
    for (int i = 0; i < 4; ++i) t.room.command(t.a.slot, guest::FriendRequest{t.b.slot, {}});
    EXPECT_EQ(t.b.events().size(), 4u);
}

// Repeating an unchanged value would make the host resend to everyone.
TEST(Commands, UnchangedAddressAndVoiceAreNotBroadcastAgain) {
    Trio t(14);
    invite::EndpointAddr addr;
    addr.id.fill(4);
    addr.addrs.insert(invite::IpAddr::v4({127, 0, 0, 1}, 5000));
    t.room.command(t.a.slot, guest::Addr{addr});
    // A new address reaches the others as part of the successor list, so a Succession is what b is
    // expected to see.
    EXPECT_EQ(of_kind<host::Succession>(t.b.events()).size(), 1u);
    t.room.command(t.a.slot, guest::Addr{addr});
    EXPECT_TRUE(t.b.events().empty());
    // The id stays the same; one more transport is enough to count as a change.
    addr.addrs.insert(invite::IpAddr::v4({127, 0, 0, 1}, 5001));
    t.room.command(t.a.slot, guest::Addr{addr});
    EXPECT_EQ(of_kind<host::Succession>(t.b.events()).size(), 1u);

    // A guest joins with the default voice state, so this first value is a change and is
    // announced.
    t.room.command(t.a.slot, guest::Voice{{true, false}});
    EXPECT_EQ(t.b.events(), msgs(host::PeerVoice{1, {true, false}}));
    t.room.command(t.a.slot, guest::Voice{{true, false}});
    EXPECT_TRUE(t.b.events().empty());
}

TEST(Commands, AnAddressWithMoreThanSixteenTransportsIsIgnored) {
    Trio t(14);
    invite::EndpointAddr addr;
    // Seventeen ports on one IP make seventeen distinct entries, one over the limit. The whole
    // address is refused, not cut to sixteen.
    for (std::uint16_t port = 1; port <= 17; ++port) addr.addrs.insert(invite::IpAddr::v4({10, 0, 0, 1}, port));
    t.room.command(t.a.slot, guest::Addr{addr});
    EXPECT_TRUE(t.b.events().empty());
    EXPECT_TRUE(t.room.state.addresses.empty());
}

TEST(Commands, OnlyTheOwnerKicksAndTheRestGetANewResumeKey) {
    RoomFixture room;
    auto owner = room.joined({.local = true});
    auto b = room.joined();
    auto c = room.joined();
    owner.events();
    b.events();
    // Copied now, because the kick below replaces the key in the state.
    const wire::ResumeKey before = room.state.resume_key;

    // Two kicks that must do nothing: one from a member who is not the owner, one by the owner of
    // itself.
    room.command(b.slot, guest::Kick{c.slot});
    room.command(owner.slot, guest::Kick{owner.slot});
    EXPECT_EQ(room.state.members.size(), 3u);
    EXPECT_TRUE(c.events().empty());

    room.command(owner.slot, guest::Kick{c.slot});
    EXPECT_EQ(c.events(), msgs(host::Kicked{}));
    EXPECT_TRUE(c.closed());
    // Kept in a variable, as two kinds of event are looked for and a second read would find the
    // queue empty.
    const auto told = b.events();
    ASSERT_EQ(of_kind<host::PeerLeft>(told).size(), 1u);
    const auto succession = of_kind<host::Succession>(told);
    ASSERT_EQ(succession.size(), 1u);
    // Members share one resume key, so the kicked member knows the old one; those who remain need
    // another.
    EXPECT_FALSE(succession[0].key == before);
}

TEST(Commands, RateLimitsDropSilently) {
    RoomFixture room;
    auto a = room.joined();
    auto b = room.joined();
    // Ten chat lines at once, then the eleventh is refused; half a second
    // later one more goes through.
    for (int i = 0; i < 11; ++i) room.command(a.slot, guest::Chat{"hi"});
    EXPECT_EQ(b.events().size(), 10u);
    room.advance(std::chrono::milliseconds(500));
    room.command(a.slot, guest::Chat{"hi"});
    EXPECT_EQ(b.events().size(), 1u);

    // Sixty commands of any kind at once; the 61st is dropped even though
    // its own bucket is full, while control input does not count.
    RoomFixture fresh;
    auto x = fresh.joined();
    auto y = fresh.joined();
    // Control input needs a share and a grant first. Both commands come from y, so x still has all
    // sixty of its own.
    fresh.command(y.slot, guest::StartShare{{640, 480, 30, false}});
    fresh.command(y.slot, guest::GrantControl{x.slot});
    y.events();
    for (int i = 0; i < 480; ++i) fresh.command(x.slot, guest::ControlInput{y.slot, wire::remote::Key{1, true}});
    // The 481st input finds the control bucket empty, which is why 480 arrive.
    fresh.command(x.slot, guest::ControlInput{y.slot, wire::remote::Key{1, true}});
    EXPECT_EQ(of_kind<host::ControlInput>(y.events()).size(), 480u);
    // With these 59, the next chat is x's sixtieth counted command. The one after it is dropped
    // although only one of the ten chat tokens is spent.
    for (int i = 0; i < 59; ++i) fresh.command(x.slot, guest::Voice{{i % 2 == 0, false}});
    fresh.command(x.slot, guest::Chat{"sixtieth"});
    fresh.command(x.slot, guest::Chat{"sixty-first"});
    const auto chats = of_kind<host::Chat>(y.events());
    ASSERT_EQ(chats.size(), 1u);
    EXPECT_EQ(chats[0].text, "sixtieth");
}

// The slot is no longer a member's when the command arrives, so the chat must reach nobody.
TEST(Commands, CommandsOfALeftMemberDoNothing) {
    RoomFixture room;
    auto a = room.joined();
    auto b = room.joined();
    room.put(input::Gone{a.slot});
    b.events();
    room.command(a.slot, guest::Chat{"ghost"});
    EXPECT_TRUE(b.events().empty());
}

}  // namespace
}  // namespace tolvenar::room
