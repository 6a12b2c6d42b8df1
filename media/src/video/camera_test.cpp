/*
 * Checks the camera path stage by stage: the choice of pixel format, the NV12 repacking, the start
 * and failure reports of the capture thread, and the H.264 packets that come out at the far end.
 * Most capture tests build a fresh rig, write their scenario into its script, start the capture
 * and then look at the returned error, the status, the counters or the packet channel. The script
 * is shared with the synthetic device on the capture thread, so formats and failures have to be
 * set before the start. Conversion and frame-channel rules are tested by direct calls, with no
 * capture thread.
 */
#include "video/camera.h"

#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include <filesystem>
#include <future>

#include "video/camera_test_support.h"
#include "video/h264_decoder.h"
#include "video/thread_channel.h"

namespace tolvenar::video {
namespace {

using namespace std::chrono_literals;

// NV12 wins wherever it stands in the device's list. An empty list, or one with only other
// formats, falls back to I420, which the converting library can produce.
TEST(Camera, FormatChoice) {
    struct Row {
        std::vector<std::uint32_t> native;
        CameraPixels want;
    } rows[] = {
        {{}, CameraPixels::I420},
        {{V4L2_PIX_FMT_YUYV}, CameraPixels::I420},
        {{V4L2_PIX_FMT_MJPEG, V4L2_PIX_FMT_YUYV}, CameraPixels::I420},
        {{V4L2_PIX_FMT_YUYV, V4L2_PIX_FMT_NV12}, CameraPixels::NV12},
        {{V4L2_PIX_FMT_NV12}, CameraPixels::NV12},
    };
    for (const auto& row : rows) EXPECT_EQ(choose_camera_pixels(row.native), row.want) << row.native.size();
}

TEST(Camera, APaddedOddPictureBecomesEvenPlanesAtItsPitch) {
    // 6 × 5 at a pitch of 8: every byte names its plane, row and column, and
    // the chroma rows follow all five luma rows.
    const std::uint32_t w = 6, h = 5, pitch = 8;
    std::vector<std::uint8_t> nv12;
    for (std::uint32_t r = 0; r < h; ++r)
        for (std::uint32_t c = 0; c < pitch; ++c) nv12.push_back(static_cast<std::uint8_t>(10 * r + c));
    // Five luma rows need ⌈5/2⌉ = 3 chroma rows. The third belongs only to the fifth luma row, so
    // it goes when the height is cut to 4.
    for (std::uint32_t r = 0; r < 3; ++r)
        for (std::uint32_t c = 0; c < pitch; ++c) nv12.push_back(static_cast<std::uint8_t>(100 + 10 * r + c));
    CameraPicture picture;
    ASSERT_TRUE(camera_picture_from_nv12(nv12, w, h, pitch, picture));
    EXPECT_EQ(picture.width, 6u);
    EXPECT_EQ(picture.height, 4u);
    // Columns 6 and 7 are padding and vanish, as does luma row 40 to 45. NV12 interleaves its
    // chroma, so from 100, 101, 102, 103 the even columns go to U and the odd ones to V.
    const std::vector<std::uint8_t> want = {0,   1,   2,   3,   4,   5,   10,  11,  12,  13,  14,  15,
                                            20,  21,  22,  23,  24,  25,  30,  31,  32,  33,  34,  35,
                                            100, 102, 104, 110, 112, 114,   // U
                                            101, 103, 105, 111, 113, 115};  // V
    EXPECT_EQ(picture.pixels, want);
    // 8 × 5 + 8 × 2 - 1 = 55 bytes. The last sample used lies at index 40 + 8 + 5 = 53, so the
    // samples would still fit, but a chroma row cut short even in its padding is refused.
    nv12.resize(pitch * h + pitch * 2 - 1);
    EXPECT_FALSE(camera_picture_from_nv12(nv12, w, h, pitch, picture));
}

// Holds a running pipeline and the receiving end of its packet channel. The channel is made first
// because the pipeline is given its sender at the start.
struct CaptureRig {
    std::shared_ptr<test::SyntheticCameraScript> script = std::make_shared<test::SyntheticCameraScript>();
    task::Sender<wire::PacketBytes> video_tx;
    task::Receiver<wire::PacketBytes> video_rx;
    std::shared_ptr<CameraPipeline> pipeline;

    CaptureRig() {
        std::tie(video_tx, video_rx) = task::make_channel<wire::PacketBytes>(12);
        pipeline = CameraPipeline::start(MediaOutlets{{}, video_tx, nullptr}).release_value();
    }
    // Blocks until the capture thread has reported or the wait on `clock` runs out. Only this wait
    // uses the given clock; the pipeline was started with its default one.
    Result<OwnCamera> start(std::shared_ptr<ThreadClock> clock = real_thread_clock(),
                            CameraTexts texts = english_camera_text) {
        return start_camera_capture(pipeline, std::make_shared<test::SyntheticCameraBackend>(script), clock, texts);
    }
};

// The marker in front of each text proves that it went through `texts` after its detail was filled
// in. The last row opens without error, but a width of 1 cut to an even number is 0, so the start
// must still fail.
TEST(Camera, StartFailuresReportTheirTextsInTheUsersLanguage) {
    const CameraTexts spanish = [](std::string_view english, const std::string* error) {
        return "[es] " + english_camera_text(english, error);
    };
    struct Row {
        std::optional<CameraError> error;
        CameraFormat format;
        std::string want;
    } rows[] = {
        {CameraError{CameraFailure::NoDevice, {}}, {}, "[es] There is no camera connected to this PC"},
        {CameraError{CameraFailure::AccessDenied, {}},
         {},
         "[es] The system does not let Tolvenar use the camera. Check that your user may open the camera device, for "
         "example that it is in the video group"},
        {CameraError{CameraFailure::OpenFailed, "Device or resource busy"},
         {},
         "[es] the camera could not be opened: Device or resource busy"},
        {CameraError{CameraFailure::NoFormat, "Invalid argument"},
         {},
         "[es] the camera does not give pictures in a known format: Invalid argument"},
        {std::nullopt, CameraFormat{CameraPixels::I420, 1, 480, 1}, "[es] the camera gives empty pictures"},
    };
    for (const auto& row : rows) {
        CaptureRig rig;
        rig.script->open_error = row.error;
        // A width of 0 marks a row that fails at opening and needs no format; the script then
        // keeps its 640 × 480.
        if (row.format.width) rig.script->format = row.format;
        auto camera = rig.start(real_thread_clock(), spanish);
        ASSERT_FALSE(camera);
        EXPECT_EQ(camera.error().text, row.want);
    }
}

TEST(Camera, AFailureAfterTheStartLeavesItsTextInTheStatus) {
    struct Row {
        CameraError error;
        std::string want;
    } rows[] = {{{CameraFailure::ReadFailed, "Input/output error"}, "The camera stopped working: Input/output error"},
                {{CameraFailure::Disconnected, {}}, "The camera was disconnected"}};
    for (const auto& row : rows) {
        CaptureRig rig;
        // Reads 1 to 3 give pictures and the fourth fails, well after the start was reported as
        // good.
        rig.script->fail_after = std::pair{3, row.error};
        auto camera = rig.start();
        ASSERT_TRUE(camera) << camera.error().text;
        // Stopping earlier could end the thread before its fourth read, and the status would stay
        // empty.
        ASSERT_TRUE(rig.script->wait_failed());
        // The script signals just before the failing read returns, so the text may not be stored
        // yet; waiting for the thread's end makes the status final.
        camera->stop();  // the thread has left with the failure
        EXPECT_EQ(camera->status(), row.want);
    }
}

TEST(Camera, TheV4l2BackendFindsNoCameraHere) {
    // An empty folder in place of /dev makes the result independent of the cameras on this
    // machine, and the process id keeps parallel runs apart.
    const auto empty = std::filesystem::temp_directory_path() / ("tolvenar-sin-camara-" + std::to_string(getpid()));
    std::filesystem::create_directories(empty);
    auto opened = v4l2_camera_backend(empty.string())->open_first();
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().failure, CameraFailure::NoDevice);
    std::filesystem::remove_all(empty);
}

// In the last row 1280 × 720 shrinks to a width of 720; the height becomes 720 × 720 / 1280 = 405,
// cut to the even 404.
TEST(Camera, PicturesReachTheRoomAsTheCameraStream) {
    struct Row {
        const char* name;
        CameraFormat format;
        std::pair<std::uint32_t, std::uint32_t> want;
    } rows[] = {
        {"I420 with padded rows and odd sizes", {CameraPixels::I420, 641, 481, 672}, {640, 480}},
        {"native NV12", {CameraPixels::NV12, 320, 240, 320}, {320, 240}},
        {"larger than the box", {CameraPixels::I420, 1280, 720, 1280}, {720, 404}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        CaptureRig rig;
        rig.script->format = row.format;
        // Without this the pipeline sends nothing, and the receive below would run into its
        // deadline.
        rig.pipeline->set_others_present(true);
        auto camera = rig.start();
        ASSERT_TRUE(camera) << camera.error().text;
        std::optional<wire::PacketBytes> packet;
        ASSERT_EQ(recv_blocking(rig.video_rx, *real_thread_clock(), real_thread_clock()->now() + 60s, packet),
                  Received::Item);
        camera->stop();
        const auto header = wire::read_video_header(**packet);
        ASSERT_TRUE(header);
        EXPECT_TRUE(header->camera());
        EXPECT_TRUE(header->key_frame());
        auto decoder = SoftwareDecoder::create().release_value();
        DecodedPicture picture;
        ASSERT_EQ(decoder.decode(wire::video_payload(**packet), picture), DecodeStatus::Picture);
        EXPECT_EQ((std::pair{picture.width, picture.height}), row.want);
        // The pattern is compared only where the picture was cut to even but not scaled: 641 gives
        // 640 and matches, while 1280 against 720 is skipped.
        if (row.want.first == row.format.width - row.format.width % 2) {
            std::vector<std::uint8_t> rgba;
            picture_to_rgba(picture, rgba);
            const auto difference = pattern_difference(rgba, picture.width, picture.height);
            ASSERT_TRUE(difference);
            // H.264 coding loses detail, so the difference is bounded instead of expected to be
            // zero.
            EXPECT_LT(*difference, 12.0);
        }
    }
}

TEST(Camera, ACameraThatDoesNotAnswerGivesUpAfterTenSeconds) {
    CaptureRig rig;
    rig.script->hang_open = true;
    auto clock = std::make_shared<ManualThreadClock>();
    // The start blocks its caller until the clock moves, so it runs on another thread while this
    // one advances the time.
    auto pending = std::async(std::launch::async, [&] { return rig.start(clock); });
    // Advancing before the start is waiting would put its deadline ten seconds past the new time,
    // and nothing would move the clock again.
    clock->wait_for_waiters(1);
    clock->advance(CAMERA_START_WAIT);
    auto camera = pending.get();
    ASSERT_FALSE(camera);
    EXPECT_EQ(camera.error().text, "The camera is not responding");
    rig.script->release();  // the late thread sees it is no longer wanted and ends
}

// An 8 × 8 picture takes 64 + 16 + 16 = 96 bytes. The 100 bytes tried first are too many, so the
// length must match exactly, not merely suffice.
TEST(Camera, APictureOfTheWrongLengthIsNotCaptured) {
    CaptureRig rig;
    CameraPicture odd{std::vector<std::uint8_t>(100), 8, 8};
    rig.pipeline->deliver(odd);
    EXPECT_EQ(rig.pipeline->stats().frames_captured, 0u);
    CameraPicture right{std::vector<std::uint8_t>(96), 8, 8};
    rig.pipeline->deliver(right);
    EXPECT_EQ(rig.pipeline->stats().frames_captured, 1u);
}

TEST(Camera, EveryPictureCountsAsCapturedWhileTheEncoderIsBusy) {
    // Nobody takes from the frame channel, as with an encoder still at work
    // on the last picture: the channel holds one, drops the others, and all
    // of them were captured. A picture of the wrong length is not.
    auto shared = std::make_shared<VideoShared>();
    SourceChannels channels = make_source_channels(shared, real_thread_clock());
    const CameraPicture picture{std::vector<std::uint8_t>(96, 7), 8, 8};
    for (int i = 0; i < 3; ++i) offer_camera_picture(channels.capture, picture);
    offer_camera_picture(channels.capture, CameraPicture{std::vector<std::uint8_t>(100), 8, 8});
    EXPECT_EQ(shared->frames_captured.load(), 3u);
    EXPECT_EQ(channels.frames.size(), FRAME_CHANNEL_CAPACITY);
    // The three pictures are identical, so this shows that content and format survive the queue,
    // not which of them was kept.
    auto queued = channels.frames.try_recv();
    ASSERT_TRUE(queued);
    EXPECT_EQ(queued->pixels, picture.pixels);
    EXPECT_EQ(queued->format, PixelFormat::I420);
}

}  // namespace
}  // namespace tolvenar::video
