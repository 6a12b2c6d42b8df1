/*
 * Checks how a share starts, switches and ends, with scripted captures in place of the X server. A
 * `FakeCaptureScript` says what each capture does and records the starts and flags that the tests
 * read back. Tests that need to control a time limit use a `ManualThreadClock`: they wait until
 * the expected threads sleep on it, then move it forward by hand. The last test follows a share on
 * the real clock from its first packet to its end and looks at the process's threads.
 */
#include "video/share.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <set>

#include "video/capture_test_support.h"
#include "video/h264_decoder.h"
#include "video/thread_channel.h"

namespace tolvenar::video {
namespace {

using namespace std::chrono_literals;
using test::FakeCapture;

constexpr std::uint64_t SHARED_WINDOW = 77;

// The screen is larger than every preset and the window smaller than every one, so a shared window
// keeps its 640x360 at any valid quality.
struct ShareRig {
    std::shared_ptr<test::FakeCaptureScript> script = std::make_shared<test::FakeCaptureScript>();
    std::shared_ptr<ThreadClock> clock;
    task::Sender<wire::PacketBytes> audio_tx, video_tx;
    task::Receiver<wire::PacketBytes> audio_rx, video_rx;

    explicit ShareRig(std::shared_ptr<ThreadClock> c = real_thread_clock()) : clock(std::move(c)) {
        script->sources = {CaptureSource{SOURCE_SCREEN, 1, screen_source_name(1), 2560, 1440},
                           CaptureSource{SOURCE_WINDOW, SHARED_WINDOW, "Editor", 640, 360}};
        std::tie(audio_tx, audio_rx) = task::make_channel<wire::PacketBytes>(128);
        std::tie(video_tx, video_rx) = task::make_channel<wire::PacketBytes>(12);
    }
    // Each call makes a new backend over the same script, so the starts are counted in one place.
    ShareServices services() const {
        return ShareServices{std::make_shared<test::FakeCaptureBackend>(script), nullptr, clock, nullptr};
    }
    MediaOutlets outlets() const { return MediaOutlets{audio_tx, video_tx, nullptr}; }
    Result<std::unique_ptr<ScreenShare>> start(ShareRequest request) {
        return start_screen_share(request, outlets(), services());
    }
};

// Quality 2 runs at 30 frames and 3 at 60; 4 lies past the end of the presets.
ShareRequest window_request(std::uint8_t quality = 2) {
    return ShareRequest{SOURCE_WINDOW, SHARED_WINDOW, 0, 0, quality};
}

// An unchecked cast: only for a rig built with a `ManualThreadClock`, and the default is the real
// clock.
ManualThreadClock& manual(const ShareRig& rig) { return static_cast<ManualThreadClock&>(*rig.clock); }

TEST(ShareOutputSize, NeverEnlargedAlwaysEven) {
    struct Row {
        std::uint32_t w, h;
        std::uint8_t quality;
        std::pair<std::uint32_t, std::uint32_t> want;
    } rows[] = {{2560, 1440, 2, {1920, 1080}}, {1280, 720, 2, {1280, 720}}, {1000, 700, 1, {1000, 700}},
                {3, 3, 2, {2, 2}},             {1367, 500, 2, {1366, 500}}, {0, 0, 0, {2, 2}},
                {1920, 1200, 0, {768, 480}}};
    // 1367x500 already fits, so only the odd side changes, to 1366. 3x3 loses its odd pixel and
    // 0x0 is raised, both to the minimum of 2x2.
    for (const auto& row : rows)
        EXPECT_EQ(share_output_size(row.w, row.h, SHARE_QUALITIES[row.quality]), row.want) << row.w << "x" << row.h;
}

TEST(ScreenShare, ASourceThatIsGoneFailsBeforeAnythingStarts) {
    ShareRig rig;
    rig.script->sources.clear();
    auto share = rig.start(window_request());
    ASSERT_FALSE(share);
    EXPECT_EQ(share.error().text, "that screen or window is no longer available");
    EXPECT_EQ(rig.script->primary_starts(), 0u);
    EXPECT_EQ(rig.script->fallback_starts(), 0u);

    ShareRig bad_quality;
    auto refused = bad_quality.start(window_request(4));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text, "calidad no válida");
}

TEST(ScreenShare, ACaptureThatNeverSaysItRunsIsStoppedAndTheNextAttemptRuns) {
    ShareRig rig(std::make_shared<ManualThreadClock>());
    rig.script->primary = {FakeCapture::NeverReports, FakeCapture::Delivers};
    // `start` blocks until the clock moves, so it runs on its own thread while this one moves it.
    // The wait for one waiter makes sure the start is already asleep with its deadline set; a
    // clock moved earlier could leave it waiting.
    auto pending = std::async(std::launch::async, [&] { return rig.start(window_request()); });
    manual(rig).wait_for_waiters(1);
    manual(rig).advance(CAPTURE_START_WAIT);
    auto share = pending.get();
    ASSERT_TRUE(share) << share.error().text;
    ASSERT_EQ(rig.script->primary_starts(), 2u);
    EXPECT_TRUE(rig.script->primary_at(0)->stop.load());
    EXPECT_TRUE(rig.script->primary_at(0)->ended.load());
    EXPECT_FALSE(rig.script->primary_at(1)->stop.load());
    EXPECT_EQ(rig.script->fallback_starts(), 0u);
    EXPECT_EQ((*share)->share_info(), (wire::ShareInfo{640, 360, 30, false}));
}

TEST(ScreenShare, SilentPrimaryCapturesFallBack) {
    // Neither attempt reports: after them the fallback runs, at 20 frames.
    ShareRig rig(std::make_shared<ManualThreadClock>());
    rig.script->primary = {FakeCapture::NeverReports};
    // Preset 3 asks for 60 frames, so the 20 below can only come from the fallback.
    auto pending = std::async(std::launch::async, [&] { return rig.start(window_request(3)); });
    for (std::size_t attempt = 1; attempt <= 2; ++attempt) {
        // Once this attempt is under way, the only wait is for its report.
        ASSERT_TRUE(rig.script->wait_for([&] { return rig.script->primary_flags.size() == attempt; }));
        manual(rig).wait_for_waiters(1);
        manual(rig).advance(CAPTURE_START_WAIT);
    }
    auto share = pending.get();
    ASSERT_TRUE(share) << share.error().text;
    EXPECT_EQ(rig.script->fallback_starts(), 1u);
    EXPECT_EQ((*share)->share_info().fps, 20);
    EXPECT_EQ((*share)->shared()->frame_interval_micros.load(), 50'000u);
}

TEST(ScreenShare, TheWatchdogSwitchesACaptureThatGivesNothing) {
    for (const bool minimised : {false, true}) {
        SCOPED_TRACE(minimised ? "a minimised window stays" : "a visible window is switched");
        ShareRig rig(std::make_shared<ManualThreadClock>());
        // Reports that it runs, so the start succeeds, but delivers no frame.
        rig.script->primary = {FakeCapture::Silent};
        rig.script->minimised.store(minimised);
        auto share = rig.start(window_request(3));
        ASSERT_TRUE(share) << share.error().text;
        manual(rig).wait_for_waiters(2);  // the watchdog and the encoder
        // The limit is reached in two steps. At 2450 ms the watchdog looks, finds time left and
        // sleeps again, which the second wait for two waiters shows; the last 50 ms then end
        // exactly at 2500.
        manual(rig).advance(WATCHDOG_LIMIT - WATCHDOG_LOOK);
        manual(rig).wait_for_waiters(2);
        manual(rig).advance(WATCHDOG_LOOK);
        ASSERT_TRUE(rig.script->wait_for([&] { return rig.script->minimised_checks == 1; }));
        if (!minimised) {
            // Without this wait, dropping the share could clear `running` before the watchdog
            // takes the capture's lock, and it would return without a switch.
            ASSERT_TRUE(rig.script->wait_for([&] { return rig.script->fallback_flags.size() == 1; }));
        }
        const auto shared = (*share)->shared();
        share->reset();  // joins the watchdog
        EXPECT_EQ(rig.script->fallback_starts(), minimised ? 0u : 1u);
        // Stopped in both cases: by the watchdog's switch, or by the share's end when the capture
        // stayed.
        EXPECT_EQ(rig.script->primary_at(0)->stop.load(), true);
        EXPECT_EQ(shared->frame_rate_cap.load(), minimised ? 0u : 20u);
        // 60 frames give 1'000'000 / 60 = 16'666, which the switch raises to 50'000. A cap of 0
        // above means that the watchdog set none.
        EXPECT_EQ(shared->frame_interval_micros.load(), minimised ? 16'666u : 50'000u);
    }
}

TEST(ScreenShare, DroppingAShareWhoseCaptureHangsReturnsAfterItsLimit) {
    // The capture's stop waits one second for the thread, then lets it go.
    {
        auto clock = std::make_shared<ManualThreadClock>();
        auto script = std::make_shared<test::FakeCaptureScript>();
        script->fallback = {FakeCapture::HangsOnStop};
        test::FakeCaptureBackend backend(script);
        auto shared = std::make_shared<VideoShared>();
        auto channels = make_source_channels(shared, clock);
        auto thread = start_and_wait(
            [&](ReportSender report) {
                return backend.start_fallback(SOURCE_WINDOW, SHARED_WINDOW, channels.capture, std::move(report));
            },
            clock, CAPTURE_START_WAIT, "no report");
        ASSERT_TRUE(thread) << thread.error().text;
        auto stopping = std::async(std::launch::async, [&] { thread->stop(*clock, CAPTURE_STOP_LIMIT); });
        clock->wait_for_waiters(1);
        EXPECT_EQ(stopping.wait_for(0s), std::future_status::timeout);
        clock->advance(CAPTURE_STOP_LIMIT);
        stopping.get();
        // The thread outlives its stop, so `ended` is still false; `release` then lets the hung
        // fake go.
        EXPECT_FALSE(script->fallback_at(0)->ended.load());
        script->release();
    }
    // So a share whose capture hangs is dropped all the same.
    ShareRig rig;
    // The primary has to fail first, or the fallback would not be used. With the real clock the
    // drop below takes the whole stop limit.
    rig.script->primary = {FakeCapture::Fails};
    rig.script->fallback = {FakeCapture::HangsOnStop};
    auto share = rig.start(window_request());
    ASSERT_TRUE(share) << share.error().text;
    share->reset();
    EXPECT_FALSE(rig.script->fallback_at(0)->ended.load());
    rig.script->release();
}

TEST(ScreenShare, WhenNothingCapturesTheTextSaysWhy) {
    struct Row {
        const char* name;
        std::uint64_t kind, id;
        bool gone;
        const char* want;
        std::size_t primary_starts;
    } rows[] = {
        {"the window is still there", SOURCE_WINDOW, SHARED_WINDOW, false,
         "The X server didn't let Tolvenar capture that screen or window. Try another one, or restart Tolvenar", 2},
        {"the window went meanwhile", SOURCE_WINDOW, SHARED_WINDOW, true,
         "that screen or window is no longer available", 2},
        {"a screen beyond the monitors gets no primary attempt", SOURCE_SCREEN, 1, true,
         "that screen or window is no longer available", 0},
    };
    // `gone` takes the source's rectangle away while the list still names it, as when a window
    // closes after the lookup. A window gets its two primary attempts either way; a screen without
    // a rectangle gets none. The fallback is tried in each row, and the rectangle alone decides
    // the text.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ShareRig rig;
        rig.script->primary = {FakeCapture::Fails};
        rig.script->fallback = {FakeCapture::Fails};
        rig.script->gone.store(row.gone);
        auto share = rig.start(ShareRequest{row.kind, row.id, 0, 0, 2});
        ASSERT_FALSE(share);
        EXPECT_EQ(share.error().text, row.want);
        EXPECT_EQ(rig.script->primary_starts(), row.primary_starts);
        EXPECT_EQ(rig.script->fallback_starts(), 1u);
    }
}

TEST(ScreenShare, CaptureEndedOnceTheCaptureThreadIsGone) {
    ShareRig rig;
    rig.script->primary = {FakeCapture::EndsAtOnce};
    auto share = rig.start(window_request());
    ASSERT_TRUE(share) << share.error().text;
    auto flags = rig.script->primary_at(0);
    {
        // Waits until the thread has really ended, since `start` returns on its report alone. The
        // 60 s only bound a failing run.
        std::unique_lock lock(flags->done->mutex);
        ASSERT_TRUE(flags->done->cv.wait_for(lock, 60s, [&] { return flags->ended.load(); }));
    }
    EXPECT_TRUE((*share)->capture_ended());
}

// Reads the names from /proc, where Linux keeps at most 15 characters of each. A thread that ends
// between the listing and the read leaves an empty name, which matches none of those looked for.
std::set<std::string> thread_names() {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(entry.path() / "comm");
        std::string name;
        std::getline(comm, name);
        names.insert(name);
    }
    return names;
}

TEST(ScreenShare, AWatchedShareSendsAKeyFrameFirstAndLeavesNoThreadBehind) {
    ShareRig rig;
    std::unique_ptr<ScreenShare> share;
    std::string error;
    // As the room screen runs it: started on one thread, dropped on another.
    task::start_thread("empezar-a-compartir", 0, [&] {
        auto started = rig.start(window_request());
        if (started) share = started.release_value();
        else error = started.error().text;
    }).release_value().join();
    ASSERT_TRUE(share) << error;
    share->set_watched(1);

    auto next_packet = [&]() -> std::optional<wire::VideoHeader> {
        std::optional<wire::PacketBytes> packet;
        if (recv_blocking(rig.video_rx, *rig.clock, rig.clock->now() + 60s, packet) != Received::Item) return {};
        return wire::read_video_header(**packet);
    };
    auto first = next_packet();
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->key_frame());
    EXPECT_EQ(first->frame, 0u);
    EXPECT_GE(share->stats().frames_encoded, 1u);
    // The encoder names itself as it starts; by its first packet it has.
    EXPECT_TRUE(thread_names().contains("video"));
    share->request_keyframe();
    // The channel can hold up to 12 packets encoded before the request, so ordinary frames are
    // read past until a key frame comes.
    for (;;) {
        auto next = next_packet();
        ASSERT_TRUE(next);
        if (next->key_frame()) break;  // the request is served
    }

    // The empty lambda owns the share, so the share ends with it.
    task::start_thread("dejar-de-compartir", 0, [share = std::move(share)] {}).release_value().join();
    const auto names = thread_names();
    // Longer names are compared as Linux cuts them: `empezar-a-compartir` shows as
    // `empezar-a-compa`.
    for (const char* name : {"empezar-a-compa", "dejar-de-compar", "video", "vigia-captura", "captura-x11",
                             "captura-gdi"})
        EXPECT_FALSE(names.contains(name)) << name;
}

}  // namespace
}  // namespace tolvenar::video
