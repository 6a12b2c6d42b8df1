// A graphics card's H.264 encoder behind one small interface: open one for
// a size, frame rate and bit rate, encode one picture, close it. The
// device-specific part only moves an NV12 picture in and bytes out; the
// size check, sample timing, parameter-set memory and repair are here. Every
// failure is a text, which the callers turn into a fall-back to OpenH264.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "result/result.h"
#include "video/annexb.h"
#include "video/i420.h"
#include "video/thread_clock.h"

namespace tolvenar::video {

inline constexpr const char* NO_HARDWARE_ENCODER = "no hay codificador por hardware";
// How long one picture may take the encoder.
inline constexpr Duration HARDWARE_CALL_LIMIT = std::chrono::milliseconds(60);

// Sample times in units of 100 ns, as the encoders take them.
struct SampleClock {
    std::optional<SteadyTime> last_wall;
    std::int64_t last_time = 0;
};
struct SampleTiming {
    std::int64_t time = 0;
    std::int64_t duration = 0;
};
// The first sample starts at 0 with the nominal duration N = 10^7 / fps;
// each later one lasts the wall time since the previous one, within N … 6N.
SampleTiming next_sample(SampleClock& clock, SteadyTime now, std::uint32_t frame_rate);

struct HardwareOutput {
    std::vector<std::uint8_t> bytes;  // Annex B
    bool key_frame = false;           // as the device says
};

// One open device encoder; used by one thread at a time.
class HardwareDevice {
public:
    virtual ~HardwareDevice() = default;
    virtual std::string name() const = 0;
    // Feeds one NV12 picture (Y plane, then U and V interleaved) and
    // collects what comes out until `deadline` on `clock`: nothing, bytes,
    // or a failure. A device still busy with an older picture may hand
    // that one back and leave the new one out.
    virtual Result<std::optional<HardwareOutput>> encode(std::span<const std::uint8_t> nv12, SampleTiming timing,
                                                         bool force_key_frame, const ThreadClock& clock,
                                                         SteadyTime deadline) = 0;
    // Whether the last call's picture went into the device.
    virtual bool took_picture() const = 0;
    // The adaptation's bit rate; failures are ignored.
    virtual void set_bit_rate(std::uint32_t bit_rate) = 0;
};

class HardwareBackend {
public:
    virtual ~HardwareBackend() = default;
    virtual Result<std::unique_ptr<HardwareDevice>> open(std::uint32_t width, std::uint32_t height,
                                                         std::uint32_t frame_rate, std::uint32_t bit_rate) = 0;
};

// VA-API where a render node offers H.264 encoding; without one every open
// answers NO_HARDWARE_ENCODER.
std::shared_ptr<HardwareBackend> vaapi_backend();

struct AccessUnit {
    std::vector<std::uint8_t> bytes;
    bool key_frame = false;
};

// An open hardware encoder as the encoder thread and the self-test use it.
class HardwareEncoder {
public:
    HardwareEncoder(std::unique_ptr<HardwareDevice> device, std::uint32_t width, std::uint32_t height,
                    std::uint32_t frame_rate, std::shared_ptr<ThreadClock> clock);

    std::uint32_t width() const { return m_width; }
    std::uint32_t height() const { return m_height; }
    const std::string& name() const { return m_name; }

    // One picture: nothing (no coded slice in time), an access unit, or a
    // failure. A key frame asked for is asked for again with every picture
    // until one comes out.
    Result<std::optional<AccessUnit>> encode(const I420Frame& picture, bool force_key_frame);
    // Whether the last picture went in: one left out has to be given again.
    bool took_picture() const { return m_device->took_picture(); }
    void set_bit_rate(std::uint32_t bit_rate) { m_device->set_bit_rate(bit_rate); }

private:
    std::unique_ptr<HardwareDevice> m_device;
    std::string m_name;
    std::uint32_t m_width, m_height, m_frame_rate;
    std::shared_ptr<ThreadClock> m_clock;
    std::vector<std::uint8_t> m_input;  // reused from picture to picture
    SampleClock m_samples;
    ParameterSets m_parameter_sets;
    bool m_key_owed = false;
};

Result<std::unique_ptr<HardwareEncoder>> find_hardware_h264_encoder(HardwareBackend& backend, std::uint32_t width,
                                                                    std::uint32_t height, std::uint32_t frame_rate,
                                                                    std::uint32_t bit_rate,
                                                                    std::shared_ptr<ThreadClock> clock);

// Y, then U and V interleaved, into `out` (resized, storage kept).
void i420_to_nv12(const I420Frame& picture, std::vector<std::uint8_t>& out);

}  // namespace tolvenar::video
