/*
 * Checks what a session reports as guest and as host, how connection statistics become the link
 * record for the wire, and how a key set picks up a room's key. The host-side tests share
 * fake_room, whose marker bytes 9 and 5 show which value came back. Each test makes the readiness
 * watch itself and passes in the receiving end, so it can open the room midway through the sender.
 */
#include <gtest/gtest.h>

#include <limits>

#include "session/session.h"

namespace tolvenar::session {
namespace {

std::shared_ptr<room::HostedRoom> fake_room(task::WatchReceiver<bool> ready) {
    auto room = std::shared_ptr<room::HostedRoom>(new room::HostedRoom{
        nullptr, std::make_shared<room::SharedAddressList>(), {}, std::make_shared<room::SharedSecret>(), nullptr,
        std::make_shared<std::atomic<bool>>(false), std::move(ready), {}, task::TaskSet(asio::system_executor()),
        false, {}});
    room->room_key->key = SecretArray<32>(std::array<std::uint8_t, 32>{5});
    room->room_id.fill(9);
    return room;
}

TEST(Session, FlagsFollowTheHostsMinorUnlessThisDeviceHosts) {
    auto guest = Session::for_guest();
    guest->set_host_minor(5);
    EXPECT_TRUE(guest->host_minor_ge_1());
    EXPECT_TRUE(guest->host_minor_ge_5());
    EXPECT_FALSE(guest->host_minor_ge_6());
    EXPECT_FALSE(guest->host_minor_ge_12());
    EXPECT_FALSE(guest->room_id());
    EXPECT_FALSE(guest->room_key());

    // The guest's key comes from its connection: it appears with byte 3 here and is gone once the
    // connection is taken.
    guest->set_room_id(std::array<std::uint8_t, 32>{1});
    guest->set_guest_connection(GuestConnection{SecretArray<32>(std::array<std::uint8_t, 32>{3}), {}, nullptr});
    EXPECT_EQ((*guest->room_id())[0], 1);
    EXPECT_EQ(guest->room_key()->bytes()[0], 3);
    guest->take_guest_connection();
    EXPECT_FALSE(guest->room_key());

    auto [ready_tx, ready_rx] = task::make_watch<bool>(false);
    auto host = Session::for_host(fake_room(ready_rx));
    // No minor was set on this session, yet even the check for 12 passes, because hosting decides
    // the answer.
    EXPECT_TRUE(host->host_minor_ge_6());
    EXPECT_TRUE(host->host_minor_ge_12());
    EXPECT_EQ((*host->room_id())[0], 9);
    EXPECT_EQ(host->room_key()->bytes()[0], 5);
}

TEST(Session, LinkInfoOfTheSelectedPath) {
    p2p::ConnectionStats stats;
    EXPECT_FALSE(connection_link_info(stats));
    stats.paths.resize(2);
    // 70,000 ms exceeds what the field holds and is expected as 65,535, while 42,900 microseconds
    // below lose their fraction and become 42.
    stats.paths[1].rtt = std::chrono::milliseconds(70'000);
    stats.paths[1].relayed = true;
    stats.paths[0].rtt = std::chrono::microseconds(42'900);
    stats.selected = 1;
    EXPECT_EQ(connection_link_info(stats), (wire::LinkInfo{false, 65'535}));
    stats.selected = 0;
    EXPECT_EQ(connection_link_info(stats), (wire::LinkInfo{true, 42}));
    stats.paths[0].rtt = std::chrono::nanoseconds(std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(connection_link_info(stats)->rtt_ms, 65'535);
}

TEST(Session, TheKeySetTakesTheRoomsCurrentKey) {
    auto [ready_tx, ready_rx] = task::make_watch<bool>(false);
    auto room = fake_room(ready_rx);
    EXPECT_FALSE(room_is_open(*room));
    EXPECT_FALSE(room_invite_text_if_open(*room));
    ready_tx.set(true);
    EXPECT_TRUE(room_is_open(*room));
    const RoomKeySet keys{SecretArray<32>(std::array<std::uint8_t, 32>{1}), SecretArray<32>(std::array<std::uint8_t, 32>{2}), true};
    const RoomKeySet renewed = with_current_room_key(*room, keys);
    // The room key changes from 2 to the room's 5; the endpoint secret and the size flag are
    // carried over.
    EXPECT_EQ(renewed.room_key.bytes()[0], 5);
    EXPECT_EQ(renewed.endpoint_secret.bytes()[0], 1);
    EXPECT_TRUE(renewed.large);
}

}  // namespace
}  // namespace tolvenar::session
