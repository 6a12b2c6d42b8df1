// Keeping the computer awake: the wanted state from the call's facts, and
// the inhibitors as the bus fakes (logind on a second bus standing for the
// system one, the screen saver on the session bus) see them.
#include "desktop/sleep.h"

#include "call/harness_test_support.h"
#include "netlab/child.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace tolvenar::desktop {
namespace {

namespace fs = std::filesystem;
using call::harness::GUARD;
using call::harness::read_line_equal;

TEST(SleepState, FollowsTheCallTheScreensAndThePower) {
    struct Row {
        const char* name;
        SleepInputs inputs;
        std::uint8_t state;
    };
    // in room, own share, visible, watched or cameras, s2idle, battery
    for (const Row& row : {
             Row{"no call", {false, true, true, true, true, true}, 0},
             Row{"audio only", {true, false, true, false, false, false}, 1},
             Row{"watching, visible", {true, false, true, true, false, false}, 2},
             Row{"watching, minimised", {true, false, false, true, false, false}, 1},
             Row{"own share, hidden", {true, true, false, false, false, false}, 2},
             Row{"s2idle on battery", {true, false, false, false, true, true}, 2},
             Row{"s2idle on mains", {true, false, false, false, true, false}, 1},
             Row{"battery without s2idle", {true, false, false, false, false, true}, 1},
         }) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(wanted_sleep_state(row.inputs), row.state);
    }
}

void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text << "\n";
}

class SleepOnBuses : public ::testing::Test {
protected:
    void SetUp() override {
        for (auto* bus : {&session, &system}) {
            auto started = netlab::Child::spawn({"dbus-daemon", "--session", "--nofork", "--print-address"});
            ASSERT_TRUE(started) << started.error().text;
            bus->emplace(started.release_value());
        }
        auto session_address = session->read_line(GUARD);
        auto system_address = system->read_line(GUARD);
        ASSERT_TRUE(session_address && system_address);
        for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "DBUS_SYSTEM_BUS_ADDRESS"})
            if (const char* value = std::getenv(name)) saved.emplace_back(name, value);
        ::setenv("DBUS_SESSION_BUS_ADDRESS", session_address->c_str(), 1);
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", system_address->c_str(), 1);
        write(sysfs.path() / "power" / "mem_sleep", "[s2idle] deep");
        write(sysfs.path() / "class" / "power_supply" / "BAT0" / "type", "Battery");
        write(sysfs.path() / "class" / "power_supply" / "BAT0" / "present", "1");
        write(sysfs.path() / "class" / "power_supply" / "AC" / "type", "Mains");
        write(sysfs.path() / "class" / "power_supply" / "AC" / "online", "1");
    }
    void TearDown() override {
        fakes.reset();
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
        for (const auto& [name, value] : saved) ::setenv(name.c_str(), value.c_str(), 1);
        for (auto* bus : {&session, &system})
            if (*bus) {
                (*bus)->send_signal(SIGTERM);
                (*bus)->wait(GUARD);
            }
    }
    void start_fakes(bool with_logind = true) {
        std::vector<std::string> argv{DESKTOP_BUS_FAKES_PATH, "--sin-bandeja"};
        if (with_logind) argv.emplace_back("--con-sistema");
        auto started = netlab::Child::spawn(argv);
        ASSERT_TRUE(started) << started.error().text;
        fakes.emplace(started.release_value());
        ASSERT_TRUE(read_line_equal(*fakes, "ready"));
    }

    std::optional<netlab::Child> session, system, fakes;
    std::vector<std::pair<std::string, std::string>> saved;
    tolvenar::testing::TempDir sysfs;
};

TEST_F(SleepOnBuses, EachStateHoldsItsInhibitorsAndARefusalIsAskedAgain) {
    SleepGuard guard(sysfs.path());
    const auto t0 = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    // Nobody on the buses yet: refused, and still nothing applied.
    guard.apply(1, t0);
    EXPECT_EQ(guard.applied(), 0);

    // The next request waits its time, not the next frame.
    ASSERT_NO_FATAL_FAILURE(start_fakes());
    guard.apply(1, t0 + SleepGuard::RETRY_AFTER - std::chrono::milliseconds(1));
    EXPECT_EQ(guard.applied(), 0);
    const auto later = t0 + SleepGuard::RETRY_AFTER;
    guard.apply(1, later);
    EXPECT_EQ(guard.applied(), 1);
    EXPECT_TRUE(read_line_equal(*fakes, "inhibit sleep:idle block"));
    guard.apply(2, later);
    EXPECT_TRUE(read_line_equal(*fakes, "inhibit screensaver 1"));
    guard.apply(1, later);
    EXPECT_TRUE(read_line_equal(*fakes, "release screensaver 1"));
    guard.apply(2, later);
    EXPECT_TRUE(read_line_equal(*fakes, "inhibit screensaver 2"));
    // Leaving the room lets go of both.
    guard.apply(0, later);
    EXPECT_EQ(guard.applied(), 0);
    EXPECT_TRUE(read_line_equal(*fakes, "release screensaver 2"));
    EXPECT_TRUE(read_line_equal(*fakes, "release sleep:idle"));
}

// Without logind the sleep inhibit is refused, and the screen saver is held
// off all the same, on a connection that stays open until it is let go.
TEST_F(SleepOnBuses, TheScreenSaverIsHeldOffEvenWhenLogindRefuses) {
    ASSERT_NO_FATAL_FAILURE(start_fakes(false));
    SleepGuard guard(sysfs.path());
    const auto t0 = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    guard.apply(2, t0);
    EXPECT_TRUE(read_line_equal(*fakes, "inhibit screensaver 1"));
    EXPECT_EQ(guard.applied(), 0);  // the sleep half is asked again later
    guard.apply(2, t0 + SleepGuard::RETRY_AFTER);
    guard.apply(1, t0 + SleepGuard::RETRY_AFTER);
    // The next line is the release, not the screen saver seeing its caller go.
    EXPECT_TRUE(read_line_equal(*fakes, "release screensaver 1"));
    guard.apply(2, t0 + 2 * SleepGuard::RETRY_AFTER);
    EXPECT_TRUE(read_line_equal(*fakes, "inhibit screensaver 2"));
    guard.apply(0, t0 + 2 * SleepGuard::RETRY_AFTER);
    EXPECT_TRUE(read_line_equal(*fakes, "release screensaver 2"));
}

TEST_F(SleepOnBuses, TheBatteryIsReadAtMostEveryFifteenSeconds) {
    SleepGuard guard(sysfs.path());
    const auto start = std::chrono::steady_clock::now();
    SleepInputs inputs{true, false, false, false, false, false};
    EXPECT_EQ(wanted_sleep_state(guard.with_power(inputs, start)), 1);
    EXPECT_TRUE(inputs.modern_standby);
    write(sysfs.path() / "class" / "power_supply" / "AC" / "online", "0");
    inputs = {true, false, false, false, false, false};
    EXPECT_EQ(wanted_sleep_state(guard.with_power(inputs, start + std::chrono::seconds(14))), 1);
    inputs = {true, false, false, false, false, false};
    EXPECT_EQ(wanted_sleep_state(guard.with_power(inputs, start + std::chrono::seconds(15))), 2);

    write(sysfs.path() / "power" / "mem_sleep", "s2idle [deep]");
    EXPECT_FALSE(modern_standby(sysfs.path()));
}

TEST_F(SleepOnBuses, TheKeeperAppliesTheFramesFactsOnItsOwnThread) {
    ASSERT_NO_FATAL_FAILURE(start_fakes());
    SleepKeeper keeper(sysfs.path());
    keeper.want(SleepInputs{true, false, true, false, false, false});
    ASSERT_TRUE(keeper.wait_applied(1, GUARD));
    EXPECT_TRUE(read_line_equal(*fakes, "inhibit sleep:idle block"));
    // The same facts again ask nothing more; a watched screen adds the
    // screen saver, and leaving lets go of both.
    keeper.want(SleepInputs{true, false, true, false, false, false});
    keeper.want(SleepInputs{true, false, true, true, false, false});
    ASSERT_TRUE(keeper.wait_applied(2, GUARD));
    EXPECT_TRUE(read_line_equal(*fakes, "inhibit screensaver 1"));
    keeper.want(SleepInputs{});
    ASSERT_TRUE(keeper.wait_applied(0, GUARD));
    EXPECT_TRUE(read_line_equal(*fakes, "release screensaver 1"));
    EXPECT_TRUE(read_line_equal(*fakes, "release sleep:idle"));
}

}  // namespace
}  // namespace tolvenar::desktop
