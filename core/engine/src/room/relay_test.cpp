/*
 * Drives a room through RoomFixture: members join, inputs are put, and each member's queues are
 * read back to see who received what. Audio is sent both through the actor and through the
 * published routes, and the two must agree. Video cases start from one sharer with one watcher and
 * cover lost frames, key-frame requests and the byte budget; the last cases cover link and path
 * reports. Reading a member's queue also empties it, so the order of reads matters: an earlier
 * read discards what a later check must not count.
 */
#include <gtest/gtest.h>

#include <functional>

// Designated initializers here leave the other fields at their defaults on
// purpose; g++ 12 warns about that all the same.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include "room/test_support.h"

namespace tolvenar::room {
namespace {

using namespace testing;
using wire::Bytes;
using wire::HostMessage;
namespace guest = wire::guest;
namespace host = wire::host;

// Lays out an audio packet as received: the kind in byte 0, the slot in bytes 1 and 2 still zero,
// filler after that. The size must be at least 3, since those bytes are written whatever it is.
wire::PacketBytes audio(std::uint8_t kind, std::size_t size) {
    auto bytes = std::make_shared<std::vector<std::uint8_t>>(size, 0x55);
    (*bytes)[0] = kind;
    (*bytes)[1] = 0;
    (*bytes)[2] = 0;
    return bytes;
}

// A video packet as received, with the slot in bytes 0 and 1 still zero and the flags in byte 6,
// so the size must be at least 7. Flag 1 marks a key frame and flag 2 the camera; without flag 2
// it is screen video.
wire::PacketBytes video(std::uint8_t flags, std::size_t size = 100) {
    auto bytes = std::make_shared<std::vector<std::uint8_t>>(size, 0x66);
    (*bytes)[0] = 0;
    (*bytes)[1] = 0;
    (*bytes)[6] = flags;
    return bytes;
}

// Reads the stamped slot low byte first: bytes 0x2C 0x01 give 300. The offset is 1 for audio,
// whose first byte is the kind, and 0 for video.
std::uint16_t slot_at(const wire::PacketBytes& p, std::size_t offset) {
    return static_cast<std::uint16_t>((*p)[offset] | ((*p)[offset + 1] << 8));
}

TEST(AudioRelay, VoiceIsStampedOnceAndSharedByEveryRecipient) {
    RoomFixture room;
    auto a = room.joined();
    auto b = room.joined();
    auto c = room.joined();
    const auto packet = audio(0, 100);
    room.put(input::Audio{a.slot, packet});
    EXPECT_TRUE(a.audio().empty());
    const auto to_b = b.audio();
    const auto to_c = c.audio();
    ASSERT_EQ(to_b.size(), 1u);
    ASSERT_EQ(to_c.size(), 1u);
    EXPECT_EQ(to_b[0].get(), to_c[0].get());  // one copy
    EXPECT_EQ(slot_at(to_b[0], 1), a.slot);
    EXPECT_EQ((*packet)[1], 0);  // the received packet is left as it was
}

TEST(AudioRelay, WhoHearsWhat) {
    struct Row {
        const char* name;
        std::uint8_t kind;
        std::size_t size;
        bool muted, sharing, music, watched, deafened;
        std::uint8_t listener_minor;
        bool heard;
    };
    // Sizes 6 and 1400 are the accepted ends of the range, and 5 and 1401 fall just outside it.
    // Muting stops only voice, so a muted sharer's screen sound still reaches a watcher. Music
    // depends on the sender having a title and on the listener's minor being 6 or later.
    const Row rows[] = {
        {"voice of 6 bytes", 0, 6, false, false, false, false, false, 14, true},
        {"voice of 1400 bytes", 0, 1400, false, false, false, false, false, 14, true},
        {"voice of 5 bytes", 0, 5, false, false, false, false, false, 14, false},
        {"voice of 1401 bytes", 0, 1401, false, false, false, false, false, 14, false},
        {"unknown kind", 3, 50, false, false, false, false, false, 14, false},
        {"muted voice", 0, 50, true, false, false, false, false, 14, false},
        {"muted sharer's screen sound to a watcher", 1, 50, true, true, false, true, false, 14, true},
        {"screen sound to a non-watcher", 1, 50, false, true, false, false, false, 14, false},
        {"music with a title", 2, 50, false, false, true, false, false, 6, true},
        {"music to minor 5", 2, 50, false, false, true, false, false, 5, false},
        {"music without a title", 2, 50, false, false, false, false, false, 14, false},
        {"voice to a deafened member", 0, 50, false, false, false, false, true, 14, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        RoomFixture room;
        auto a = room.joined();
        auto b = room.joined({.minor = row.listener_minor});
        // These fields are set directly in the state instead of by commands, so the routes are
        // published by hand further down before they are read.
        auto& sender = room.state.members.at(a.slot);
        sender.info.voice.muted = row.muted;
        if (row.sharing) sender.info.share = wire::ShareInfo{640, 480, 30, true};
        if (row.music) sender.music = "song";
        if (row.watched) room.state.members.at(b.slot).watching.insert(a.slot);
        room.state.members.at(b.slot).info.voice.deafened = row.deafened;
        room.put(input::Audio{a.slot, audio(row.kind, row.size)});
        // This read also empties the queue, so the second count below holds only what the routes
        // delivered.
        EXPECT_EQ(b.audio().size(), row.heard ? 1u : 0u);
        // The routes the endpoint relays by follow the same rules.
        publish_audio_routes(room.state);
        const auto& board = *room.state.audio_routes.board();
        // True means the routes settled the packet, not that somebody heard it: a muted sender, an
        // unknown kind or a bad size is dropped here and still returns true.
        EXPECT_TRUE(relay_by_routes(board, a.slot, *audio(row.kind, row.size)));
        const auto heard = b.audio();
        ASSERT_EQ(heard.size(), row.heard ? 1u : 0u);
        if (row.heard) {
            EXPECT_EQ(slot_at(heard[0], 1), a.slot);
        }
        EXPECT_TRUE(a.audio().empty());
    }
}

TEST(AudioRelay, RoutesFollowTheRoomAndLeaveUnknownSendersToTheActor) {
    RoomFixture room;
    auto a = room.joined();
    auto b = room.joined();
    // Publishing replaces the routes inside the board, not the board itself, so this reference
    // sees every later change.
    const auto& board = *room.state.audio_routes.board();
    const auto voice = audio(0, 50);
    ASSERT_TRUE(relay_by_routes(board, a.slot, *voice));
    EXPECT_EQ(b.audio().size(), 1u);
    // Deafening goes through the actor, which publishes the change.
    room.command(b.slot, guest::Voice{{.muted = false, .deafened = true}});
    ASSERT_TRUE(relay_by_routes(board, a.slot, *voice));
    EXPECT_TRUE(b.audio().empty());
    // A slot the routes do not know is the actor's to judge.
    EXPECT_FALSE(relay_by_routes(board, 999, *voice));
    // Once the member is gone the rebuilt routes have no entry for its slot, so its packet is
    // handed back like that of any unknown sender.
    room.put(input::Gone{a.slot});
    EXPECT_FALSE(relay_by_routes(board, a.slot, *voice));
}

// A turn that changes nothing the routes read leaves the published routes in
// place: rebuilding them copies every member's connection for every sender.
TEST(AudioRelay, RoutesArePublishedAgainOnlyWhenWhatTheyReadChanges) {
    Bytes picture(327'680, 0);
    picture[0] = 0xFF, picture[1] = 0xD8, picture[2] = 0xFF;
    struct Row {
        const char* name;
        std::function<void(RoomFixture&, std::uint16_t a, std::uint16_t b)> turn;
        bool republished;
    };
    // The first five turns leave the collected route inputs equal: a default Voice repeats the
    // unmuted state a guest starts with, and watching nobody keeps an empty set empty. Muting,
    // deafening, music and sharing each flip a flag bit, a watch adds a slot to the watcher's set,
    // and a join or leave adds or removes a member's entries.
    const Row rows[] = {
        {"chat line", [](RoomFixture& r, auto a, auto) { r.command(a, guest::Chat{"hola"}); }, false},
        {"chat picture", [&](RoomFixture& r, auto a, auto) { r.command(a, guest::ChatImage{picture}); }, false},
        {"typing", [](RoomFixture& r, auto a, auto) { r.command(a, guest::Typing{std::nullopt, true}); }, false},
        {"the same voice again", [](RoomFixture& r, auto a, auto) { r.command(a, guest::Voice{}); }, false},
        {"a watch of no sharer", [](RoomFixture& r, auto, auto b) { r.command(b, guest::Watch{std::nullopt}); }, false},
        {"mute", [](RoomFixture& r, auto a, auto) { r.command(a, guest::Voice{{.muted = true}}); }, true},
        {"deafen", [](RoomFixture& r, auto, auto b) { r.command(b, guest::Voice{{.deafened = true}}); }, true},
        {"music", [](RoomFixture& r, auto a, auto) { r.command(a, guest::Music{"song"}); }, true},
        {"share", [](RoomFixture& r, auto a, auto) { r.command(a, guest::StartShare{{1280, 720, 30, false}}); }, true},
        {"watch",
         [](RoomFixture& r, auto a, auto b) {
             // Starting the share already publishes new routes, which alone would satisfy the
             // row's final check. The watch is therefore compared with routes loaded after the
             // share.
             r.command(a, guest::StartShare{{1280, 720, 30, false}});
             const auto before = r.state.audio_routes.board()->load();
             r.command(b, guest::Watch{a});
             EXPECT_NE(r.state.audio_routes.board()->load(), before);
         },
         true},
        {"leave", [](RoomFixture& r, auto, auto b) { r.put(input::Gone{b}); }, true},
        {"join", [](RoomFixture& r, auto, auto) { r.joined(); }, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        RoomFixture room;
        auto a = room.joined();
        auto b = room.joined();
        // Joining has already published routes. Each publication installs a newly made object, so
        // comparing what load returns shows whether one happened, even if the contents came out
        // the same.
        const auto before = room.state.audio_routes.board()->load();
        ASSERT_TRUE(before);
        row.turn(room, a.slot, b.slot);
        const auto after = room.state.audio_routes.board()->load();
        EXPECT_EQ(after != before, row.republished);
        // Whatever was published, voice goes as the actor would send it.
        const auto voice = audio(0, 50);
        room.put(input::Audio{a.slot, voice});
        // The actor's count is the expected value for the routes: 0 after a mute, a deafen or b
        // leaving, and 1 after the other turns.
        const std::size_t by_actor = b.audio().size();
        ASSERT_TRUE(relay_by_routes(*room.state.audio_routes.board(), a.slot, *voice));
        EXPECT_EQ(b.audio().size(), by_actor);
    }
}

// Leaves the viewer watching a sharer's screen. The events caused by the setup are read away so
// that tests can compare the exact list that follows.
struct Sharing : ::testing::Test {
    Sharing() {
        sharer = room.joined();
        viewer = room.joined();
        room.command(sharer.slot, guest::StartShare{{1280, 720, 30, false}});
        room.command(viewer.slot, guest::Watch{sharer.slot});
        sharer.events();
        viewer.events();
    }
    RoomFixture room;
    TestMember sharer, viewer;
};

TEST_F(Sharing, ScreenVideoGoesToWatchersCameraToEveryoneElse) {
    auto other = room.joined();
    sharer.events();
    room.put(input::Video{sharer.slot, video(1)});
    const auto seen = viewer.video();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(slot_at(seen[0], 0), sharer.slot);
    EXPECT_TRUE(other.video().empty());

    // Camera video needs no share and ignores who watches whom: it goes to every member but its
    // sender, and its arrival time is kept as last_open_video_at.
    room.put(input::Video{other.slot, video(2 | 1)});  // camera, not sharing
    EXPECT_EQ(viewer.video().size(), 1u);
    EXPECT_EQ(sharer.video().size(), 1u);
    EXPECT_TRUE(other.video().empty());
    EXPECT_EQ(room.state.members.at(other.slot).last_open_video_at, room.clock->steady_now());

    room.command(other.slot, guest::StopShare{});
    room.put(input::Video{other.slot, video(1)});  // screen video without a share
    EXPECT_TRUE(viewer.video().empty());
    // Both sizes are refused before the sender is even looked up. The upper limit is 4,194,304
    // bytes, so the second packet is one byte too long.
    room.put(input::Video{sharer.slot, video(1, 7)});
    room.put(input::Video{sharer.slot, video(1, 4'194'305)});
    EXPECT_TRUE(viewer.video().empty());
}

// A frame that cannot be queued leaves a wait entry for that viewer and source. While the entry
// stands, frames that are not key frames are withheld, and each repeated request needs a second to
// have passed and a token from the viewer's bucket.
TEST_F(Sharing, AViewerThatMissedAFrameWaitsForTheNextKeyFrame) {
    // Fill the viewer's video queue.
    for (std::size_t i = 0; i < net::VIDEO_QUEUE_CAPACITY; ++i) room.put(input::Video{sharer.slot, video(0)});
    room.put(input::Video{sharer.slot, video(0)});  // lost: the sharer is asked once
    EXPECT_EQ(sharer.events(), msgs(host::KeyframeNeeded{}));
    EXPECT_EQ(viewer.video().size(), net::VIDEO_QUEUE_CAPACITY);

    // The read above made room in the queue, yet the frame is still withheld: the wait entry
    // decides, not the free places.
    room.put(input::Video{sharer.slot, video(0)});  // withheld, asked less than a second ago
    EXPECT_TRUE(sharer.events().empty());
    // Exactly one second is enough, because only an interval shorter than that suppresses the
    // request.
    room.advance(std::chrono::seconds(1));
    room.put(input::Video{sharer.slot, video(0)});  // withheld, asked again
    EXPECT_EQ(sharer.events(), msgs(host::KeyframeNeeded{}));
    EXPECT_TRUE(viewer.video().empty());

    room.put(input::Video{sharer.slot, video(1)});  // the key frame starts the stream again
    room.put(input::Video{sharer.slot, video(0)});
    EXPECT_EQ(viewer.video().size(), 2u);
}

// Twelve large frames could pin 48 MiB per member; the byte budget bounds
// what one slow member holds.
TEST_F(Sharing, QueuedVideoStaysWithinTheMembersByteBudget) {
    // Two such frames, 6 MiB together, fit the budget, while a third would bring it to 9 MiB. The
    // bytes are what refuse it, as most of the queue's places are still free.
    const std::size_t big = 3 * 1024 * 1024;
    room.put(input::Video{sharer.slot, video(1, big)});
    room.put(input::Video{sharer.slot, video(0, big)});
    room.put(input::Video{sharer.slot, video(0, big)});  // over budget: lost, key frame asked
    EXPECT_EQ(sharer.events(), msgs(host::KeyframeNeeded{}));
    // The refused frame was never added to the counter, because the budget is checked before the
    // bytes are counted.
    EXPECT_LE(room.state.members.at(viewer.slot).queued_video_bytes->load(), VIDEO_QUEUE_BYTE_BUDGET);
    // The returned packets are temporaries, destroyed at the end of this statement, and that
    // release is what subtracts their bytes. Keeping them in a variable would leave the counter
    // above zero on the next line.
    EXPECT_EQ(viewer.video().size(), 2u);  // taking them frees the budget
    EXPECT_EQ(room.state.members.at(viewer.slot).queued_video_bytes->load(), 0u);

    // It has to be a key frame, since the viewer is still waiting for one after the lost frame.
    // Its size is the largest accepted.
    room.put(input::Video{sharer.slot, video(1, 4'194'304)});
    EXPECT_EQ(viewer.video().size(), 1u);
}

TEST(LinkReports, NewsIsBroadcastToMembersOnMinorSixOrLater) {
    RoomFixture room;
    auto a = room.joined();
    auto old = room.joined({.minor = 5});
    a.events();
    struct Row {
        const char* name;
        std::uint16_t rtt;
        bool direct;
        bool news;
    };
    // The rows build on each other: a report is compared with the last one broadcast, and news
    // needs a difference above the larger of a fifth and 10 ms. From 100 the allowance is 20, so
    // 120 is silent and leaves 100 in place, and 121 is news. From 30 a fifth is only 6, so 10
    // applies: 40 is silent and 41 is news. A changed path kind is news at any delay.
    const Row rows[] = {
        {"first report", 100, true, true},  {"within a fifth", 120, true, false},
        {"above a fifth", 121, true, true}, {"path kind changed", 121, false, true},
        {"back to 30", 30, false, true},    {"ten above 30", 40, false, false},
        {"eleven above 30", 41, false, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        room.put(input::Link{a.slot, row.rtt, row.direct});
        const auto got = a.events();  // the reporter hears its own
        if (row.news)
            EXPECT_EQ(got, msgs(host::PeerLink{a.slot, {row.direct, row.rtt}}));
        else
            EXPECT_TRUE(got.empty());
        EXPECT_TRUE(old.events().empty());
    }
}

TEST(LinkReports, TheRoomMinimumsTakeTheSmallestDelayAndLoss) {
    RoomFixture room;
    auto quality = std::make_shared<net::LinkQuality>();
    MemberQueues queues = new_member_queues();
    auto [answer_tx, answer_rx] = task::make_oneshot<AdmitAnswer>();
    // Only the host's own member brings the LinkQuality object, through which the room hands out
    // its minimums.
    room.put(input::Admit{{"host", {}}, std::move(queues.senders), std::move(answer_tx), quality, {}, true, 14, {}, {}});
    auto b = room.joined();
    auto c = room.joined();
    EXPECT_FALSE(quality->valid.load());
    room.put(input::PathReport{b.slot, 40, 0});
    // The loss is deliberately above the 0 to 1000 range.
    room.put(input::PathReport{c.slot, 15, 1500});
    EXPECT_TRUE(quality->valid.load());
    // Each minimum is taken on its own: the delay of 15 comes from c, while the loss of 0 comes
    // from b.
    EXPECT_EQ(quality->rtt_ms.load(), 15u);
    EXPECT_EQ(quality->min_rtt_ms.load(), 0u);
    EXPECT_EQ(quality->loss_permille.load(), 0u);
    room.put(input::Gone{b.slot});
    // With b gone only c's report counts, and its loss of 1500 comes out capped at 1000.
    EXPECT_EQ(quality->loss_permille.load(), 1000u);
    room.put(input::Gone{c.slot});
    // The host's member remains but has sent no report, so there is nothing left to take a minimum
    // of.
    EXPECT_FALSE(quality->valid.load());
}

}  // namespace
}  // namespace tolvenar::room
