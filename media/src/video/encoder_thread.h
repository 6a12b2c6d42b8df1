// One encoder thread per outgoing source ("video" for a shared screen or
// window, "camara" for the camera): it takes captured pictures, scales and
// converts them, encodes them while someone watches, with a hardware
// encoder that passed its self-test or with OpenH264, adapts its rates once
// a second, and hands each access unit to the call without ever waiting.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>

#include "net/watch.h"
#include "task/channel.h"
#include "task/named_thread.h"
#include "video/adapt.h"
#include "video/h264_encoder.h"
#include "video/hardware.h"
#include "video/records.h"
#include "video/self_check.h"
#include "wire/media_packet.h"

namespace tolvenar::video {

// Receivers close the connection on a longer packet, so such an access
// unit never becomes one.
inline constexpr std::size_t MAX_ACCESS_UNIT_BYTES = wire::MAX_RELAYED_VIDEO_BYTES - wire::VIDEO_HEADER_BYTES;
inline constexpr Duration FRAME_WAIT = std::chrono::milliseconds(100);
inline constexpr Duration ADAPTATION_PERIOD = std::chrono::seconds(1);
inline constexpr Duration KEY_FRAME_SPACING = std::chrono::seconds(1);
// Consecutive hardware calls without output before the hardware is given up.
inline constexpr std::uint32_t HARDWARE_SILENCE_LIMIT = 30;

enum class HardwareState : std::uint8_t {
    SoftwareOnly,
    TryHardware,  // the self-test decides at the first picture of a size
    Open,
    HardwareOff,
};

// The size a 4-byte picture of w0 × h0 is encoded at inside max_w × max_h:
// never enlarged, even, at least 2.
std::pair<std::uint32_t, std::uint32_t> fitted_size(std::uint32_t w0, std::uint32_t h0, std::uint32_t max_w,
                                                    std::uint32_t max_h);

struct EncoderParts {
    SoftwareEncoder software;
    FrameReceiver frames;
    BufferSender buffers;
    std::shared_ptr<VideoShared> shared;
    task::Sender<wire::PacketBytes> video;  // the call's video channel
    std::shared_ptr<net::LinkQuality> quality;  // none: the path reads as unknown
    std::shared_ptr<ThreadClock> clock;
    std::shared_ptr<SelfTestCache> self_test;  // for TryHardware
};

struct EncoderConfig {
    std::uint32_t max_width = 1920;
    std::uint32_t max_height = 1080;
    bool camera = false;  // sets the camera flag of every packet
    HardwareState hardware = HardwareState::SoftwareOnly;
};

class VideoEncoder {
public:
    VideoEncoder(EncoderParts parts, EncoderConfig config);
    // The thread body: returns once `running` is cleared or the capture
    // side has closed the frame channel.
    void run();

private:
    void adapt(SteadyTime now);
    bool convert(CapturedFrame& frame);
    void encode_if_allowed();
    // The shortest spacing of two encodes at the current frame rate.
    Duration pacing() const;
    // Until when to wait for the next picture.
    SteadyTime wake_time(SteadyTime now) const;
    // The access unit of this picture, if any: bytes and key-frame flag.
    std::optional<std::pair<std::span<const std::uint8_t>, bool>> encode_hardware(SteadyTime now);
    std::optional<std::pair<std::span<const std::uint8_t>, bool>> encode_software();
    // The self-test for this size, then a hardware encoder; false: software for good.
    bool try_open_hardware();
    void give_up_hardware();
    void send(std::span<const std::uint8_t> bytes, bool key_frame, SteadyTime now);

    EncoderParts m_parts;
    EncoderConfig m_config;
    VideoShared& m_shared;
    ThreadClock& m_clock;
    I420Frame m_picture;
    std::unique_ptr<ConvertHelper> m_helper;
    bool m_helper_tried = false;
    std::uint32_t m_frame_number = 0;
    std::uint32_t m_bit_rate;
    std::uint32_t m_frame_rate;
    AdaptationState m_adaptation;
    std::optional<SteadyTime> m_last_attempt;
    std::optional<SteadyTime> m_last_key_frame;
    HardwareState m_hardware_state;
    std::unique_ptr<HardwareEncoder> m_hardware;
    std::vector<std::uint8_t> m_hardware_output;
    double m_budget = 0;
    std::optional<SteadyTime> m_budget_refill;
    std::uint32_t m_silent_calls = 0;
    bool m_hardware_force_key = false;
    // The last converted picture has produced no access unit yet.
    bool m_picture_unsent = false;
    // The card took the last converted picture and has not handed it back.
    bool m_card_holds_picture = false;
    // Set by the hardware path: what came out was not the last picture.
    bool m_output_is_older = false;
};

// Starts the thread `name` with a 2 MiB stack running a VideoEncoder.
Result<task::NamedThread> start_video_encoder(std::string name, EncoderParts parts, EncoderConfig config);

}  // namespace tolvenar::video
