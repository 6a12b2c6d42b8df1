/*
 * Drives the own camera on and off without a device: a scripted room gets a fake encoder and a
 * fake camera through `camera_services`, and the tests read back toasts, cues and room state.
 * `toggle_camera` starts both, the camera's body answers through `run.started` and delivers frames
 * from its own thread, and `room_frame_update` brings what happened into the room. State shared
 * with that thread sits behind a mutex or an atomic. The tests' own waits are capped at 60
 * seconds, so a hang becomes a failed test.
 */
#include "room_screen/camera_controls.h"

#include "room_screen/frame_driver.h"
#include "room_screen/room_test_support.h"

#include <gtest/gtest.h>

namespace tolvenar::room_screen {
namespace {

using namespace std::chrono_literals;
using testing::Role;
using testing::ScriptedRoom;

// The room owns the encoder, so the flag and the counter sit behind shared pointers that a test
// can go on reading after the encoder is gone. They are atomic because frames can be offered while
// the test's thread reads.
class FakeEncoder final : public CameraEncoding {
public:
    void set_others_present(bool present) override { others->store(present); }
    void request_keyframe() override {}
    void offer_frame(std::span<const std::uint8_t>, std::uint32_t, std::uint32_t) override { ++*offered; }
    std::shared_ptr<std::atomic<bool>> others = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<int>> offered = std::make_shared<std::atomic<int>>(0);
};

// A camera that opens when its gate opens, or fails at once with a text;
// it signals when its thread ends.
struct FakeCamera {
    // Guards `gate_open` and `ended`. The tests set `start_error` and `on_start` before the camera
    // starts.
    std::mutex mutex;
    std::condition_variable changed;
    bool gate_open = false;
    bool ended = false;
    std::optional<std::string> start_error;
    std::function<void(CameraCaptureRun&)> on_start;

    void body(CameraCaptureRun& run) {
        {
            // The lock is dropped before `started` and `on_start` run, so a long capture does not
            // hold up `open` or `wait_ended`.
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return gate_open || start_error; });
        }
        run.started(start_error);
        if (!start_error && on_start) on_start(run);
        {
            std::lock_guard lock(mutex);
            ended = true;
        }
        changed.notify_all();
    }
    void open() {
        {
            std::lock_guard lock(mutex);
            gate_open = true;
        }
        changed.notify_all();
    }
    bool wait_ended() {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 60s, [&] { return ended; });
    }
};

struct CameraRoom : ScriptedRoom {
    explicit CameraRoom(Role role = Role::Guest) : ScriptedRoom(role) {
        auto encoder_made = encoder;
        state->camera_services.start_encoder = [this](session::GuestMessageSender, task::Sender<wire::PacketBytes>)
            -> Result<std::unique_ptr<CameraEncoding>, std::string> {
            // A refused encoder leaves `others` and `offered` null, so a test that sets
            // `encoder_error` must not read them.
            if (encoder_error) return fail(*encoder_error);
            auto made = std::make_unique<FakeEncoder>();
            others = made->others;
            offered = made->offered;
            return std::unique_ptr<CameraEncoding>(std::move(made));
        };
        // The capture holds its own share of the fake camera: after a start that timed out, the
        // thread can still be inside `body` when the room has given up on it.
        state->camera_services.capture = [camera = camera](CameraCaptureRun& run) { camera->body(run); };
        state->camera_services.start_limit = 10s;
    }
    std::shared_ptr<FakeCamera> camera = std::make_shared<FakeCamera>();
    std::shared_ptr<FakeEncoder> encoder;
    std::optional<std::string> encoder_error;
    std::shared_ptr<std::atomic<bool>> others;
    std::shared_ptr<std::atomic<int>> offered;
};

TEST(OwnCamera, StartFailuresLeaveItOffWithTheirText) {
    {
        ScriptedRoom alone(Role::NoCall);
        toggle_camera(*alone.state);
        EXPECT_FALSE(alone.state->camera);
        EXPECT_TRUE(alone.cues().empty());
    }
    {
        CameraRoom room;
        room.encoder_error = "no encoder";
        toggle_camera(*room.state);
        EXPECT_EQ(room.toast_texts(), std::vector<std::string>{"The camera could not be turned on: no encoder"});
    }
    {
        CameraRoom room;
        room.camera->start_error = "no camera found";
        toggle_camera(*room.state);
        EXPECT_FALSE(room.state->camera);
        EXPECT_FALSE(room.state->own_camera);
        EXPECT_EQ(room.toast_texts(), std::vector<std::string>{"no camera found"});
        EXPECT_TRUE(room.cues().empty());
    }
    {
        // A camera that never answers within the limit; it ends by itself later.
        CameraRoom room;
        // The gate is still closed, so `started` cannot be called before the limit of 1 ms runs
        // out.
        room.state->camera_services.start_limit = 1ms;
        toggle_camera(*room.state);
        EXPECT_FALSE(room.state->camera);
        EXPECT_EQ(room.toast_texts(), std::vector<std::string>{"The camera is not responding"});
        // Opening the gate lets the late thread finish, and waiting for it keeps it from running
        // on into the next test.
        room.camera->open();
        EXPECT_TRUE(room.camera->wait_ended());
    }
}

TEST(OwnCamera, RunsShowsItsPreviewAndTurnsOffOnError) {
    CameraRoom room;
    std::mutex mutex;
    std::condition_variable changed;
    bool delivered = false;
    CameraCaptureRun* running = nullptr;
    room.camera->on_start = [&](CameraCaptureRun& run) {
        // A 4 by 4 frame takes 24 bytes: 16 of brightness and 8 of colour.
        std::vector<std::uint8_t> frame(4 * 4 * 3 / 2, 128);
        run.deliver(frame, 4, 4);
        run.deliver(std::vector<std::uint8_t>(3), 4, 4);  // too short: the preview only
        {
            std::lock_guard lock(mutex);
            delivered = true;
            running = &run;
        }
        changed.notify_all();
        // Like a real camera, it looks at its run flag once a frame.
        while (run.running()) {
            std::unique_lock lock(mutex);
            changed.wait_for(lock, 5ms);
        }
    };
    // With the gate already open the camera answers at once, so `toggle_camera` returns with it
    // on.
    room.camera->open();
    toggle_camera(*room.state);
    ASSERT_TRUE(room.state->own_camera);
    EXPECT_EQ(room.cues(), std::vector<std::uint8_t>{8});
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 60s, [&] { return delivered; }));
    }
    // Two frames were delivered, but just the whole one reached the encoder.
    EXPECT_EQ(room.offered->load(), 1);
    room_frame_update(*room.state);
    EXPECT_TRUE(room.others->load()) << "three members";
    ASSERT_TRUE(room.state->own_camera_frame);
    EXPECT_EQ(room.state->own_camera_frame->texture.width(), 1) << "the newest frame was too short";

    // An error while running turns it off within a second.
    running->fail("camera unplugged");
    room_frame_update(*room.state);
    EXPECT_TRUE(room.state->own_camera) << "the error slot is read once a second";
    // The room's clock is moved by hand, so the second passes without waiting.
    room.clock->advance(1s);
    room_frame_update(*room.state);
    EXPECT_FALSE(room.state->own_camera);
    EXPECT_FALSE(room.state->camera);
    EXPECT_EQ(room.toast_texts().back(), "camera unplugged");
    EXPECT_EQ(room.cues(), std::vector<std::uint8_t>{9});
}

TEST(OwnCamera, PreviewIsHalfSizeAndOneBlackPixelWhenTooSmall) {
    // Half of 1 rounds down to 0, which leaves no preview pixels, hence the single black one.
    EXPECT_EQ(camera_preview_picture(CameraFrame{{0, 0}, 1, 1}).rgba, (std::vector<std::uint8_t>{0, 0, 0, 255}));
    CameraFrame grey{std::vector<std::uint8_t>(4 * 2 * 3 / 2, 128), 4, 2};
    const gui::Picture preview = camera_preview_picture(grey);
    EXPECT_EQ(preview.width, 2);
    EXPECT_EQ(preview.height, 1);
    // Colour bytes of 128 are neutral and brightness 128 comes out as 128, so full-range
    // conversion is expected; a limited-range one would give about 130.
    EXPECT_EQ(preview.rgba, (std::vector<std::uint8_t>{128, 128, 128, 255, 128, 128, 128, 255}));
}

}  // namespace
}  // namespace tolvenar::room_screen
