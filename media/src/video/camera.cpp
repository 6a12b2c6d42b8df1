/*
 * Brings pictures from a camera to a software encoder. A capture thread reads the device, turns
 * each frame into tightly packed I420 with even sides and delivers it to the pipeline, which
 * copies it into a channel read by the encoder's thread. The pipeline is started first, because
 * the capture takes it as its sink. Starting the capture waits for a single report; a failure
 * after that goes to a status slot under a mutex. Each side has its own running flag, and its stop
 * clears that flag before joining the thread.
 */
#include "video/camera.h"

#include <libyuv.h>
#include <linux/videodev2.h>

#include <algorithm>
#include <cstring>

#include "video/encoder_thread.h"

namespace tolvenar::video {

namespace {

// Limits the wait asked of one read, so that the capture loop gets back to its running flag even
// when no picture comes.
constexpr Duration READ_WAIT = std::chrono::milliseconds(200);

std::string failure_text(const CameraError& error, const CameraTexts& texts) {
    switch (error.failure) {
    case CameraFailure::NoDevice:
        return texts("There is no camera connected to this PC", nullptr);
    case CameraFailure::AccessDenied:
        return texts("The system does not let Tolvenar use the camera. Check that your user may open the camera "
                     "device, for example that it is in the video group",
                     nullptr);
    case CameraFailure::OpenFailed:
        return texts("the camera could not be opened: {error}", &error.detail);
    case CameraFailure::NoFormat:
        return texts("the camera does not give pictures in a known format: {error}", &error.detail);
    case CameraFailure::Disconnected:
        return texts("The camera was disconnected", nullptr);
    // Leaves the switch for the general text below, which also gives the function a return value
    // for anything not listed.
    case CameraFailure::ReadFailed:
        break;
    }
    return texts("The camera stopped working: {error}", &error.detail);
}

// The media layer's own start: the report channel, the running flag, the
// pipeline as the sink and the status slot.
class ChannelHost final : public CameraCaptureHost {
public:
    ChannelHost(ReportSender report, std::shared_ptr<std::atomic<bool>> running, std::shared_ptr<CameraFrameSink> sink,
                std::shared_ptr<std::mutex> status_mutex, std::shared_ptr<std::optional<std::string>> status)
        : m_report(std::move(report)), m_running(std::move(running)), m_sink(std::move(sink)),
          m_status_mutex(std::move(status_mutex)), m_status(std::move(status)) {}

    bool running() const override { return m_running->load(); }
    // Called exactly once on every path of run_camera_capture, as the sender is given up straight
    // after the report.
    void started(StartReport outcome) override {
        m_report.try_send(outcome);
        m_report.reset();
    }
    void deliver(const CameraPicture& picture) override { m_sink->deliver(picture); }
    void failed(std::string text) override {
        // The capture thread writes here while OwnCamera::status may be reading from another
        // thread.
        std::lock_guard lock(*m_status_mutex);
        *m_status = std::move(text);
    }

private:
    ReportSender m_report;
    // Ownership is shared because a capture that never answered is detached: the flag, the sink
    // and the status slot must last as long as its thread, even after the caller has given up.
    std::shared_ptr<std::atomic<bool>> m_running;
    std::shared_ptr<CameraFrameSink> m_sink;
    std::shared_ptr<std::mutex> m_status_mutex;
    std::shared_ptr<std::optional<std::string>> m_status;
};

}  // namespace

// NV12 wins wherever it stands in the list. An empty list, or one without it, gives I420.
CameraPixels choose_camera_pixels(std::span<const std::uint32_t> native) {
    return std::find(native.begin(), native.end(), V4L2_PIX_FMT_NV12) != native.end() ? CameraPixels::NV12
                                                                                      : CameraPixels::I420;
}

// Replaces only the first placeholder, whose length is the 7. With a null error the text comes
// back unchanged, placeholder included.
std::string english_camera_text(std::string_view english, const std::string* error) {
    std::string text(english);
    if (const auto at = text.find("{error}"); at != std::string::npos && error) text.replace(at, 7, *error);
    return text;
}

// Drops the row padding and splits the chroma pairs into two planes. An odd last column or row is
// cut off, so 641 x 481 becomes 640 x 480. On false, `out` has not been touched.
bool camera_picture_from_nv12(std::span<const std::uint8_t> nv12, std::uint32_t width, std::uint32_t height,
                              std::uint32_t pitch, CameraPicture& out) {
    // A pitch below the width would make rows overlap, and a side under 2 would round down to
    // nothing.
    if (width < 2 || height < 2 || pitch < width) return false;
    const std::uint32_t w = width & ~1u, h = height & ~1u;
    // The chroma plane follows the whole luma plane, the odd last row included.
    const std::size_t chroma_at = std::size_t{pitch} * height;
    // Every chroma row must be there at full pitch: 640 x 480 with a pitch of 640 needs 307'200 +
    // 640 * 240 = 460'800 bytes.
    if (nv12.size() < chroma_at + std::size_t{pitch} * (h / 2)) return false;
    out.width = w;
    out.height = h;
    // The planes lie back to back: for 640 x 480, Y takes 307'200 bytes, U starts there and V
    // starts at 384'000.
    out.pixels.resize(std::size_t{w} * h * 3 / 2);
    std::uint8_t* y = out.pixels.data();
    std::uint8_t* u = y + std::size_t{w} * h;
    std::uint8_t* v = u + std::size_t{w / 2} * (h / 2);
    for (std::uint32_t row = 0; row < h; ++row) std::memcpy(y + std::size_t{row} * w, &nv12[std::size_t{row} * pitch], w);
    for (std::uint32_t row = 0; row < h / 2; ++row) {
        const std::uint8_t* pairs = &nv12[chroma_at + std::size_t{row} * pitch];
        for (std::uint32_t i = 0; i < w / 2; ++i) {
            u[std::size_t{row} * (w / 2) + i] = pairs[2 * i];
            v[std::size_t{row} * (w / 2) + i] = pairs[2 * i + 1];
        }
    }
    return true;
}

// The body of the capture thread. A failure before the loop is the start's outcome and goes to
// started(); one inside the loop goes to failed() and ends the capture.
void run_camera_capture(CameraBackend& backend, CameraCaptureHost& host, const CameraTexts& texts) {
    auto opened = backend.open_first();
    if (!opened) return host.started(failure_text(opened.error(), texts));
    std::unique_ptr<CameraDevice> device = opened.release_value();
    const CameraFormat format = device->format();
    if (format.width < 2 || format.height < 2) return host.started(texts("the camera gives empty pictures", nullptr));
    // Falls back to the width when the device states no line length or one that is too short.
    const std::uint32_t pitch = std::max(format.bytes_per_line, format.width);
    // Reported before the first picture is read, so the waiting start does not depend on how soon
    // one arrives.
    host.started(std::nullopt);

    // I420 from the device reaches the NV12 step through one kept buffer,
    // its rows an even number of bytes apart.
    const std::uint32_t nv12_pitch = (pitch + 1) & ~1u;
    // Rounded up for odd sizes: a pitch of 641 and a height of 481 give chroma rows of 321 bytes,
    // 241 of them. Interleaved, such a row takes 642 bytes, which is why the NV12 pitch is made
    // even.
    const std::uint32_t chroma_rows = (format.height + 1) / 2, chroma_pitch = (pitch + 1) / 2;
    std::vector<std::uint8_t> nv12;
    CameraPicture picture;
    while (host.running()) {
        auto frame = device->read_frame(READ_WAIT);
        if (!frame) {
            host.failed(failure_text(frame.error(), texts));
            return;
        }
        // No picture within the wait is not an error; the loop only checks the flag again.
        if (!frame->has_value()) continue;
        std::span<const std::uint8_t> bytes = **frame;
        std::uint32_t stride = pitch;
        if (format.pixels == CameraPixels::I420) {
            const std::size_t luma = std::size_t{pitch} * format.height;
            // A frame too short for its three planes is skipped, and the capture goes on.
            if (bytes.size() < luma + 2 * std::size_t{chroma_pitch} * chroma_rows) continue;
            nv12.resize(std::size_t{nv12_pitch} * (format.height + chroma_rows));
            libyuv::I420ToNV12(bytes.data(), static_cast<int>(pitch), bytes.data() + luma,
                               static_cast<int>(chroma_pitch), bytes.data() + luma + std::size_t{chroma_pitch} * chroma_rows,
                               static_cast<int>(chroma_pitch), nv12.data(), static_cast<int>(nv12_pitch),
                               nv12.data() + std::size_t{nv12_pitch} * format.height, static_cast<int>(nv12_pitch),
                               static_cast<int>(format.width), static_cast<int>(format.height));
            bytes = nv12;
            stride = nv12_pitch;
        }
        // `picture` is reused for the next frame, so a sink has to copy what it wants to keep.
        if (camera_picture_from_nv12(bytes, format.width, format.height, stride, picture)) host.deliver(picture);
    }
}

Result<std::shared_ptr<CameraPipeline>> CameraPipeline::start(const MediaOutlets& outlets,
                                                              std::shared_ptr<ThreadClock> clock) {
    std::shared_ptr<CameraPipeline> pipeline(new CameraPipeline());
    pipeline->m_shared = std::make_shared<VideoShared>();
    SourceChannels channels = make_source_channels(pipeline->m_shared, clock);
    auto software = SoftwareEncoder::create(CAMERA_FRAME_RATE, CAMERA_BIT_RATE, EncoderUsage::Camera);
    if (!software) return fail(software.release_error());
    // The starting rates are stored before the encoder thread exists, so it cannot see them unset.
    VideoShared& shared = *pipeline->m_shared;
    shared.frame_interval_micros.store(frame_interval_for(software->starting_frame_rate()));
    shared.bit_rate.store(software->starting_bit_rate());
    shared.frame_rate.store(software->starting_frame_rate());
    EncoderParts parts{software.release_value(), std::move(channels.frames), std::move(channels.buffers),
                       pipeline->m_shared, outlets.video, outlets.path_quality, std::move(clock), nullptr};
    auto encoder = start_video_encoder("camara", std::move(parts),
                                       EncoderConfig{CAMERA_BOX, CAMERA_BOX, true, HardwareState::SoftwareOnly});
    // Returning here destroys the pipeline, whose destructor calls stop(); that is why stop() must
    // cope with an encoder that was never started.
    if (!encoder) return fail(encoder.release_error());
    pipeline->m_encoder = encoder.release_value();
    // No lock is needed yet, since no other thread has been given the pipeline.
    pipeline->m_ends = std::move(channels.capture);
    return pipeline;
}

CameraPipeline::~CameraPipeline() { stop(); }

// The flag is cleared first, so that the woken encoder thread finds it already false. Calling it
// again does no harm: the ends are empty by then and the thread is no longer joinable.
void CameraPipeline::stop() {
    if (!m_shared) return;
    m_shared->running.store(false);
    {
        // Held only while the ends are dropped, not during the join. A delivery arriving later
        // finds empty ends and does nothing.
        std::lock_guard lock(m_capture_mutex);
        m_ends.frames.wake_receiver();
        m_ends = CaptureEnds{};
    }
    if (m_encoder.joinable()) m_encoder.join();
}

void CameraPipeline::request_keyframe() {
    // Several requests in a row leave a single flag set, but each one adds to the count.
    m_shared->keyframe_wanted.store(true);
    m_shared->keyframe_requests.fetch_add(1);
}

// Runs on the capturing thread and does not wait for the encoder. A picture whose byte count does
// not match its size is ignored and not counted as captured.
void offer_camera_picture(CaptureEnds& ends, const CameraPicture& picture) {
    if (!ends.shared || picture.pixels.size() != std::size_t{picture.width} * picture.height * 3 / 2) return;
    CapturedFrame frame{ends.take_buffer(), picture.width, picture.height, PixelFormat::I420};
    frame.pixels.assign(picture.pixels.begin(), picture.pixels.end());
    // Captured even when the encoder is still busy: its channel drops it.
    ends.shared->frames_captured.fetch_add(1);
    ends.frames.try_send(frame);
}

void CameraPipeline::deliver(const CameraPicture& picture) {
    // Keeps stop() from clearing the ends in the middle of an offer.
    std::lock_guard lock(m_capture_mutex);
    offer_camera_picture(m_ends, picture);
}

std::optional<std::string> OwnCamera::status() const {
    // An OwnCamera that was not set up by start_camera_capture has no slot to read.
    if (!m_status_mutex) return std::nullopt;
    std::lock_guard lock(*m_status_mutex);
    return *m_status;
}

// The join can last until the read in progress returns, as the capture loop looks at the flag only
// between frames.
void OwnCamera::stop() {
    if (m_running) m_running->store(false);
    if (m_thread.joinable()) m_thread.join();
}

Result<OwnCamera> start_camera_capture(const std::shared_ptr<CameraPipeline>& pipeline,
                                       std::shared_ptr<CameraBackend> backend, std::shared_ptr<ThreadClock> clock,
                                       CameraTexts texts) {
    OwnCamera camera;
    camera.m_running = std::make_shared<std::atomic<bool>>(true);
    camera.m_status_mutex = std::make_shared<std::mutex>();
    camera.m_status = std::make_shared<std::optional<std::string>>();
    // Room for one item is enough: the capture reports once, and the report can be stored before
    // anyone waits for it.
    auto [report_tx, report_rx] = make_thread_channel<StartReport>(1, clock);
    auto host = std::make_unique<ChannelHost>(std::move(report_tx), camera.m_running, pipeline, camera.m_status_mutex,
                                              camera.m_status);
    // The host goes as the body ends: its report channel closes, which a
    // start still waiting sees as a thread that ended without a report.
    auto thread = task::start_thread("camara-web", task::DEFAULT_THREAD_STACK_BYTES,
                                     [host = std::move(host), backend = std::move(backend), texts]() mutable {
                                         run_camera_capture(*backend, *host, texts);
                                         host.reset();
                                     });
    if (!thread) return fail(thread.release_error());
    camera.m_thread = thread.release_value();
    std::optional<StartReport> report;
    const Received got = report_rx.recv_until(clock->now() + CAMERA_START_WAIT, report);
    // The outer optional holds the received report; the inner one holds the failure text, so an
    // empty inner one means the camera is running.
    if (got == Received::Item && !report->has_value()) return camera;
    // Cleared before the detach below, so that a device which opens late is let go at the loop's
    // first check.
    camera.m_running->store(false);
    if (got == Received::Item) {
        camera.stop();  // it ended after its report
        return fail(Error{**report});
    }
    // A capture that does not answer is left to end by itself.
    camera.m_thread.detach();
    return fail(Error{texts("The camera is not responding", nullptr)});
}

}  // namespace tolvenar::video
