// A synthetic camera for the tests and the room harness: the test pattern
// as I420 or NV12 at any size, rows padded to a chosen pitch, with scripted
// failures at opening, after some pictures, or an opening that hangs.
#pragma once

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

#include "video/camera.h"
#include "video/i420.h"
#include "video/pattern.h"

namespace tolvenar::video::test {

struct SyntheticCameraScript {
    std::optional<CameraError> open_error;
    CameraFormat format{CameraPixels::I420, 640, 480, 640};
    // After this many pictures, reading fails with the error.
    std::optional<std::pair<int, CameraError>> fail_after;
    bool hang_open = false;  // open waits until released
    std::atomic<bool> hold_reads{false};  // from now on a read waits until released
    bool read_held = false;  // under gate->mutex: a read is waiting
    std::shared_ptr<Signal> gate = std::make_shared<Signal>();
    bool released = false;  // under gate->mutex
    std::atomic<int> pictures{0};
    bool failed = false;  // under gate->mutex: the scripted failure was returned

    // Blocks until the scripted failure was returned (a guard of a minute).
    bool wait_failed() {
        std::unique_lock lock(gate->mutex);
        return gate->cv.wait_for(lock, std::chrono::seconds(60), [&] { return failed; });
    }
    void release() {
        std::lock_guard lock(gate->mutex);
        released = true;
        gate->cv.notify_all();
    }
};

// The pattern in the device's layout: planes at the pitch, chroma rows after
// the whole luma plane (odd heights included), chroma of ⌈w/2⌉ × ⌈h/2⌉.
inline std::vector<std::uint8_t> synthetic_camera_bytes(const CameraFormat& format) {
    const std::uint32_t w = format.width, h = format.height, pitch = std::max(format.bytes_per_line, w);
    const std::uint32_t cw = (w + 1) / 2, ch = (h + 1) / 2;
    // Converted at an even size one larger where odd, then cut.
    const std::uint32_t ew = (w + 1) & ~1u, eh = (h + 1) & ~1u;
    I420Frame planar;
    (void)scale_to_i420(planar, make_pattern_picture(ew, eh), ew, eh, ew, eh, PixelFormat::Bgra);
    std::vector<std::uint8_t> out;
    const std::size_t luma = std::size_t{pitch} * h;
    if (format.pixels == CameraPixels::I420) {
        const std::uint32_t cpitch = (pitch + 1) / 2;
        out.assign(luma + 2 * std::size_t{cpitch} * ch, 0x55);
        for (std::uint32_t r = 0; r < h; ++r) std::memcpy(&out[std::size_t{r} * pitch], &planar.y[std::size_t{r} * ew], w);
        for (std::uint32_t r = 0; r < ch; ++r) {
            std::memcpy(&out[luma + std::size_t{r} * cpitch], &planar.u[std::size_t{r} * (ew / 2)], cw);
            std::memcpy(&out[luma + std::size_t{cpitch} * ch + std::size_t{r} * cpitch], &planar.v[std::size_t{r} * (ew / 2)], cw);
        }
    } else {
        out.assign(luma + std::size_t{pitch} * ch, 0x55);
        for (std::uint32_t r = 0; r < h; ++r) std::memcpy(&out[std::size_t{r} * pitch], &planar.y[std::size_t{r} * ew], w);
        for (std::uint32_t r = 0; r < ch; ++r)
            for (std::uint32_t i = 0; i < cw && 2 * i + 1 < pitch; ++i) {
                out[luma + std::size_t{r} * pitch + 2 * i] = planar.u[std::size_t{r} * (ew / 2) + i];
                out[luma + std::size_t{r} * pitch + 2 * i + 1] = planar.v[std::size_t{r} * (ew / 2) + i];
            }
    }
    return out;
}

class SyntheticCamera final : public CameraDevice {
public:
    explicit SyntheticCamera(std::shared_ptr<SyntheticCameraScript> script)
        : m_script(std::move(script)), m_bytes(synthetic_camera_bytes(m_script->format)) {}
    CameraFormat format() const override { return m_script->format; }
    Result<std::optional<std::span<const std::uint8_t>>, CameraError> read_frame(Duration wait) override {
        const int n = m_script->pictures.load();
        if (m_script->fail_after && n >= m_script->fail_after->first) {
            {
                std::lock_guard lock(m_script->gate->mutex);
                m_script->failed = true;
                m_script->gate->cv.notify_all();
            }
            return fail(m_script->fail_after->second);
        }
        if (m_script->hold_reads.load()) {
            std::unique_lock lock(m_script->gate->mutex);
            m_script->read_held = true;
            m_script->gate->cv.notify_all();
            m_script->gate->cv.wait(lock, [&] { return m_script->released; });
        }
        // The device's own pace, about 30 pictures a second, in real time.
        std::this_thread::sleep_for(std::min<Duration>(wait, std::chrono::milliseconds(33)));
        m_script->pictures.fetch_add(1);
        return std::optional<std::span<const std::uint8_t>>(m_bytes);
    }

private:
    std::shared_ptr<SyntheticCameraScript> m_script;
    std::vector<std::uint8_t> m_bytes;
};

class SyntheticCameraBackend final : public CameraBackend {
public:
    explicit SyntheticCameraBackend(std::shared_ptr<SyntheticCameraScript> script) : m_script(std::move(script)) {}
    Result<std::unique_ptr<CameraDevice>, CameraError> open_first() override {
        if (m_script->hang_open) {
            std::unique_lock lock(m_script->gate->mutex);
            m_script->gate->cv.wait(lock, [&] { return m_script->released; });
        }
        if (m_script->open_error) return fail(*m_script->open_error);
        return std::unique_ptr<CameraDevice>(std::make_unique<SyntheticCamera>(m_script));
    }

private:
    std::shared_ptr<SyntheticCameraScript> m_script;
};

}  // namespace tolvenar::video::test
