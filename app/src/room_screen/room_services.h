// What the room screen takes from the layers beside it: texture uploads,
// the screen share and its capture sources, and the own camera's capture
// and encoder. The video layer provides the real ones; tests give fakes.
#pragma once

#include "gui/gui_shell.h"
#include "gui/texture.h"
#include "result/result.h"
#include "room_screen/screen_records.h"
#include "session/session.h"
#include "task/channel.h"
#include "wire/media_packet.h"
#include "wire/records.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace tolvenar::room_screen {

// Uploads a picture as the texture of that name. The state holds it as a
// callback, so that tests count uploads without a drawing context.
using MakeTexture = std::function<gui::Texture(std::string name, const gui::Picture& picture)>;
gui::Texture upload_texture(std::string name, const gui::Picture& picture);

// Screen share

struct CaptureSource {
    std::string title;  // screens: a tab, "Pantalla " and the number
    CaptureTarget target;
    std::uint32_t width = 0;  // the source's size in pixels
    std::uint32_t height = 0;
};

// A running share of the own screen or a window. Dropping it stops the
// capture, which may wait, so it is dropped off the interface thread.
class ScreenShare {
public:
    virtual ~ScreenShare() = default;
    virtual wire::ShareInfo info() const = 0;
    // Whether anyone watches; nothing is encoded while nobody does.
    virtual void set_watched(bool watched) = 0;
    virtual void request_keyframe() = 0;
    // The captured window closed, or the capture failed for good.
    virtual bool capture_ended() const = 0;
};

struct StartedShare {
    std::unique_ptr<ScreenShare> share;
    std::optional<std::string> audio_error;  // shared without its sound
};
using ShareStartOutcome = std::variant<StartedShare, std::string>;

// What the share dialog asks for.
struct ShareRequest {
    CaptureTarget target;
    std::string title;
    bool sound = false;           // the screen's or the window's sound with it
    bool hardware_video = false;  // the hardware encoder when it passed its test
    std::uint64_t quality = 2;    // preset 0 "480p" .. 3 "1080p 60"
};

struct ShareServices {
    // Asks for the capture sources, screens first, then the windows of
    // other programs; `sources` gives them once read, for that question or a
    // later one. Neither waits: they are read on a thread of their own.
    std::function<std::uint64_t()> ask_sources;
    std::function<std::optional<std::vector<CaptureSource>>(std::uint64_t asked)> sources;
    // Where a target lies on the desktop as last read, asking again; none
    // when it is gone or empty, or before it was read.
    std::function<std::optional<TargetRect>(const CaptureTarget&)> target_rect;
    // Runs on "empezar-a-compartir"; may take a while.
    std::function<ShareStartOutcome(ShareRequest)> start;
};

// Own camera

// Planar 4:2:0: the luma plane, then U, then V, rows packed.
struct CameraFrame {
    std::vector<std::uint8_t> bytes;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// The newest captured frame, replaced by each new one until taken.
struct CameraPreviewSlot {
    std::mutex mutex;
    std::optional<CameraFrame> frame;
};

// An error the capture reports while running.
struct CameraErrorSlot {
    std::mutex mutex;
    std::optional<std::string> text;
};

// The camera's encoder and its "camara" thread. Dropping it ends the thread.
class CameraEncoding {
public:
    virtual ~CameraEncoding() = default;
    // The encoder sends nothing while the user is alone in the room.
    virtual void set_others_present(bool present) = 0;
    virtual void request_keyframe() = 0;
    // Offers one frame without waiting; a full queue skips it.
    virtual void offer_frame(std::span<const std::uint8_t> i420, std::uint32_t width, std::uint32_t height) = 0;
};

// What the capture body on "camara-web" works with.
class CameraCaptureRun {
public:
    virtual ~CameraCaptureRun() = default;
    // False once the camera is to stop.
    virtual bool running() const = 0;
    // Once, when the camera opened (none) or could not (its text).
    virtual void started(std::optional<std::string> error) = 0;
    // Every captured frame.
    virtual void deliver(std::span<const std::uint8_t> i420, std::uint32_t width, std::uint32_t height) = 0;
    // An error while running; the room turns the camera off.
    virtual void fail(std::string text) = 0;
};

struct CameraServices {
    // The encoder for 15 frames a second and 500,000 bit/s with its thread,
    // sending on the call's video channel; an error text when it cannot.
    std::function<Result<std::unique_ptr<CameraEncoding>, std::string>(session::GuestMessageSender commands,
                                                                       task::Sender<wire::PacketBytes> video)>
        start_encoder;
    // Opens the first camera (640 × 480 asked) and captures until told to stop.
    std::function<void(CameraCaptureRun& run)> capture;
    // How long turning the camera on waits for the capture to start.
    std::chrono::milliseconds start_limit{10'000};
};

}  // namespace tolvenar::room_screen
