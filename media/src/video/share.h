// Sharing a screen or a window: finding the source again, the output size,
// the capture (primary, with the fallback behind it and a watchdog that
// switches a silent one), the encoder thread "video" and, when asked, the
// source's sound. The running share is a `ScreenShare`; dropping it stops
// everything it started.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "audio/system_audio.h"
#include "net/watch.h"
#include "task/channel.h"
#include "task/named_thread.h"
#include "video/capture.h"
#include "video/records.h"
#include "video/self_check.h"
#include "wire/media_packet.h"
#include "wire/records.h"

namespace tolvenar::video {

struct ShareQuality {
    const char* label;
    std::uint32_t max_width;
    std::uint32_t max_height;
    std::uint32_t frame_rate;
    std::uint32_t bit_rate;
};
inline constexpr std::array<ShareQuality, 4> SHARE_QUALITIES = {{
    {"480p", 854, 480, 30, 1'000'000},
    {"720p", 1280, 720, 30, 2'500'000},
    {"1080p", 1920, 1080, 30, 4'500'000},
    {"1080p 60", 1920, 1080, 60, 8'000'000},
}};
// The preset whose motion suits OpenH264's camera mode better.
inline constexpr std::uint8_t FAST_QUALITY = 3;
// A fallback capture's frame rate, and the capture cap the watchdog sets.
inline constexpr std::uint32_t FALLBACK_FRAME_RATE = 20;
inline constexpr std::uint64_t FALLBACK_MIN_INTERVAL_MICROS = 50'000;
inline constexpr Duration WATCHDOG_LIMIT = std::chrono::milliseconds(2500);
inline constexpr Duration WATCHDOG_LOOK = std::chrono::milliseconds(50);
// How long a capture may take to say it runs.
inline constexpr Duration CAPTURE_START_WAIT = std::chrono::seconds(3);

struct ShareRequest {
    std::uint64_t source_kind = SOURCE_SCREEN;
    std::uint64_t source_id = 0;
    std::uint8_t share_sound = 0;
    std::uint8_t hardware_video = 0;  // the setting `gpu_video` as copied at call start
    std::uint8_t quality = 2;
};

// The call's outgoing media: its audio and video senders (12 places for
// video; producers only try) and the path's quality record.
struct MediaOutlets {
    task::Sender<wire::PacketBytes> audio;
    task::Sender<wire::PacketBytes> video;
    std::shared_ptr<net::LinkQuality> path_quality;
};

// The output size of a source within a preset: never enlarged, even, at least 2.
std::pair<std::uint32_t, std::uint32_t> share_output_size(std::uint32_t width, std::uint32_t height,
                                                          const ShareQuality& quality);

// What the room screen holds of a running source.
class VideoSource {
public:
    virtual ~VideoSource() = default;
    virtual wire::ShareInfo share_info() const = 0;
    virtual std::optional<std::string> sound_warning() const = 0;
    virtual void set_watched(std::uint16_t watchers) = 0;
    virtual void request_keyframe() = 0;
    virtual VideoStatsSnapshot stats() const = 0;
    virtual bool capture_ended() = 0;
};

// Starts the sound of a share: the system audio capture with the call's
// audio sender, kind, include flag and process id.
using SoundStarter = std::function<Result<audio::SystemAudio>(task::Sender<wire::PacketBytes>, std::uint8_t, bool,
                                                              std::uint32_t)>;

// What a share is made with; tests replace any part.
struct ShareServices {
    std::shared_ptr<CaptureBackend> capture;
    std::shared_ptr<SelfTestCache> self_test;
    std::shared_ptr<ThreadClock> clock;
    SoundStarter start_sound;
};
// The X11 backend on $DISPLAY, the process's self-test cache, the system
// clock and the system audio capture.
ShareServices default_share_services();

namespace detail {
// The capture that runs: primary, fallback, or nothing after a stop. The
// watchdog holds the lock across a switch; the stop only to take it out.
struct PrimaryCapture {
    CaptureThread thread;
};
struct FallbackCapture {
    CaptureThread thread;
};
struct TakenCapture {};
using Capture = std::variant<PrimaryCapture, FallbackCapture, TakenCapture>;
struct CaptureControl {
    std::mutex mutex;
    Capture capture = TakenCapture{};
};
}  // namespace detail

class ScreenShare final : public VideoSource {
public:
    ~ScreenShare() override;
    ScreenShare(const ScreenShare&) = delete;
    ScreenShare& operator=(const ScreenShare&) = delete;

    wire::ShareInfo share_info() const override { return m_info; }
    std::optional<std::string> sound_warning() const override { return m_sound_warning; }
    void set_watched(std::uint16_t watchers) override { m_shared->watched.store(watchers != 0); }
    void request_keyframe() override;
    VideoStatsSnapshot stats() const override { return snapshot_of(*m_shared); }
    // True once nothing captures any more; false while someone else holds
    // the capture's lock (it is only tried, never waited for).
    bool capture_ended() override;

    const std::shared_ptr<VideoShared>& shared() const { return m_shared; }

private:
    friend Result<std::unique_ptr<ScreenShare>> start_screen_share(const ShareRequest&, const MediaOutlets&,
                                                                   const ShareServices&);
    ScreenShare() = default;
    void stop();

    std::optional<std::string> m_sound_warning;
    std::shared_ptr<VideoShared> m_shared;
    std::shared_ptr<detail::CaptureControl> m_control;
    std::shared_ptr<ThreadClock> m_clock;
    CaptureEnds m_capture_ends;  // kept for a waking stop, dropped before the encoder is joined
    std::shared_ptr<Signal> m_watchdog_wake;
    task::NamedThread m_watchdog;
    task::NamedThread m_video;
    std::optional<audio::SystemAudio> m_system_audio;
    wire::ShareInfo m_info;
};

// Blocking, for "empezar-a-compartir": the running share or why not.
Result<std::unique_ptr<ScreenShare>> start_screen_share(const ShareRequest& request, const MediaOutlets& outlets,
                                                        const ShareServices& services);

}  // namespace tolvenar::video
