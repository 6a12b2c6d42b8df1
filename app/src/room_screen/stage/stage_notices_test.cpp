// The header's connection status and call timer.
#include "room_screen/stage/stage_notices.h"

#include "records/code_publisher.h"
#include "room_screen/room_test_support.h"
#include "widgets/headless_gui.h"

#include <gtest/gtest.h>

namespace tolvenar::room_screen {
namespace {

using testing::Role;
using testing::ScriptedRoom;

// Each case also meets the condition of a later rule, so the order decides the result: the first
// one hosts over a direct link, yet "Changing host…" wins because reconnecting is looked at before
// the role.
TEST(StageNotices, ConnectionStatusInItsOrder) {
    struct Case {
        const char* name;
        Role role;
        bool reconnecting;
        LinkKind kind;
        std::string text;
        theme::Slot color;
        bool hint;
        int bars;
    } cases[] = {
        {"a host change comes first", Role::Host, true, LinkKind::Direct, "Changing host…", theme::Warning, true, 3},
        {"the host whatever its link", Role::Host, false, LinkKind::Relayed, "You are the host", theme::Accent, true, 3},
        {"a guest still connecting", Role::Guest, false, LinkKind::Unknown, "Connecting…", theme::Text3, false, 1},
        {"a relayed guest", Role::Guest, false, LinkKind::Relayed, "Through a relay · 48 ms", theme::Warning, true, 2},
        {"a direct guest", Role::Guest, false, LinkKind::Direct, "Direct connection · 48 ms", theme::Accent, true, 3},
        {"without the call nobody hosts", Role::NoCall, false, LinkKind::Unknown, "Connecting…", theme::Text3, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedRoom room(c.role);
        room.state->reconnecting = c.reconnecting;
        room.state->own_link_kind = c.kind;
        // The 48 ms is set for every case but shows only in the relayed and direct texts; the
        // others must leave it out.
        room.state->own_link_rtt_ms = 48;
        const ConnectionStatus status = connection_status(*room.state);
        EXPECT_EQ(status.text, c.text);
        EXPECT_EQ(status.color, c.color);
        // Only the hint's presence is compared, so its wording may change without touching the
        // table.
        EXPECT_EQ(!status.hint.empty(), c.hint);
        EXPECT_EQ(connection_bars(*room.state), c.bars);
    }
}

// 3599 s is the last value in mm:ss and 3600 s the first with hours. Minutes and seconds are
// padded to two digits, the hour is not: 36061 = 10 × 3600 + 60 + 1 gives "10:01:01".
TEST(StageNotices, TimerIsMinutesBelowAnHourAndHoursFromOne) {
    const std::pair<std::uint64_t, const char*> cases[] = {
        {0, "00:00"}, {59, "00:59"}, {61, "01:01"}, {3599, "59:59"}, {3600, "1:00:00"}, {36061, "10:01:01"},
    };
    for (const auto& [seconds, text] : cases) EXPECT_EQ(call_timer_text(seconds), text) << seconds;
}

// Zero has a sentence of its own and one takes the singular; 7 stands for the counted plural.
TEST(StageNotices, ViewersText) {
    EXPECT_EQ(viewers_text(0), "Nobody watching yet");
    EXPECT_EQ(viewers_text(1), "1 viewer");
    EXPECT_EQ(viewers_text(7), "7 viewers");
}

class EmptyRoom : public widgets::testing::HeadlessGui {};

// The host's panel looks again every 300 ms while the link is not there
// yet (a room with nothing behind it never has one), whatever the code.
TEST_F(EmptyRoom, LooksAgainEvery300MsWhileTheInviteIsOnItsWay) {
    struct Case {
        const char* name;
        std::optional<records::CodeStatus> code;
    } cases[] = {
        {"no code", std::nullopt},
        {"a code being prepared", records::CodeStatus::preparing()},
        {"a failed code", records::CodeStatus::failed()},
        {"a ready code without the link", records::CodeStatus::ready("ABCDEF")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedRoom room(Role::Host);
        // Without a code the room keeps the hosted state it was built with; otherwise a publisher
        // is put in place and its status set by hand.
        if (c.code) {
            room.hosted->code_state = std::make_shared<records::CodePublisher>(std::nullopt, codes::CodeMode::Room);
            room.hosted->code_state->state().set_code(*c.code);
        }
        // Takes out whatever the set-up asked for, so that the delays read after the frame are the
        // panel's own.
        room.repaint->take();
        frame([&] { empty_room_panel_ui(*room.state); });
        const auto delays = room.repaint->take();
        // Other delays may be asked for in the same frame; it is enough that 300 ms is among them.
        EXPECT_NE(std::find(delays.begin(), delays.end(), std::chrono::milliseconds(300)), delays.end());
    }
}

}  // namespace
}  // namespace tolvenar::room_screen
