// The encoders' planar YUV 4:2:0 picture, and the step that fills it from a
// captured picture: scale a 4-byte picture when its size differs, convert it
// with BT.709 in limited range, or copy a planar one at its own strides.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "result/result.h"
#include "task/named_thread.h"

namespace tolvenar::video {

// How a captured picture's bytes are laid out.
enum class PixelFormat : std::uint8_t {
    Bgra = 0,  // blue, green, red, alpha; rows packed, top first
    Rgba = 1,  // the same with red first
    I420 = 2,  // the Y plane, then U, then V
};

// Any byte from 2 up reads as I420.
inline PixelFormat pixel_format_from_byte(std::uint8_t value) {
    return value == 0 ? PixelFormat::Bgra : value == 1 ? PixelFormat::Rgba : PixelFormat::I420;
}

// Reused from picture to picture: once the sizes settle nothing allocates.
struct I420Frame {
    std::vector<std::uint8_t> y;
    std::vector<std::uint8_t> u;
    std::vector<std::uint8_t> v;
    std::vector<std::uint8_t> scratch;  // the scaled 4-byte picture
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    bool empty() const { return y.empty(); }
};

// Planes of w·h, (w/2)·(h/2) and (w/2)·(h/2) bytes; added bytes are 0.
void size_i420_buffers(I420Frame& frame, std::uint32_t width, std::uint32_t height);

// A second thread beside an encoder's: it takes the lower half of a large
// picture's scale and conversion while the encoder's thread does the upper,
// so that the step before the encode takes about half as long.
class ConvertHelper {
public:
    // Nothing when the thread cannot start; callers then convert alone.
    static std::unique_ptr<ConvertHelper> start();
    ~ConvertHelper();
    ConvertHelper(const ConvertHelper&) = delete;
    ConvertHelper& operator=(const ConvertHelper&) = delete;

    // Runs `theirs` on the helper and `mine` on the caller; returns once both are done.
    void run_beside(const std::function<void()>& mine, const std::function<void()>& theirs);

private:
    ConvertHelper() = default;
    void serve();

    std::mutex m_mutex;
    std::condition_variable m_changed;
    const std::function<void()>* m_job = nullptr;
    bool m_stop = false;
    task::NamedThread m_thread;
};

// Pictures of at least this many pixels are split with a helper.
inline constexpr std::uint64_t HELPED_PIXELS = 1280 * 720;

// Scales `pixels` (sw × sh, 4 bytes a pixel, in `order`, which is Bgra or
// Rgba) to dw × dh when the sizes differ, then converts; a large picture is
// split with `helper` when there is one, with the same bytes as alone. A
// byte count other than sw·sh·4 is refused before anything changes.
Result<void> scale_to_i420(I420Frame& frame, std::span<const std::uint8_t> pixels, std::uint32_t sw,
                           std::uint32_t sh, std::uint32_t dw, std::uint32_t dh, PixelFormat order,
                           ConvertHelper* helper = nullptr);

// BT.709, limited range, one chroma sample per 2 × 2 pixels. `src` holds
// height rows of src_stride bytes; the planes get strides width, width / 2
// and width / 2.
void convert_to_i420(const std::uint8_t* src, std::size_t src_stride, std::uint32_t width, std::uint32_t height,
                     PixelFormat order, std::uint8_t* y, std::uint8_t* u, std::uint8_t* v);

// A planar picture of w0 × h0 as the capture side sends it: the Y plane at
// stride w0, U and V at stride ⌈w0/2⌉. It is cropped to even sizes and
// copied row by row, so an odd width keeps its rows straight; when dw × dh
// differs from the cropped size it is scaled to it instead.
Result<void> copy_i420(I420Frame& frame, std::span<const std::uint8_t> pixels, std::uint32_t w0, std::uint32_t h0,
                       std::uint32_t dw, std::uint32_t dh);

// Bytes a planar picture of w × h takes at those strides.
std::size_t i420_bytes(std::uint32_t width, std::uint32_t height);

}  // namespace tolvenar::video
