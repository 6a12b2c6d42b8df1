/*
 * Tests which own pictures reach the host, when they are repeated, and how received cards are
 * applied. A scripted call holds a session, a member entry for the own slot and the receiving end
 * of the command channel, so a test can change a value and then read which messages came out. The
 * session is either a guest's with a chosen host minor version or a host's. The last test needs no
 * call and works on a member entry directly.
 */
#include "room_screen/profile_sync.h"

#include "pictures/gif_test_support.h"
#include "pictures/jpeg.h"
#include "room/records.h"
#include "task/channel.h"

#include <asio/system_executor.hpp>
#include <gtest/gtest.h>

namespace tolvenar::room_screen {
namespace {

using wire::GuestMessage;

// A call as the interface sees it: a scripted session and the receiving end
// of the command channel, where the test reads what was sent.
struct ScriptedCall {
    // A minor version makes this a guest of such a host; none makes it the host. The own slot is 3
    // and has an entry under the same number, so the own member is found and its pictures can be
    // checked.
    explicit ScriptedCall(std::optional<std::uint8_t> host_minor) {
        auto [tx, rx] = task::make_unbounded_channel<GuestMessage>();
        connection.emplace();
        if (host_minor) {
            connection->session = session::Session::for_guest();
            connection->session->set_host_minor(*host_minor);
        } else {
            connection->session = session::Session::for_host(hosted_room());
        }
        // The call keeps the sending end and the test the receiving one, so what the code sends
        // can be read back without a network.
        connection->commands = std::move(tx);
        connection->own_slot = 3;
        commands.emplace(std::move(rx));
        members.emplace(3, new_room_member(wire::PeerInfo{3, {"Yo", std::nullopt}, {}, std::nullopt}));
    }
    // A room with mostly null or empty parts, just enough to build a host session from.
    static std::shared_ptr<room::HostedRoom> hosted_room() {
        auto [ready_tx, ready_rx] = task::make_watch<bool>(false);
        return std::shared_ptr<room::HostedRoom>(new room::HostedRoom{nullptr,
                                                                      std::make_shared<room::SharedAddressList>(),
                                                                      {},
                                                                      std::make_shared<room::SharedSecret>(),
                                                                      nullptr,
                                                                      std::make_shared<std::atomic<bool>>(false),
                                                                      std::move(ready_rx),
                                                                      {},
                                                                      task::TaskSet(asio::system_executor()),
                                                                      false,
                                                                      {}});
    }
    // The kinds sent since the last call, by their tag.
    std::vector<std::size_t> sent() {
        std::vector<std::size_t> tags;
        // Takes what is already queued and does not wait, so an empty result means that nothing
        // was sent. The newest message stays in last for a look at its content; when none arrived,
        // last keeps the earlier one.
        while (auto item = commands->try_recv()) {
            tags.push_back(item->index());
            last.emplace(std::move(*item));
        }
        return tags;
    }
    std::optional<CallLink> connection;
    MemberMap members;
    OwnPictureCaches caches;
    std::optional<task::Receiver<GuestMessage>> commands;
    std::optional<GuestMessage> last;
};

// Positions of the message kinds in the GuestMessage variant, as index() gives them. They must
// follow if the order of its alternatives changes.
constexpr std::size_t CARD = 16, TALKING_AVATAR = 17, TALKING_GIF = 25;

// The theme is 2, so such a card does not count as empty whatever its text.
wire::Card card_with(std::string bio) { return wire::Card{std::move(bio), 2, std::nullopt}; }

std::vector<std::uint8_t> talking_gif() {
    // Two frames, so that the test can check the texture name of the second one.
    std::vector<pictures::testing::TestFrame> frames(2, {0, 0, 96, 96, std::vector<std::uint8_t>(96 * 96, 4), 10});
    return pictures::testing::make_gif(96, 96, frames);
}

// Sets all three values once against each kind of host and compares the kinds sent, in order: the
// card first, then the still, then the GIF.
TEST(ProfileSync, CardsAndTalkingPicturesGoOnlyToHostsThatTakeThem) {
    struct Row {
        const char* name;
        std::optional<std::uint8_t> minor;  // none: this device hosts
        std::vector<std::size_t> sent;
    };
    const Row rows[] = {
        {"a host of minor 4 takes none of them", 4, {}},
        {"minor 5 takes the card", 5, {CARD}},
        {"minor 6 also the talking still", 6, {CARD, TALKING_AVATAR}},
        {"minor 8 all three", 8, {CARD, TALKING_AVATAR, TALKING_GIF}},
        {"a host sends all three", std::nullopt, {CARD, TALKING_AVATAR, TALKING_GIF}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScriptedCall call(row.minor);
        set_own_card(call.connection, call.members, call.caches, card_with("Hola"));
        // 36,864 bytes are 96 × 96 pixels of four bytes, the size a talking still must have.
        sync_own_talking_avatar(call.connection, call.members, call.caches, std::vector<std::uint8_t>(36'864, 1),
                                talking_gif());
        EXPECT_EQ(call.sent(), row.sent);
        // The own entry shows them whatever the host takes.
        const RoomMemberView& own = call.members.at(3);
        EXPECT_EQ(own.card_bio(), "Hola");
        ASSERT_TRUE(own.talking_picture);
        EXPECT_EQ(own.talking_picture->frames[0].texture.name(), "hablando-3");
        ASSERT_TRUE(own.talking_gif);
        EXPECT_EQ(own.talking_gif->frames[1].texture.name(), "hablando-gif-3-1");
        // Every later frame sends nothing new.
        send_own_card(call.connection, call.caches);
        // Nothing goes out for hosts that took the values, as they equal the last sent ones, nor
        // for older hosts, as they still do not take them.
        send_own_talking_avatar(call.connection, call.caches);
        EXPECT_TRUE(call.sent().empty());
    }
}

// Follows one call to a minor 8 host, which takes all three kinds, so what is held back here is
// held back for lack of a change.
TEST(ProfileSync, OnlyChangesAreSentAndEmptyValuesOnlyOnceSomethingWas) {
    ScriptedCall call(8);
    send_own_card(call.connection, call.caches);
    send_own_talking_avatar(call.connection, call.caches);
    EXPECT_TRUE(call.sent().empty()) << "an empty card and no pictures, never sent: nothing";

    set_own_card(call.connection, call.members, call.caches, card_with("Hola"));
    // The same card again stops at the comparison with the cache, which is why one message is
    // expected for the two calls.
    set_own_card(call.connection, call.members, call.caches, card_with("Hola"));
    EXPECT_EQ(call.sent(), std::vector<std::size_t>{CARD});
    // The default card is empty but differs from the one sent before, so it goes out and clears
    // the card at the host.
    set_own_card(call.connection, call.members, call.caches, wire::Card{});
    EXPECT_EQ(call.sent(), std::vector<std::size_t>{CARD}) << "emptied after a send: the empty card goes";

    // Removing the talking picture after a still was sent clears it at the
    // others; the animation, never sent, is not cleared.
    sync_own_talking_avatar(call.connection, call.members, call.caches, std::vector<std::uint8_t>(36'864, 1), std::nullopt);
    EXPECT_EQ(call.sent(), std::vector<std::size_t>{TALKING_AVATAR});
    sync_own_talking_avatar(call.connection, call.members, call.caches, std::nullopt, std::nullopt);
    EXPECT_EQ(call.sent(), std::vector<std::size_t>{TALKING_AVATAR});
    ASSERT_TRUE(call.last);
    // The message itself carries no picture: that is how a removal is told apart from a new still.
    EXPECT_FALSE(std::get<wire::guest::TalkingAvatar>(*call.last).avatar);
}

// Recording despite the closed channel keeps the frame loop from trying the same value again and
// again.
TEST(ProfileSync, AClosedChannelStillRecordsTheValueAsSent) {
    ScriptedCall call(8);
    call.commands.reset();  // the session side is gone
    set_own_card(call.connection, call.members, call.caches, card_with("Hola"));
    sync_own_talking_avatar(call.connection, call.members, call.caches, std::vector<std::uint8_t>(36'864, 1),
                            std::nullopt);
    ASSERT_TRUE(call.caches.last_card_sent);
    EXPECT_EQ(call.caches.last_card_sent->bio, "Hola");
    ASSERT_TRUE(call.caches.last_talking_pixels_sent);
    // The first check is that something was recorded as sent, this one that it was bytes and not a
    // recorded none.
    EXPECT_TRUE(*call.caches.last_talking_pixels_sent);
    EXPECT_FALSE(call.caches.last_talking_gif_sent) << "never sent, never recorded";

    // Without a command channel nothing is sent or recorded.
    ScriptedCall alone(8);
    alone.connection.reset();
    send_own_card(alone.connection, alone.caches);
    // A card that is not empty, so it is the missing call and not the empty card rule that holds
    // it back.
    alone.caches.own_card = card_with("x");
    send_own_card(alone.connection, alone.caches);
    EXPECT_FALSE(alone.caches.last_card_sent);
}

// Applies two cards in turn to one member, so the second also has to clear what the first left,
// and then does the same with talking pictures.
TEST(ProfileSync, ReceivedCardsAreCleanedAndGiveTheirColours) {
    RoomMemberView member = new_room_member(wire::PeerInfo{7, {"Ana", std::nullopt}, {}, std::nullopt});
    gui::Picture banner{600, 240, std::vector<std::uint8_t>(600 * 240 * 4, 0)};
    // Fills the banner with opaque red, four bytes a pixel: red at the first, alpha at the fourth.
    for (std::size_t i = 0; i < banner.rgba.size(); i += 4) banner.rgba[i] = 230, banner.rgba[i + 3] = 255;
    const auto jpeg = pictures::encode_jpeg(banner, 80).value();

    apply_member_card(member, wire::Card{"Sobre mí", 0, jpeg});
    ASSERT_TRUE(member.banner_texture());
    EXPECT_EQ(member.banner_texture()->name(), "banner-7");
    ASSERT_TRUE(member.banner_pixels());
    // The expected colours come from the member's decoded pixels, not from the source picture,
    // since JPEG does not give back the exact values.
    EXPECT_EQ(member.card_colors(), avatar::card_colors(0, std::span<const std::uint8_t>(*member.banner_pixels())));

    std::vector<std::uint8_t> too_long = jpeg;
    // The valid JPEG padded with zeros to one byte more than 96 × 1,024. Cleaning drops this
    // banner, so even its bytes are gone, while the text and the theme still apply.
    too_long.resize(98'305, 0);
    apply_member_card(member, wire::Card{"Sigo", 3, too_long});
    EXPECT_FALSE(member.card_banner());
    EXPECT_FALSE(member.banner_texture());
    EXPECT_EQ(member.card_bio(), "Sigo");
    EXPECT_EQ(member.card_theme(), 3);
    // Without a banner the colours depend on the theme alone, so nothing of the red one may
    // remain.
    EXPECT_EQ(member.card_colors(), avatar::card_colors(3, std::nullopt));

    // A 61-frame talking GIF gives no animation; the still stays.
    talking_avatar_texture(member, std::vector<std::uint8_t>(36'864, 5));
    std::vector<pictures::testing::TestFrame> frames(61, {0, 0, 96, 96, std::vector<std::uint8_t>(96 * 96, 4), 10});
    talking_gif_textures(member, pictures::testing::make_gif(96, 96, frames));
    EXPECT_FALSE(member.talking_gif);
    EXPECT_TRUE(member.talking_picture);
    // 100 bytes cannot fill 96 × 96 pixels. The earlier still is cleared before the new one is
    // tried, so both the picture and its shared pixels end up empty.
    talking_avatar_texture(member, std::vector<std::uint8_t>(100, 5));
    EXPECT_FALSE(member.talking_picture);
    EXPECT_FALSE(member.talking_picture_shared);
}

}  // namespace
}  // namespace tolvenar::room_screen
