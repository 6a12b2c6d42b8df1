// The room screen's state in real calls on loopback: harness processes as
// the host and the other guests, this process joining as the real client
// does, and the frame driver run whenever a repaint is asked for.
#include "call/harness_test_support.h"
#include "call/hosting.h"
#include "guest/join.h"
#include "invite/parse_invite.h"
#include "room_screen/frame_driver.h"
#include "room_screen/loopback_room.h"
#include "room_screen/room_test_support.h"
#include "task/runtime.h"

#include <gtest/gtest.h>

#include <csignal>

namespace tolvenar::room_screen {
namespace {

using namespace call::harness;
using testing::LoopbackRoom;

std::uint16_t slot_of(const std::string& text) { return static_cast<std::uint16_t>(std::stoi(text)); }

TEST(RoomLoopback, GuestsJoinRenameSendCardsChatAndLeaveThenTheHostDies) {
    // The room waits out its host's silence: on the lowered idle time-out.
    auto host = start(with_lowered_idle_timeout({ROOM_HARNESS_PATH, "host", "--name", "Ana"}));
    ASSERT_TRUE(host);
    auto invite = host_invite_and_slot(*host);
    ASSERT_TRUE(invite);
    LoopbackRoom room;
    room.idle_timeout = LOWERED_IDLE_TIMEOUT;
    ASSERT_TRUE(room.join(invite->first, "Yo"));
    const std::uint16_t host_slot = slot_of(invite->second);
    EXPECT_EQ(room.state->host_slot, host_slot);
    ASSERT_TRUE(room.member(host_slot));
    EXPECT_EQ(room.member(host_slot)->name(), "Ana");

    auto bea = joined(start(with_lowered_idle_timeout({ROOM_HARNESS_PATH, "join", invite->first, "Bea"})));
    ASSERT_TRUE(bea);
    const std::uint16_t bea_slot = slot_of(bea->slot);
    ASSERT_TRUE(room.drive_until([&] { return room.has_line("Bea has joined"); }));

    ASSERT_TRUE(bea->process.write("/nombre Beatriz\n"));
    ASSERT_TRUE(room.drive_until([&] { return room.member(bea_slot) && room.member(bea_slot)->name() == "Beatriz"; }));
    ASSERT_TRUE(bea->process.write("/tarjeta Hola, soy Bea\n"));
    ASSERT_TRUE(room.drive_until([&] { return room.member(bea_slot)->card_bio() == "Hola, soy Bea"; }));
    ASSERT_TRUE(bea->process.write("que tal\n"));
    ASSERT_TRUE(room.drive_until([&] {
        for (const ChatItem& item : room.state->chat)
            if (const auto* text = std::get_if<ChatText>(&item); text && text->text == "que tal")
                return text->author_name == "Beatriz" && text->author_slot == bea_slot;
        return false;
    }));

    bea->process.close_stdin();
    EXPECT_EQ(bea->process.wait(GUARD), 0);
    ASSERT_TRUE(room.drive_until([&] { return room.has_line("Beatriz has left"); }));
    EXPECT_FALSE(room.member(bea_slot));

    // The host dies without a word: this device is next in line.
    host->send_signal(SIGKILL);
    EXPECT_EQ(host->wait(GUARD), 128 + SIGKILL);
    ASSERT_TRUE(room.drive_until([&] { return room.has_line("You are now the host") || room.left; }));
    EXPECT_FALSE(room.left) << (room.left && std::holds_alternative<LeaveWithReason>(*room.left)
                                    ? std::get<LeaveWithReason>(*room.left).text
                                    : "quiet")
                              << ::testing::PrintToString(room.lines());
    EXPECT_EQ(room.state->host_slot, room.state->call->own_slot);
    EXPECT_TRUE(room.has_line("Ana has left"));
}

TEST(RoomLoopback, TheHarnessNamesAHostLeaving) {
    auto host = start({ROOM_HARNESS_PATH, "host"});
    ASSERT_TRUE(host);
    ASSERT_TRUE(host_invite_and_slot(*host));
    host->close_stdin();
    EXPECT_TRUE(read_after(*host, "host-leaving"));
    EXPECT_EQ(host->wait(GUARD), 0);
}

}  // namespace
}  // namespace tolvenar::room_screen
