/*
 * Tests the room's share and camera services against scripted capture, hardware and camera
 * backends. The share tests build a rig whose script describes one screen and one window, obtain
 * services from it, and check what comes back to the room and what the fakes recorded. Source
 * reads are answered on another thread, so that test waits for the repaint sink to ring before
 * looking. The camera test runs a capture that fails to open and compares the text the run hears.
 */
#include "room_screen/media_services.h"

#include "i18n/i18n.h"
#include "room_screen/room_test_support.h"
#include "video/camera_test_support.h"
#include "video/capture_test_support.h"
#include "video/hardware_test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace tolvenar::room_screen {
namespace {

// The scripted window's id. EDITOR + 1 serves in the tests as a window that does not exist.
constexpr std::uint64_t EDITOR = 7;
// The process the script names as the window's owner, which a window share with sound is expected
// to ask for.
constexpr std::uint32_t EDITOR_PROGRAM = 4242;

// The video layer's share over a scripted capture, with the sound starter
// and the hardware self-test it was handed recorded.
struct ShareRig {
    std::shared_ptr<video::test::FakeCaptureScript> script = std::make_shared<video::test::FakeCaptureScript>();
    // Declared before self_test, whose initializer wraps it: members are initialized in
    // declaration order.
    std::shared_ptr<video::test::FakeScript> hardware = std::make_shared<video::test::FakeScript>();
    std::shared_ptr<video::SelfTestCache> self_test =
        std::make_shared<video::SelfTestCache>(std::make_shared<video::test::FakeBackend>(hardware), video::real_thread_clock());
    task::Sender<wire::PacketBytes> audio_tx, video_tx;
    // The rig holds the receiving ends for as long as it lives, though no test reads packets from
    // them.
    task::Receiver<wire::PacketBytes> audio_rx, video_rx;
    struct SoundCall {
        bool include;
        std::uint32_t process;
    };
    // Shared with the sound starter's lambda, which keeps its own pointer and appends to the same
    // list the test inspects.
    std::shared_ptr<std::vector<SoundCall>> sound_calls = std::make_shared<std::vector<SoundCall>>();

    ShareRig() {
        script->sources = {video::CaptureSource{video::SOURCE_SCREEN, 1, video::screen_source_name(1), 2560, 1440},
                           video::CaptureSource{video::SOURCE_WINDOW, EDITOR, "Editor", 1000, 700}};
        script->owner = EDITOR_PROGRAM;
        std::tie(audio_tx, audio_rx) = task::make_channel<wire::PacketBytes>(16);
        std::tie(video_tx, video_rx) = task::make_channel<wire::PacketBytes>(12);
    }
    ShareServices services() {
        // The sound starter notes which process it was asked for and then fails with a
        // recognisable text. No real sound server is needed, and the failure can be followed up to
        // the room.
        video::ShareServices media{std::make_shared<video::test::FakeCaptureBackend>(script), self_test,
                                   video::real_thread_clock(),
                                   [calls = sound_calls](task::Sender<wire::PacketBytes>, std::uint8_t, bool include,
                                                         std::uint32_t process) -> Result<audio::SystemAudio> {
                                       calls->push_back({include, process});
                                       return fail(Error{"no hay servidor de sonido"});
                                   }};
        return video_share_services(std::move(media), video::MediaOutlets{audio_tx, video_tx, nullptr}, answered);
    }
    std::shared_ptr<testing::RecordingRepaint> answered = std::make_shared<testing::RecordingRepaint>();
};

TEST(MediaServices, SourcesCarryTheirTargetsSizesAndPlaces) {
    ShareRig rig;
    ShareServices services = rig.services();
    // Read on the reader's thread: nothing before its answer, which rings.
    const std::uint64_t asked = services.ask_sources();
    ASSERT_TRUE(rig.answered->wait_for(1));
    ASSERT_TRUE(services.sources(asked));
    const std::vector<CaptureSource> sources = *services.sources(asked);
    // A number that was never handed out gives no answer, rather than the latest list.
    EXPECT_FALSE(services.sources(asked + 1));
    ASSERT_EQ(sources.size(), 2u);
    // The source's name arrives unchanged, leading tab included.
    EXPECT_EQ(sources[0].title, "\tPantalla 1");
    EXPECT_EQ(std::get<ScreenTarget>(sources[0].target).number, 1u);
    EXPECT_EQ(sources[0].width, 2560u);
    EXPECT_EQ(sources[0].height, 1440u);
    EXPECT_EQ(std::get<WindowTarget>(sources[1].target).window, EDITOR);
    EXPECT_EQ(sources[1].width, 1000u);
    EXPECT_EQ(sources[1].height, 700u);

    // Where a controller's pointer lands: the source's place as last read,
    // until it is gone. Each look asks again; an answer rings.
    auto read_until = [&](auto done) {
        for (;;) {
            rig.answered->take();
            auto rect = services.target_rect(WindowTarget{EDITOR});
            if (done(rect)) return rect;
            if (!rig.answered->wait_for(1)) return rect;
        }
    };
    EXPECT_FALSE(services.target_rect(WindowTarget{EDITOR + 1}));  // never read
    const auto rect = read_until([](const auto& r) { return r.has_value(); });
    ASSERT_TRUE(rect);
    // Compares the size, not the position: 1000 by 700 is what the script gives the window.
    EXPECT_EQ(rect->right - rect->left, 1000);
    EXPECT_EQ(rect->bottom - rect->top, 700);
    // Set after a rectangle has been read, so the reader must drop a place it already knew.
    rig.script->gone = true;
    EXPECT_FALSE(read_until([](const auto& r) { return !r.has_value(); }));
}

TEST(MediaServices, TheShareRequestReachesTheVideoLayerWhole) {
    struct Row {
        const char* name;
        ShareRequest request;
        std::uint16_t width, height;
        bool sound_asked;  // the window's own program, as the room asked
        bool hardware_tested;
    };
    // Expected sizes follow from the quality. The 1000 x 700 window already fits within 720p and
    // keeps its size. The 2560 x 1440 screen becomes 1920 x 1080 at quality 2; at quality 0 its
    // width would be 2560 * 480 / 1440 = 853.3, and the even 852 is expected.
    const Row rows[] = {
        {"a window at 720p with its sound on the hardware encoder", {WindowTarget{EDITOR}, "Editor", true, true, 1},
         1000, 700, true, true},
        {"a screen at 1080p, silent, in software", {ScreenTarget{1}, "\tPantalla 1", false, false, 2}, 1920, 1080,
         false, false},
        {"a screen at 480p", {ScreenTarget{1}, "\tPantalla 1", false, false, 0}, 852, 480, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ShareRig rig;
        // The services are a temporary that is gone after this statement, so the started share
        // must hold what it needs by itself.
        const ShareStartOutcome outcome = rig.services().start(row.request);
        const auto* started = std::get_if<StartedShare>(&outcome);
        ASSERT_TRUE(started) << std::get<std::string>(outcome);
        const wire::ShareInfo info = started->share->info();
        EXPECT_EQ(info.width, row.width);
        EXPECT_EQ(info.height, row.height);
        // False in every row: the sound was either not asked for or failed to start, and neither
        // stops the share.
        EXPECT_FALSE(info.audio);
        if (row.sound_asked) {
            // Only that program's sound was asked for; its failure is not
            // made up for with everything else, and the room is told.
            ASSERT_EQ(rig.sound_calls->size(), 1u);
            EXPECT_TRUE(rig.sound_calls->front().include);
            EXPECT_EQ(rig.sound_calls->front().process, EDITOR_PROGRAM);
            EXPECT_EQ(started->audio_error, std::optional<std::string>("no hay servidor de sonido"));
        } else {
            EXPECT_TRUE(rig.sound_calls->empty());
            EXPECT_FALSE(started->audio_error);
        }
        if (row.hardware_tested) {
            // The encoder is tried ahead of time at the share's size.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (rig.self_test->tests_run() == 0 && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            EXPECT_EQ(rig.self_test->tests_run(), 1u);
        }
    }
}

TEST(MediaServices, AShareOfASourceThatIsGoneSaysSo) {
    ShareRig rig;
    // Window 8 is not in the script. The start returns the video layer's error text as the
    // outcome's string alternative.
    const ShareStartOutcome outcome = rig.services().start(ShareRequest{WindowTarget{EDITOR + 1}, "Otra", true, false, 2});
    ASSERT_TRUE(std::holds_alternative<std::string>(outcome));
    EXPECT_EQ(std::get<std::string>(outcome), "that screen or window is no longer available");
}

// What the room's capture run heard of the camera's start.
class HeardRun final : public CameraCaptureRun {
public:
    bool running() const override { return true; }
    void started(std::optional<std::string> error) override { outcome = std::move(error); }
    void deliver(std::span<const std::uint8_t>, std::uint32_t, std::uint32_t) override {}
    void fail(std::string) override {}
    // An empty outer value means started() was never called; an empty inner one means the camera
    // started without an error.
    std::optional<std::optional<std::string>> outcome;
};

TEST(MediaServices, TheCamerasStartFailuresReachTheRoomInTheUsersLanguage) {
    struct Row {
        video::CameraError error;
        const char* heard;
    };
    const Row rows[] = {
        {{video::CameraFailure::NoDevice, {}}, "No hay ninguna cámara conectada a este PC"},
        // The capture's own detail is translated, the system's is not.
        {{video::CameraFailure::NoFormat, "the device does not give that format"},
         "la cámara no da imágenes en un formato conocido: el dispositivo no da ese formato"},
        {{video::CameraFailure::OpenFailed, "Device or resource busy"},
         "no se pudo abrir la cámara: Device or resource busy"},
    };
    // Set before the capture runs, because the texts are translated while it reports its outcome.
    i18n::set_current_language(Language::Es);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.heard);
        auto script = std::make_shared<video::test::SyntheticCameraScript>();
        script->open_error = row.error;
        // A null path quality is enough here, since just the capture is used and no encoder is
        // started.
        const CameraServices services =
            video_camera_services(std::make_shared<video::test::SyntheticCameraBackend>(script), nullptr);
        HeardRun run;
        services.capture(run);
        ASSERT_TRUE(run.outcome);
        EXPECT_EQ(*run.outcome, std::optional<std::string>(row.heard));
    }
    i18n::set_current_language(Language::En);
}

}  // namespace
}  // namespace tolvenar::room_screen
