/*
 * Drives the sharing commands through a real room state and checks what each member is told. The
 * fixture handles a command in the test's own thread before returning, so its events are queued by
 * the next line. Reading a member's events also empties its queue: an expectation covers just what
 * came since the last read, and a read whose result is dropped clears the way for the next one.
 * Time moves only when a test advances the manual clock.
 */
#include <gtest/gtest.h>

// Designated initializers here leave the other fields at their defaults on
// purpose; g++ 12 warns about that all the same.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include "room/test_support.h"

namespace tolvenar::room {
namespace {

using namespace testing;
using wire::HostMessage;
namespace guest = wire::guest;
namespace host = wire::host;

const wire::ShareInfo HD{1280, 720, 30, true};

TEST(ShareCommands, StartShareAnnouncesOnlyAChangedShare) {
    RoomFixture room;
    auto a = room.joined();
    auto b = room.joined();
    // Clears what the first member heard of the second one joining, so the later comparison sees
    // the share alone.
    a.events();
    // A frame rate of zero makes the share invalid, so nobody hears of it.
    room.command(a.slot, guest::StartShare{{1280, 720, 0, false}});
    EXPECT_TRUE(b.events().empty());
    room.command(a.slot, guest::StartShare{HD});
    EXPECT_EQ(a.events(), msgs(host::ShareStarted{a.slot, HD}));
    EXPECT_EQ(b.events().size(), 1u);
    room.command(a.slot, guest::StartShare{HD});  // unchanged
    EXPECT_TRUE(b.events().empty());
    const wire::ShareInfo smaller{640, 360, 15, false};
    room.command(a.slot, guest::StartShare{smaller});
    EXPECT_EQ(b.events(), msgs(host::ShareStarted{a.slot, smaller}));
    room.command(a.slot, guest::StopShare{});
    EXPECT_EQ(b.events(), msgs(host::ShareStopped{a.slot}));
    // The share is already gone, so a second stop has nothing to announce.
    room.command(a.slot, guest::StopShare{});
    EXPECT_TRUE(b.events().empty());
}

TEST(ShareCommands, WatchingKeepsTheFirstSixteenSharersAndTellsThem) {
    // The test needs 22 members at once: the watcher, the idle one and twenty sharers.
    RoomFixture room(protocol::LARGE_ROOM_CAPACITY);
    auto watcher = room.joined();
    auto idle = room.joined();  // not sharing
    std::vector<TestMember> sharers;
    for (int i = 0; i < 20; ++i) {
        sharers.push_back(room.joined());
        room.command(sharers.back().slot, guest::StartShare{HD});
    }
    // Empties the share announcements, so that only viewer counts and key-frame requests remain to
    // compare.
    for (auto& s : sharers) s.events();
    // The watcher itself and a member without a share lead the list. Neither may use up a place,
    // so the sixteen places go to sharers 0 to 15.
    std::vector<std::uint16_t> list{watcher.slot, idle.slot};
    for (auto& s : sharers) list.push_back(s.slot);
    room.command(watcher.slot, guest::Watching{list});
    const auto& watching = room.state.members.at(watcher.slot).watching;
    ASSERT_EQ(watching.size(), 16u);
    EXPECT_TRUE(watching.contains(sharers[15].slot));
    EXPECT_FALSE(watching.contains(sharers[16].slot));
    EXPECT_EQ(sharers[0].events(), (msgs(host::Viewers{1}, host::KeyframeNeeded{})));
    EXPECT_TRUE(sharers[16].events().empty());

    // Dropping one sharer from the list tells it the new count alone.
    list.erase(list.begin() + 2);
    room.command(watcher.slot, guest::Watching{list});
    EXPECT_EQ(sharers[0].events(), msgs(host::Viewers{0}));
    // With sharer 0 gone, sharers 1 to 16 fill the sixteen places, so number 16 moves up and is
    // asked for a key frame as a newly watched sharer.
    EXPECT_EQ(sharers[16].events(), (msgs(host::Viewers{1}, host::KeyframeNeeded{})));
}

// Watch names a single sharer, so choosing the second one drops the first: one hears a count of
// zero, the other a count of one and the need for a key frame.
TEST(ShareCommands, WatchSwitchesBetweenSharers) {
    RoomFixture room;
    auto w = room.joined();
    auto s1 = room.joined();
    auto s2 = room.joined();
    room.command(s1.slot, guest::StartShare{HD});
    room.command(s2.slot, guest::StartShare{HD});
    room.command(w.slot, guest::Watch{s1.slot});
    s1.events();
    s2.events();
    room.command(w.slot, guest::Watch{s2.slot});
    EXPECT_EQ(s1.events(), msgs(host::Viewers{0}));
    EXPECT_EQ(s2.events(), (msgs(host::Viewers{1}, host::KeyframeNeeded{})));
    // Naming one's own slot leaves nobody watched.
    room.command(w.slot, guest::Watch{w.slot});
    EXPECT_TRUE(room.state.members.at(w.slot).watching.empty());
}

TEST(ShareCommands, KeyframeRequestsGoToWatchedOrRecentlyOpenVideo) {
    RoomFixture room;
    auto asker = room.joined();
    auto camera = room.joined();
    // The asker watches nobody and the camera has no share, so this packet's arrival is the only
    // thing that can let the first request through.
    room.put(input::Video{camera.slot, [] {
                              auto p = std::make_shared<std::vector<std::uint8_t>>(20, 0);
                              (*p)[6] = 2;
                              return wire::PacketBytes(p);
                          }()});
    camera.events();
    room.command(asker.slot, guest::RequestKeyframe{camera.slot});
    EXPECT_EQ(camera.events(), msgs(host::KeyframeNeeded{}));
    // Five seconds lie beyond the 3-second window for open video. They are also worth 5 × 2 = 10
    // tokens, more than enough to fill the bucket again.
    room.advance(std::chrono::seconds(5));
    const float before = room.state.members.at(asker.slot).buckets.at(Bucket::KeyframeRequests).tokens;
    room.command(asker.slot, guest::RequestKeyframe{camera.slot});
    EXPECT_TRUE(camera.events().empty());
    // It still cost a token (the bucket had refilled to its burst of 8).
    EXPECT_FLOAT_EQ(room.state.members.at(asker.slot).buckets.at(Bucket::KeyframeRequests).tokens, 7.0f);
    (void)before;
}

TEST(ShareCommands, RemoteControlFollowsTheSharersGrant) {
    RoomFixture room;
    auto sharer = room.joined();
    auto viewer = room.joined();
    // This member's version is too low for remote control, so it must not hear of controllers.
    auto old = room.joined({.minor = 5});
    sharer.events();
    viewer.events();
    room.command(viewer.slot, guest::RequestControl{sharer.slot});  // not sharing yet
    EXPECT_TRUE(sharer.events().empty());
    room.command(sharer.slot, guest::GrantControl{viewer.slot});  // not sharing: ignored
    EXPECT_FALSE(room.state.members.at(sharer.slot).controller);

    room.command(sharer.slot, guest::StartShare{HD});
    room.command(viewer.slot, guest::RequestControl{sharer.slot});
    // Filtered by kind because the sharer's queue also holds the announcement of its own share.
    EXPECT_EQ(of_kind<host::ControlRequested>(sharer.events()).size(), 1u);
    room.command(sharer.slot, guest::GrantControl{viewer.slot});
    EXPECT_EQ(viewer.events(), (msgs(host::ShareStarted{sharer.slot, HD},
                                                        host::Controller{sharer.slot, viewer.slot})));
    EXPECT_EQ(of_kind<host::Controller>(old.events()).size(), 0u);
    room.command(sharer.slot, guest::GrantControl{viewer.slot});  // already the controller
    EXPECT_TRUE(viewer.events().empty());

    // Two inputs that must not arrive: the first comes from a member who is not the controller,
    // the second is text of control characters alone, of which sanitizing leaves nothing.
    room.command(old.slot, guest::ControlInput{sharer.slot, wire::remote::Key{1, true}});
    room.command(viewer.slot, guest::ControlInput{sharer.slot, wire::remote::Text{"\x01\x02"}});
    // This read also empties the queue of the controller notice, so the exact comparison below can
    // hold.
    EXPECT_TRUE(of_kind<host::ControlInput>(sharer.events()).empty());
    // The literal is split because a hex escape takes in every hex digit after it, and b is one.
    room.command(viewer.slot, guest::ControlInput{sharer.slot, wire::remote::Text{"a\x01" "b"}});
    EXPECT_EQ(sharer.events(), msgs(host::ControlInput{viewer.slot, wire::remote::Text{"ab"}}));

    room.command(viewer.slot, guest::ReleaseControl{sharer.slot});
    // Giving up control is announced as a controller of none.
    EXPECT_EQ(viewer.events(), msgs(host::Controller{sharer.slot, std::nullopt}));
    room.command(sharer.slot, guest::GrantControl{std::nullopt});  // nobody controls
    EXPECT_TRUE(viewer.events().empty());
}

TEST(ShareCommands, FileOffersCarryTheOfferersAddress) {
    RoomFixture room;
    auto a = room.joined();
    auto b = room.joined();
    auto old = room.joined({.minor = 5});
    a.events();
    b.events();
    const wire::Array<16> token{9};
    // Refused for want of an address, yet it costs one of the three upload tokens.
    room.command(a.slot, guest::FileOffer{token, "notes.txt", 10});  // no address yet
    EXPECT_TRUE(b.events().empty());

    invite::EndpointAddr addr;
    addr.id.fill(3);
    room.command(a.slot, guest::Addr{addr});
    a.events();
    b.events();
    old.events();
    // A row without a shown name expects the offer to be refused.
    struct Row {
        const char* name;
        std::string file;
        std::uint64_t size;
        std::optional<std::string> shown;
    };
    const Row rows[] = {
        {"a path keeps its last part", "../../etc/CON.txt", 10, "_CON.txt"},
        {"empty file", "a", 0, std::nullopt},
        {"too large", "a", 104'857'601, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // At 0.2 tokens a second, 5 seconds give back one. Without that, the fourth offer of this
        // test would be refused for lack of a token, and the size limit would go untested.
        room.advance(std::chrono::seconds(5));  // an upload token back
        room.command(a.slot, guest::FileOffer{token, row.file, row.size});
        if (!row.shown) {
            EXPECT_TRUE(b.events().empty());
            continue;
        }
        EXPECT_EQ(b.events(), msgs(host::FileOffer{a.slot, token, *row.shown, row.size, addr}));
        EXPECT_EQ(old.events(), msgs(host::Chat{a.slot, "[" + *row.shown + "]"}));
        // The offerer gets no copy of its own offer.
        EXPECT_TRUE(a.events().empty());
    }
}

}  // namespace
}  // namespace tolvenar::room
