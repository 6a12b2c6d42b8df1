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

// The reader keeps one connection for all its answers, the frame reads them
// without asking the server, and a server that goes away ends the answers,
// not the process.
TEST(IdleTime, TheReaderAsksOverOneConnectionAndOutlivesItsServer) {
    auto started = netlab::XServer::start();
    ASSERT_TRUE(started) << started.error().text;
    std::optional<netlab::XServer> server(started.release_value());
    SessionIdleReader reader(server->display());
    EXPECT_FALSE(reader.idle_ms(std::chrono::steady_clock::now()));  // nothing asked yet
    // Idle time builds up over a few answers.
    std::optional<std::uint32_t> idle;
    auto now = std::chrono::steady_clock::now();
    for (std::uint64_t n = 1; n <= 30 && (!idle || *idle < 3'000); ++n) {
        ASSERT_TRUE(reader.wait_for_answers(n, std::chrono::seconds(30)));
        now = std::chrono::steady_clock::now();
        idle = reader.idle_ms(now);
    }
    ASSERT_TRUE(idle);
    ASSERT_GE(*idle, 3'000u);
    EXPECT_EQ(reader.connections_opened(), 1u);
    // Counted on between answers (a newer answer says about the same).
    EXPECT_NEAR(*reader.idle_ms(now + std::chrono::milliseconds(400)), *idle + 400, 100);

    auto moved = platform::run_program({"env", server->display_variable(), "xdotool", "mousemove", "300", "200"});
    ASSERT_TRUE(moved && moved->exit_code == 0);
    // The answer under way may have been asked before the move: the next one was not.
    const std::uint64_t after_move = reader.answers() + 2;
    ASSERT_TRUE(reader.wait_for_answers(after_move, std::chrono::seconds(30)));
    const auto fresh = reader.idle_ms(std::chrono::steady_clock::now());
    ASSERT_TRUE(fresh);
    EXPECT_LT(*fresh, *idle);

    server.reset();
    const std::uint64_t gone = reader.answers() + 2;
    ASSERT_TRUE(reader.wait_for_answers(gone, std::chrono::seconds(30)));
    // Tests run side by side: another test's server may take the freed display
    // at once, and then the reader rightly answers over a new connection.
    EXPECT_TRUE(!reader.idle_ms(std::chrono::steady_clock::now()) || reader.connections_opened() > 1);

    SessionIdleReader nowhere(":98765");
    ASSERT_TRUE(nowhere.wait_for_answers(1, std::chrono::seconds(30)));
    EXPECT_FALSE(nowhere.idle_ms(std::chrono::steady_clock::now()));
    EXPECT_EQ(nowhere.connections_opened(), 0u);
}

}  // namespace
}  // namespace tolvenar::desktop
