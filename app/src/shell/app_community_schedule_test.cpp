// When the App's frames reach for the directory on behalf of the saved
// communities, read from a loopback directory's request log with the
// App's clock in the test's hand: charter refreshes, the one code
// derivation at a time, the voice and channel room lookups, and a relay of
// the user's own stopping all of it.
#include "shell/headless_test_support.h"

#include "communities/channel_room/driver_test_support.h"
#include "communities/community_pump.h"
#include "communities/community_tasks.h"
#include "communities/store/stored_keys.h"
#include "community/keys.h"
#include "encoding/zbase32.h"
#include "gui/gui_shell.h"
#include "records/test_support.h"
#include "room_screen/room_test_support.h"

#include <gtest/gtest.h>

#include <thread>

namespace tolvenar::shell {
namespace {

using communities::driver_testing::saved_community;
using community::testing::CHAT;
using community::testing::Community;
using community::testing::GENERAL;
using community::testing::sample_charter;
using std::chrono::seconds;

constexpr auto GUARD = std::chrono::seconds(60);

class ScheduleApp : public testing::Headless {
protected:
    void SetUp() override {
        Headless::SetUp();
        make_app_on(clock);
        app->communities().directory = std::make_shared<const records::DirectoryClient>(directory.client());
    }
    communities::CommunityUiState& state() { return app->communities(); }
    std::uint64_t now_ms() const { return community::unix_time_ms(*clock); }
    static std::string path_of(std::span<const std::uint8_t> key) { return "/" + encoding::zbase32_encode(key); }
    std::size_t requests_to(const std::string& path, std::string_view method = "GET") {
        std::size_t count = 0;
        for (const auto& request : directory.requests())
            if (request.method == method && request.path.ends_with(path)) ++count;
        return count;
    }
    std::size_t charter_gets(const Community& c) {
        return requests_to(path_of(community::community_board_keys(c.keys()).signing.public_key()));
    }
    std::size_t room_gets(const Community& c, std::uint16_t channel) {
        const auto code = state().channel_codes.find({c.id(), channel});
        if (code == state().channel_codes.end()) return 0;
        return requests_to(path_of(code->second.second->public_key()));
    }
    // Frames until `done`, on real time, the App's clock standing still.
    template <class Pred>
    bool frames_until(Pred done) {
        const auto deadline = std::chrono::steady_clock::now() + GUARD;
        while (std::chrono::steady_clock::now() < deadline) {
            frame();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return done();
    }
    bool jobs_idle() {
        const auto& s = state();
        return s.charter_fetching.empty() && s.publishing.empty() && s.room_lookups_running.empty() &&
               !s.code_deriving && s.pictures_fetching.empty();
    }
    void advance(seconds by) {
        clock->advance(by);
        ASSERT_TRUE(frames_until([&] { return jobs_idle(); }));
    }

    // Its wall clock's nanoseconds give nine seconds of jitter.
    std::shared_ptr<task::ManualClock> clock = std::make_shared<task::ManualClock>(
        task::WallTime(std::chrono::seconds(1'800'000'000) + std::chrono::nanoseconds(123'456'789)));
    records::testing::LocalDirectory directory;
};

TEST_F(ScheduleApp, ChartersAreRefreshedEveryThirtySecondsUntilKnownThenAfterTenMinutesAndJitter) {
    Community bare;
    Community known;
    auto without = saved_community(bare, bare.seal(sample_charter(), now_ms() - 1000));
    without.charter.reset();
    app->settings().communities.push_back(without);
    app->settings().communities.push_back(saved_community(known, known.seal(sample_charter(), now_ms() - 1000)));
    ASSERT_TRUE(frames_until([&] { return jobs_idle() && charter_gets(bare) == 1 && charter_gets(known) == 1; }));

    struct Step {
        const char* name;
        seconds by;
        std::size_t bare_gets;
        std::size_t known_gets;
    };
    const std::vector<Step> steps = {
        {"29 s", seconds(29), 1, 1},    {"30 s", seconds(1), 2, 1},    {"60 s", seconds(30), 3, 1},
        {"608 s", seconds(548), 4, 1},  {"609 s", seconds(1), 4, 2},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        advance(step.by);
        EXPECT_EQ(charter_gets(bare), step.bare_gets);
        EXPECT_EQ(charter_gets(known), step.known_gets);
    }

    // A relay of the user's own: nothing more reaches the directory.
    app->settings().relay_url = "x";
    frame();
    const std::size_t before = directory.requests().size();
    advance(seconds(700));
    EXPECT_EQ(directory.requests().size(), before);
}

TEST_F(ScheduleApp, CodesAreDerivedOneAtATimeAndOnlyVoiceRoomsOfTheShownCommunityAreLookedUp) {
    Community c;
    community::Charter charter = sample_charter();
    charter.channels.push_back({7, "Silencio", static_cast<std::uint8_t>(community::ChannelKind::Quiet), 0});
    app->settings().communities.push_back(saved_community(c, c.seal(charter, now_ms() - 1000)));
    communities::code_derivations().peak = 0;
    const auto shown = [&] { state().shown_community = std::pair{c.id(), gui::frames_drawn()}; };
    // Its own room, the voice channel and the quiet one; the text channels have none.
    ASSERT_TRUE(frames_until([&] {
        shown();
        return state().channel_codes.size() == 3 && jobs_idle();
    }));
    EXPECT_EQ(communities::code_derivations().peak.load(), 1);
    for (const std::uint16_t channel : {std::uint16_t{0}, GENERAL, std::uint16_t{7}}) {
        SCOPED_TRACE(channel);
        ASSERT_TRUE(state().channel_codes.contains({c.id(), channel}));
        EXPECT_EQ(state().channel_codes.at({c.id(), channel}).first.size(), 8u);
        // The community's own room may already be the channel room's, which
        // the shown community opens: then no lookup of its own is made.
        if (channel == 0) EXPECT_LE(room_gets(c, channel), 1u);
        else EXPECT_EQ(room_gets(c, channel), 1u);
    }
    EXPECT_FALSE(state().channel_codes.contains({c.id(), CHAT}));

    // The voice rooms again after 20 s. (The community's own room is left
    // to the channel room the shown community opens.)
    struct Step {
        const char* name;
        seconds by;
        std::size_t voice_gets;
    };
    const std::vector<Step> steps = {{"19 s", seconds(19), 1}, {"20 s", seconds(1), 2}, {"39 s", seconds(19), 2},
                                     {"40 s", seconds(1), 3}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        shown();
        clock->advance(step.by);
        ASSERT_TRUE(frames_until([&] {
            shown();
            return jobs_idle();
        }));
        EXPECT_EQ(room_gets(c, GENERAL), step.voice_gets);
        EXPECT_EQ(room_gets(c, 7), step.voice_gets);
    }
    EXPECT_EQ(communities::code_derivations().peak.load(), 1);
}

// The screen's mark of the community it draws lasts through the frame after.
TEST(CommunitySchedule, AShownCommunityIsWantedThroughTheSecondFrameAfterItsDrawing) {
    task::Runtime runtime{task::RuntimeOptions{}};
    task::TaskSet jobs{runtime.executor()};
    task::ManualClock clock;
    communities::CommunityUiState state;
    communities::PumpContext context;
    context.driver.repaint = std::make_shared<room_screen::testing::RecordingRepaint>();
    context.driver.steady = &clock;
    context.driver.wall = &clock;
    context.jobs = &jobs;
    const community::CommunityId id = Community().id();
    state.shown_community = std::pair{id, std::uint64_t{5}};
    for (const std::uint64_t pass : {5, 6}) {
        context.driver.pass = pass;
        communities::schedule_community_jobs(state, {}, context);
        EXPECT_TRUE(state.shown_community) << pass;
    }
    context.driver.pass = 7;
    communities::schedule_community_jobs(state, {}, context);
    EXPECT_FALSE(state.shown_community);
}

TEST_F(ScheduleApp, OnlyTheFirstTwelveCommunitiesHaveTheirRoomLookedUp) {
    std::vector<Community> many(15);
    for (const Community& c : many)
        app->settings().communities.push_back(saved_community(c, c.seal(sample_charter(), now_ms() - 1000)));
    ASSERT_TRUE(frames_until([&] {
        std::size_t looked = 0;
        for (std::size_t at = 0; at < 12; ++at) looked += room_gets(many[at], 0) > 0;
        return looked == 12 && jobs_idle();
    }));
    for (int extra = 0; extra < 5; ++extra) frame();
    for (std::size_t at = 12; at < many.size(); ++at) {
        SCOPED_TRACE(at);
        EXPECT_FALSE(state().channel_codes.contains({many[at].id(), 0}));
    }
}

}  // namespace
}  // namespace tolvenar::shell
