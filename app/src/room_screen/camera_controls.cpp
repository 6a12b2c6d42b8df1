/*
 * Turns the own camera on and off, converts its frames for the preview, opens the share dialog and
 * stops a share. Turning on starts an encoder, then a capture thread, and the caller waits for
 * that thread to report through CaptureRun::started before own_camera is set. Stopping hands the
 * capture and the encoder to another thread and leaves a future in camera_stopping, which the next
 * start waits on so that the device is free. The error and preview slots are shared with the
 * capture thread and are used under their mutexes.
 */
#include "room_screen/camera_controls.h"

#include "i18n/i18n.h"
#include "room_screen/remote_control.h"
#include "room_screen/room_jobs.h"
#include "room_screen/shared_operations.h"

#include <algorithm>
#include <condition_variable>
#include <future>

namespace tolvenar::room_screen {

namespace {

// What the capture thread shares with the room: the run flag, the error
// slot, the encoder and the preview slot, and the one start outcome.
class CaptureRun final : public CameraCaptureRun {
public:
    CaptureRun(std::shared_ptr<std::atomic<bool>> run, std::shared_ptr<CameraErrorSlot> error,
               std::shared_ptr<CameraEncoding> encoder, std::shared_ptr<CameraPreviewSlot> preview)
        : m_run(std::move(run)), m_error(std::move(error)), m_encoder(std::move(encoder)), m_preview(std::move(preview)) {}

    bool running() const override { return m_run->load(); }
    void started(std::optional<std::string> error) override {
        {
            std::lock_guard lock(m_start_mutex);
            if (m_outcome) return;
            // The outer optional says that an outcome came, the inner one holds its error. Moving
            // in nullopt therefore still counts as reported and means opened.
            m_outcome = std::move(error);
        }
        m_start_changed.notify_all();
    }
    void deliver(std::span<const std::uint8_t> i420, std::uint32_t width, std::uint32_t height) override {
        // A 640x480 frame must be 640 * 480 * 3 / 2 = 460800 bytes. The cast widens the product
        // before it can overflow 32 bits. A frame of another size is not encoded but still reaches
        // the preview slot, and camera_preview_picture checks for short ones.
        if (i420.size() == static_cast<std::size_t>(width) * height * 3 / 2 && m_encoder)
            m_encoder->offer_frame(i420, width, height);
        std::lock_guard lock(m_preview->mutex);
        m_preview->frame = CameraFrame{std::vector<std::uint8_t>(i420.begin(), i420.end()), width, height};
    }
    void fail(std::string text) override {
        std::lock_guard lock(m_error->mutex);
        // Keeps an error already in the slot, so a later one cannot replace it before it is read.
        if (!m_error->text) m_error->text = std::move(text);
    }
    // The start outcome (none = opened, else its error); absent after the limit.
    std::optional<std::optional<std::string>> wait_started(std::chrono::milliseconds limit) {
        std::unique_lock lock(m_start_mutex);
        // The predicate covers an outcome reported before this wait began, as well as spurious
        // wake-ups.
        m_start_changed.wait_for(lock, limit, [&] { return m_outcome.has_value(); });
        return m_outcome;
    }

private:
    std::shared_ptr<std::atomic<bool>> m_run;
    std::shared_ptr<CameraErrorSlot> m_error;
    std::shared_ptr<CameraEncoding> m_encoder;
    std::shared_ptr<CameraPreviewSlot> m_preview;
    std::mutex m_start_mutex;
    std::condition_variable m_start_changed;
    std::optional<std::optional<std::string>> m_outcome;
};

// The capture's join waits for the read in hand (up to 200 ms) and the
// encoder's for the picture in hand: both run on "apagar-camara". Each stop
// waits for the one before, so a start waits on the last one only.
void stop_off_frame(RoomScreenState& state, std::shared_ptr<CameraEncoding> encoding) {
    // The state gives up the camera at once, so the rest of the room sees it as off while its
    // threads are still ending.
    auto camera = std::exchange(state.own_camera, std::nullopt);
    if (!camera && !encoding) return;
    if (camera && camera->run) camera->run->store(false);
    auto done = std::make_shared<std::promise<void>>();
    auto earlier = std::exchange(state.camera_stopping, done->get_future().share());
    auto held = std::make_shared<std::pair<std::optional<OwnCamera>, std::shared_ptr<CameraEncoding>>>(
        std::move(camera), std::move(encoding));
    stop_on_own_thread("apagar-camara", [held, done, earlier] {
        if (earlier.valid()) earlier.wait();
        // The capture goes before the encoder it feeds, and the promise is kept only after both,
        // so a waiting start finds the device released.
        held->first.reset();
        held->second.reset();
        done->set_value();
    });
}

void stop_own_camera(RoomScreenState& state) { stop_off_frame(state, nullptr); }

// A camera device still held by a capture being stopped cannot open again:
// a start waits for that stop, within its own start limit.
void wait_for_camera_stop(RoomScreenState& state) {
    if (!state.camera_stopping.valid()) return;
    // On a timeout the future stays, so a later start waits for the same stop again; the current
    // start goes on regardless.
    if (state.camera_stopping.wait_for(state.camera_services.start_limit) == std::future_status::ready)
        state.camera_stopping = {};
}

void camera_failed(RoomScreenState& state, const std::string& text) {
    stop_off_frame(state, std::move(state.camera));
    state.own_camera_frame.reset();
    push_room_toast(state, widgets::ToastKind::Error, tr_message(text));
}

// Clamps first, because converting a double outside a byte's range is undefined; the fraction is
// then cut off.
std::uint8_t clamp_byte(double value) { return static_cast<std::uint8_t>(std::clamp(value, 0.0, 255.0)); }

}  // namespace

gui::Picture camera_preview_picture(const CameraFrame& frame) {
    const std::size_t w = frame.width, h = frame.height;
    if (w < 2 || h < 2 || frame.bytes.size() < w * h * 3 / 2) return gui::Picture{1, 1, {0, 0, 0, 255}};
    const std::size_t ow = w / 2, oh = h / 2;
    const std::uint8_t* luma = frame.bytes.data();
    const std::uint8_t* u_plane = luma + w * h;
    const std::uint8_t* v_plane = u_plane + (w / 2) * (h / 2);
    gui::Picture out{static_cast<int>(ow), static_cast<int>(oh), std::vector<std::uint8_t>(ow * oh * 4)};
    for (std::size_t y = 0; y < oh; ++y) {
        for (std::size_t x = 0; x < ow; ++x) {
            // Each output pixel takes the top left luma of its 2x2 block and the block's one
            // chroma pair. For a width of 640, pixel (10, 5) reads luma 2 * 5 * 640 + 20 = 6420
            // and chroma 5 * 320 + 10 = 1610.
            const double Y = luma[2 * y * w + 2 * x];
            const double U = u_plane[y * (w / 2) + x] - 128.0;
            const double V = v_plane[y * (w / 2) + x] - 128.0;
            std::uint8_t* px = &out.rgba[(y * ow + x) * 4];
            // With Y = 100, U = 0 and V = 100 this gives red 240.2, green 28.6 and blue 100,
            // stored as 240, 28 and 100.
            px[0] = clamp_byte(Y + 1.402 * V);
            px[1] = clamp_byte(Y - 0.344 * U - 0.714 * V);
            px[2] = clamp_byte(Y + 1.772 * U);
            px[3] = 255;
        }
    }
    return out;
}

void toggle_camera(RoomScreenState& state) {
    if (state.own_camera) {
        stop_camera_threads(state);
        state.own_camera_frame.reset();
        {
            std::lock_guard lock(state.camera_preview->mutex);
            state.camera_preview->frame.reset();
        }
        play_room_cue_throttled(state, RoomCue::CameraOff);
        return;
    }
    if (!state.call) return;
    auto could_not = [&](const std::string& error) {
        push_room_toast(state, widgets::ToastKind::Error,
                        tr_format("The camera could not be turned on: {error}", {{"error", tr_message(error)}}));
    };
    // A room started without its media has neither half.
    if (!state.camera_services.start_encoder || !state.camera_services.capture) {
        could_not("no camera encoder");
        return;
    }
    auto encoder = state.camera_services.start_encoder(state.call->commands, state.call->video_out);
    if (!encoder) {
        could_not(encoder.error());
        return;
    }
    state.camera = std::shared_ptr<CameraEncoding>(encoder.release_value());
    start_camera_capture(state);
    // start_camera_capture shows its own error and leaves own_camera empty on failure, so the cue
    // plays only for a camera that opened.
    if (state.own_camera) play_room_cue_throttled(state, RoomCue::CameraOn);
}

void start_camera_capture(RoomScreenState& state) {
    if (!state.camera) return;
    stop_own_camera(state);
    // This wait and the one for the start below both block the caller, each for at most
    // start_limit, so a slow stop followed by a slow start can take two limits.
    wait_for_camera_stop(state);
    auto run = std::make_shared<std::atomic<bool>>(true);
    auto error = std::make_shared<CameraErrorSlot>();
    auto capture = std::make_shared<CaptureRun>(run, error, state.camera, state.camera_preview);
    // The thread holds its own copies of the run and the capture function, so they stay valid when
    // it is detached and outlives this call.
    auto thread = task::start_thread("camara-web", 0, [capture, body = state.camera_services.capture] { body(*capture); });
    if (!thread) {
        camera_failed(state, thread.error().text);
        return;
    }
    // The wait is bounded by the start limit; a camera that opens later
    // finds its run flag cleared and ends by itself.
    const auto outcome = capture->wait_started(state.camera_services.start_limit);
    if (!outcome) {
        run->store(false);
        // Joining here could block for as long as the camera stays silent.
        thread->detach();
        camera_failed(state, std::string(tr("The camera is not responding")));
        return;
    }
    if (*outcome) {
        run->store(false);
        thread->join();
        camera_failed(state, **outcome);
        return;
    }
    state.own_camera = OwnCamera{run, error, thread.release_value()};
    state.camera_checked_at = state.now();
}

void stop_camera_capture(RoomScreenState& state) { stop_own_camera(state); }

// Moving the encoder out leaves state.camera empty, so start_camera_capture does nothing until
// toggle_camera has made a new one.
void stop_camera_threads(RoomScreenState& state) { stop_off_frame(state, std::move(state.camera)); }

void stop_screen_share(RoomScreenState& state) {
    end_injected_input(state);
    state.controlled_by.reset();
    state.accepted_controller.reset();
    state.control_requests.clear();
    state.share_target.reset();
    state.pending_share.reset();
    // Everything above is cleared even with no share running. Taking the handle makes a second
    // call return below, so the host hears one StopShare and the cue is asked for once.
    auto share = std::move(state.screen_share_stop);
    if (!share) return;
    spawn_stop_sharing_thread(std::move(share));
    state.share_viewers = 0;
    send_to_host(state, wire::guest::StopShare{});
    play_room_cue_throttled(state, RoomCue::ShareStopped);
}

void open_share_dialog(RoomScreenState& state) {
    // The sources are read on their own thread: the dialog opens with them.
    if (state.share_services.ask_sources) state.share_dialog.asked = state.share_services.ask_sources();
    else show_share_dialog(state, {});
}

void show_share_dialog(RoomScreenState& state, std::vector<CaptureSource> sources) {
    auto screen = std::find_if(sources.begin(), sources.end(),
                               [](const CaptureSource& s) { return std::holds_alternative<ScreenTarget>(s.target); });
    // 0 means that no request is pending, so share_dialog_step stops asking and the sources are
    // shown once.
    state.share_dialog.asked = 0;
    state.share_dialog.found_screen = screen != sources.end();
    // Worked out before sources is moved away below. With window, window, screen it is 2; with no
    // screen it equals sources.size(), which names no entry, and found_screen is false.
    state.share_dialog.selected = static_cast<std::size_t>(screen - sources.begin());
    state.share_dialog.sources = std::move(sources);
    state.share_dialog.tab = 0;
    state.share_dialog.open = true;
}

void share_dialog_step(RoomScreenState& state) {
    if (!state.share_dialog.asked || !state.share_services.sources) return;
    // No value means the sources are not there yet; asked stays set and the next frame tries
    // again.
    if (auto sources = state.share_services.sources(state.share_dialog.asked)) show_share_dialog(state, std::move(*sources));
}

}  // namespace tolvenar::room_screen
