// For the video tests: a scripted hardware encoder built on OpenH264, so
// its output is real H.264. Each opened device follows the mode given for
// its place in the order of opening (the last mode holds for later ones).
#pragma once

#include <libyuv.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "video/h264_encoder.h"
#include "video/hardware.h"

namespace tolvenar::video::test {

enum class FakeMode {
    Faithful,
    Hang,             // never returns until released
    Silent,           // never gives output
    Fail,             // every call fails
    IgnoresKeyRequests,  // only the first picture is a key frame
    ShiftsColours,    // luma lifted by 60
    ChangesSize,      // encodes at half the width
    Oversized,        // pads its first unit past what a packet may hold
    Lagging,          // like a card that is late every other picture: it gives
                      // nothing, then hands that picture back and drops the
                      // next one, its key-frame request too
};

// Hardware output starts with an access-unit delimiter, which OpenH264's
// own output never carries, so tests can tell who encoded a packet.
inline constexpr std::uint8_t HARDWARE_MARK[] = {0, 0, 0, 1, 0x09, 0xF0};

inline bool from_hardware(std::span<const std::uint8_t> access_unit) {
    return access_unit.size() >= sizeof HARDWARE_MARK &&
           std::equal(std::begin(HARDWARE_MARK), std::end(HARDWARE_MARK), access_unit.begin());
}

struct FakeScript {
    std::vector<FakeMode> modes = {FakeMode::Faithful};
    std::atomic<int> opens{0};
    std::atomic<int> calls{0};
    std::atomic<std::uint32_t> last_bit_rate{0};
    std::shared_ptr<Signal> release = std::make_shared<Signal>();
    bool released = false;  // under release->mutex

    FakeMode mode_for(int open) const {
        return modes[std::min<std::size_t>(static_cast<std::size_t>(open), modes.size() - 1)];
    }
    void release_hung() {
        std::lock_guard lock(release->mutex);
        released = true;
        release->cv.notify_all();
    }
};

class FakeDevice final : public HardwareDevice {
public:
    FakeDevice(std::shared_ptr<FakeScript> script, FakeMode mode, SoftwareEncoder encoder, std::uint32_t w,
               std::uint32_t h)
        : m_script(std::move(script)), m_mode(mode), m_encoder(std::move(encoder)), m_width(w), m_height(h) {}

    std::string name() const override { return "falso"; }
    void set_bit_rate(std::uint32_t bit_rate) override { m_script->last_bit_rate.store(bit_rate); }

    Result<std::optional<HardwareOutput>> encode(std::span<const std::uint8_t> nv12, SampleTiming, bool force_key,
                                                 const ThreadClock&, SteadyTime) override {
        m_script->calls.fetch_add(1);
        m_took = !(m_mode == FakeMode::Lagging && m_busy);
        if (m_mode == FakeMode::Lagging && std::exchange(m_busy, false)) return std::exchange(m_late, std::nullopt);
        switch (m_mode) {
        case FakeMode::Hang: {
            std::unique_lock lock(m_script->release->mutex);
            m_script->release->cv.wait(lock, [&] { return m_script->released; });
            return std::optional<HardwareOutput>{};
        }
        case FakeMode::Silent:
            return std::optional<HardwareOutput>{};
        case FakeMode::Fail:
            return fail(Error{"el codificador falló"});
        default:
            break;
        }
        const std::uint32_t w = m_width, h = m_height;
        size_i420_buffers(m_picture, w, h);
        libyuv::NV12ToI420(nv12.data(), static_cast<int>(w), nv12.data() + std::size_t{w} * h, static_cast<int>(w),
                           m_picture.y.data(), static_cast<int>(w), m_picture.u.data(), static_cast<int>(w / 2),
                           m_picture.v.data(), static_cast<int>(w / 2), static_cast<int>(w), static_cast<int>(h));
        const I420Frame* input = &m_picture;
        if (m_mode == FakeMode::ShiftsColours)
            for (auto& y : m_picture.y) y = static_cast<std::uint8_t>(std::min(255, y + 60));
        if (m_mode == FakeMode::ChangesSize) {
            const std::uint32_t half = (w / 2) & ~1u;
            size_i420_buffers(m_small, half, h);
            libyuv::I420Scale(m_picture.y.data(), static_cast<int>(w), m_picture.u.data(), static_cast<int>(w / 2),
                              m_picture.v.data(), static_cast<int>(w / 2), static_cast<int>(w), static_cast<int>(h),
                              m_small.y.data(), static_cast<int>(half), m_small.u.data(), static_cast<int>(half / 2),
                              m_small.v.data(), static_cast<int>(half / 2), static_cast<int>(half),
                              static_cast<int>(h), libyuv::kFilterBox);
            input = &m_small;
        }
        if (force_key && (m_mode != FakeMode::IgnoresKeyRequests || !m_asked_before)) m_encoder.force_intra_frame();
        if (force_key) m_asked_before = true;
        auto encoded = m_encoder.encode(*input, 1'000'000, 30);
        if (!encoded) return fail(encoded.release_error());
        if (*encoded == EncodedKind::Nothing) return std::optional<HardwareOutput>{};
        HardwareOutput out;
        out.bytes.assign(std::begin(HARDWARE_MARK), std::end(HARDWARE_MARK));
        out.bytes.insert(out.bytes.end(), m_encoder.output().begin(), m_encoder.output().end());
        out.key_frame = *encoded == EncodedKind::KeyPicture;
        if (m_mode == FakeMode::Oversized && !m_padded) {
            m_padded = true;
            // Filler data: a unit decoders skip, as long as the packet limit.
            const std::uint8_t filler[] = {0, 0, 0, 1, 0x0C};
            out.bytes.insert(out.bytes.end(), std::begin(filler), std::end(filler));
            out.bytes.resize(out.bytes.size() + 4'194'304, 0xFF);
            out.bytes.push_back(0x80);
        }
        if (m_mode == FakeMode::Lagging) {
            m_late = std::move(out);
            m_busy = true;
            return std::optional<HardwareOutput>{};
        }
        return std::optional<HardwareOutput>(std::move(out));
    }

    bool took_picture() const override { return m_took; }

private:
    std::shared_ptr<FakeScript> m_script;
    FakeMode m_mode;
    SoftwareEncoder m_encoder;
    std::uint32_t m_width, m_height;
    I420Frame m_picture, m_small;
    bool m_asked_before = false;
    bool m_padded = false;
    bool m_busy = false;  // Lagging: the next call hands back m_late
    bool m_took = true;
    std::optional<HardwareOutput> m_late;
};

class FakeBackend final : public HardwareBackend {
public:
    explicit FakeBackend(std::shared_ptr<FakeScript> script) : m_script(std::move(script)) {}
    // The device keeps its own rates, so that a test's small budget never
    // makes the library skip pictures.
    Result<std::unique_ptr<HardwareDevice>> open(std::uint32_t w, std::uint32_t h, std::uint32_t,
                                                 std::uint32_t) override {
        const int index = m_script->opens.fetch_add(1);
        auto encoder = SoftwareEncoder::create(30, 1'000'000, EncoderUsage::Camera);
        if (!encoder) return fail(encoder.release_error());
        return std::unique_ptr<HardwareDevice>(
            std::make_unique<FakeDevice>(m_script, m_script->mode_for(index), encoder.release_value(), w, h));
    }

private:
    std::shared_ptr<FakeScript> m_script;
};

}  // namespace tolvenar::video::test
