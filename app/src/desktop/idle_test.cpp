// Session idle time: input from any client of the X server resets it.
#include "desktop/idle.h"

#include "netlab/x_server.h"
#include "platform/spawn.h"

#include <gtest/gtest.h>

#include <thread>

namespace tolvenar::desktop {
namespace {

TEST(IdleTime, TenMinutesOnAWrappingTick) {
    struct Row {
        const char* name;
        std::uint32_t now, last;
        bool away;
    };
    for (const Row& row : {
             Row{"just under", 599'999, 0, false},
             Row{"exactly ten minutes", 600'000, 0, true},
             Row{"across the wrap", 100, 0xFFFFFFFFu - 599'899u, true},
             Row{"across the wrap, under", 100, 0xFFFFFFFFu - 599'000u, false},
         }) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(idle_long_enough(row.now, row.last), row.away);
    }
}

TEST(IdleTime, AnotherClientsPointerMoveResetsTheSessionsIdleTime) {
    auto server = netlab::XServer::start();
    ASSERT_TRUE(server) << server.error().text;
    const char* display = server->display().c_str();
    // Let some idle time build up, then move the pointer from xdotool.
    std::optional<std::uint32_t> before;
    for (int i = 0; i < 500 && (!before || *before < 300); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        before = query_session_idle_ms(display);
    }
    ASSERT_TRUE(before);
    ASSERT_GE(*before, 300u);
    auto moved = platform::run_program({"env", server->display_variable(), "xdotool", "mousemove", "300", "200"});
    ASSERT_TRUE(moved && moved->exit_code == 0);
    const auto after = query_session_idle_ms(display);
    ASSERT_TRUE(after);
    EXPECT_LT(*after, *before);
    EXPECT_FALSE(query_session_idle_ms(":98765"));
}

}  // namespace
}  // namespace tolvenar::desktop
