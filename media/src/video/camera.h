// The PC's camera: a small backend interface (V4L2 here, a synthetic one in
// the tests), the capture thread "camara-web" that turns the device's
// pictures into planar YUV 4:2:0 for a sink, and the camera's pipeline: its
// encoder thread "camara" and the sink that feeds it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "result/result.h"
#include "task/named_thread.h"
#include "video/records.h"
#include "video/share.h"

namespace tolvenar::video {

// What the device delivers: planar I420, or NV12 where the device has it
// itself (the converting library gives only I420, not NV12).
enum class CameraPixels : std::uint8_t {
    I420,
    NV12,
};
// I420 unless the device offers NV12 natively. `native` are V4L2 four-character codes.
CameraPixels choose_camera_pixels(std::span<const std::uint32_t> native);

struct CameraFormat {
    CameraPixels pixels = CameraPixels::I420;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t bytes_per_line = 0;  // of the luma plane
};

enum class CameraFailure : std::uint8_t {
    NoDevice,
    AccessDenied,
    OpenFailed,    // detail: the system's text
    NoFormat,      // neither I420 at 640 × 480 nor at the device's size; detail
    Disconnected,
    ReadFailed,    // detail
};
struct CameraError {
    CameraFailure failure;
    std::string detail;
};

class CameraDevice {
public:
    virtual ~CameraDevice() = default;
    virtual CameraFormat format() const = 0;
    // The next picture's bytes (valid until the next call), nothing when
    // none came within `wait`, or why reading failed.
    virtual Result<std::optional<std::span<const std::uint8_t>>, CameraError> read_frame(Duration wait) = 0;
};

class CameraBackend {
public:
    virtual ~CameraBackend() = default;
    // The first device that captures, set to 640 × 480 (else its own size).
    virtual Result<std::unique_ptr<CameraDevice>, CameraError> open_first() = 0;
};

// The first /dev/video* (or video* under `folder`) that captures, through libv4l2.
std::shared_ptr<CameraBackend> v4l2_camera_backend(std::string folder = "/dev");

// A planar picture: Y (width × height), then U, then V (a quarter each).
struct CameraPicture {
    std::vector<std::uint8_t> pixels;
    std::uint32_t width = 0;   // even
    std::uint32_t height = 0;  // even
};

class CameraFrameSink {
public:
    virtual ~CameraFrameSink() = default;
    virtual void deliver(const CameraPicture& picture) = 0;
};

// Turns the user-visible English text, with its {error} filled in from the
// detail, into the user's language; the default leaves it in English.
using CameraTexts = std::function<std::string(std::string_view english, const std::string* error)>;
std::string english_camera_text(std::string_view english, const std::string* error);

// The device's NV12 picture (luma rows `pitch` apart, chroma rows after
// `pitch` × height) as an even-sized planar picture into `out`; false when
// the bytes are too few.
bool camera_picture_from_nv12(std::span<const std::uint8_t> nv12, std::uint32_t width, std::uint32_t height,
                              std::uint32_t pitch, CameraPicture& out);

// What the body of "camara-web" reads and reports to while it runs.
class CameraCaptureHost {
public:
    virtual ~CameraCaptureHost() = default;
    // False once the camera is to stop.
    virtual bool running() const = 0;
    // Once: none when the camera opened, else why not.
    virtual void started(StartReport outcome) = 0;
    virtual void deliver(const CameraPicture& picture) = 0;
    // A failure after the start; the capture ends with it.
    virtual void failed(std::string text) = 0;
};

// The body of "camara-web": opens the first camera of `backend`, reports
// once, then captures until stopped or failed. Texts go through `texts`.
void run_camera_capture(CameraBackend& backend, CameraCaptureHost& host, const CameraTexts& texts);

// A planar picture of the right length for the encoder: it counts as
// captured, and a frame channel still holding the previous one drops it.
void offer_camera_picture(CaptureEnds& ends, const CameraPicture& picture);

inline constexpr std::uint32_t CAMERA_FRAME_RATE = 15;
inline constexpr std::uint32_t CAMERA_BIT_RATE = 500'000;
inline constexpr std::uint32_t CAMERA_BOX = 720;
inline constexpr Duration CAMERA_START_WAIT = std::chrono::seconds(10);

// The camera's encoder side: its record, its frame channel and the thread
// "camara", and the sink the capture feeds. The room keeps the own preview.
class CameraPipeline final : public CameraFrameSink, public std::enable_shared_from_this<CameraPipeline> {
public:
    // The record, the channels, OpenH264 at 15 frames and 500,000 bit/s and
    // the thread "camara". Errors: the encoder's, or the thread's.
    static Result<std::shared_ptr<CameraPipeline>> start(const MediaOutlets& outlets,
                                                         std::shared_ptr<ThreadClock> clock = real_thread_clock());
    ~CameraPipeline() override;

    // deliver_camera_frame: into the encoder when it has room.
    void deliver(const CameraPicture& picture) override;
    // Sends only while someone else is in the room.
    void set_others_present(bool present) { m_shared->watched.store(present); }
    void request_keyframe();
    VideoStatsSnapshot stats() const { return snapshot_of(*m_shared); }
    const std::shared_ptr<VideoShared>& shared() const { return m_shared; }
    // Ends the encoder thread (the capture must be stopped first).
    void stop();

private:
    CameraPipeline() = default;
    std::shared_ptr<VideoShared> m_shared;
    std::mutex m_capture_mutex;  // the capture side's ends, used from its thread
    CaptureEnds m_ends;
    task::NamedThread m_encoder;
};

// A running capture thread "camara-web".
class OwnCamera {
public:
    OwnCamera(OwnCamera&&) noexcept = default;
    OwnCamera& operator=(OwnCamera&&) noexcept = default;
    ~OwnCamera() { stop(); }
    // A failure after the start, once the thread has left it.
    std::optional<std::string> status() const;
    // Clears the running flag and waits for the thread to end.
    void stop();

private:
    friend Result<OwnCamera> start_camera_capture(const std::shared_ptr<CameraPipeline>&,
                                                  std::shared_ptr<CameraBackend>, std::shared_ptr<ThreadClock>,
                                                  CameraTexts);
    OwnCamera() = default;
    std::shared_ptr<std::atomic<bool>> m_running;
    std::shared_ptr<std::mutex> m_status_mutex;
    std::shared_ptr<std::optional<std::string>> m_status;
    task::NamedThread m_thread;
};

// Starts "camara-web" with the pipeline as its sink and waits up to 10 s
// for it to say it runs. Errors are already in the user's language: the
// capture's report, "The camera is not responding" on the time-out (the
// thread is then left to end by itself), or the system's text when the
// thread cannot start.
Result<OwnCamera> start_camera_capture(const std::shared_ptr<CameraPipeline>& pipeline,
                                       std::shared_ptr<CameraBackend> backend,
                                       std::shared_ptr<ThreadClock> clock = real_thread_clock(),
                                       CameraTexts texts = english_camera_text);

}  // namespace tolvenar::video
