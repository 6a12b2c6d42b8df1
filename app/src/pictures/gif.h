// Animated GIFs of the own and the members' talking pictures and banners:
// decoding frame by frame onto one canvas within fixed limits, and the
// re-encoder that fits a picked animation to its size, frame rate, frame
// count and byte limit.
#pragma once

#include "gui/gui_shell.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tolvenar::pictures {

// What an accepted or re-encoded animation must be.
struct GifSpec {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::size_t max_frames = 0;
    std::size_t max_bytes = 0;
};
inline constexpr GifSpec TALKING_GIF{96, 96, 60, 262'144};
inline constexpr GifSpec BANNER_GIF{400, 160, 48, 524'288};

struct GifFrame {
    std::vector<std::uint8_t> rgba;  // width × height × 4, straight
    std::uint32_t delay_ms = 0;
};

// A frame's display time in ms from its GIF delay: 100 when under 1 ms, else
// within 20..2,000.
std::uint32_t normalize_gif_delay(std::uint32_t delay_ms);

// Decodes the frames in order, each composed onto the full canvas (straight
// RGBA, width × height). `accept_screen` sees the logical screen first and
// may refuse it; `on_frame` gets the canvas and the frame's normalised delay
// and answers whether to go on. The canvas (and the copy that "restore to
// previous" needs) stays within 512 MiB and 16,384 px a side; a frame
// outside the screen, or any decoding error, fails.
struct GifCanvas {
    int width = 0, height = 0;
    const std::vector<std::uint8_t>& rgba;
};
bool decode_gif(std::span<const std::uint8_t> bytes, const std::function<bool(int width, int height)>& accept_screen,
                const std::function<bool(const GifCanvas& canvas, std::uint32_t delay_ms)>& on_frame);

// A stored or received animation: its screen exactly the spec's size, at
// least 2 frames and no more than the spec allows (refused whole, never cut).
std::optional<std::vector<GifFrame>> decode_gif_frames(std::span<const std::uint8_t> bytes, const GifSpec& spec);

// Consecutive groups of ⌈n / max(target, 1)⌉ frames become one frame each:
// the first frame's pixels with the group's delays summed (at most 4,000 ms).
std::vector<GifFrame> merge_gif_frames(const std::vector<GifFrame>& frames, std::size_t target);

// A picked animation fitted to the spec; none when it cannot be (a still,
// a broken file, too big even at two frames).
std::optional<std::vector<std::uint8_t>> reencode_gif(std::span<const std::uint8_t> bytes, const GifSpec& spec);

// The animation written as GIF89a with one global table of up to 255
// colours plus the transparent index 255; exposed for the re-encoder's
// tests and benchmarks.
std::vector<std::uint8_t> encode_gif_animation(const std::vector<GifFrame>& frames, std::uint32_t width,
                                               std::uint32_t height);

// GIF's LZW of one frame's indices at the given minimum code size, as its
// data sub-blocks (the size byte first, the terminator last).
std::vector<std::uint8_t> lzw_encode(std::span<const std::uint8_t> indices, int min_code_size);

}  // namespace tolvenar::pictures
