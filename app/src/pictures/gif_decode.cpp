/*
 * Decodes a GIF held in memory through giflib, composing its frames one after another onto a
 * single RGBA canvas. decode_gif walks the records in file order: a graphics control extension
 * fills the control block, the next image uses and resets it, and the caller's callbacks accept
 * the screen and decide after each frame whether to go on. decode_gif_frames collects copies of
 * the canvas for an exact size and a bounded count. Frames build on the canvas left by earlier
 * ones, so they cannot be decoded out of order.
 */
#include "pictures/gif.h"

#include "pictures/picture_file.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>

namespace tolvenar::pictures {

namespace {

struct Source {
    std::span<const std::uint8_t> bytes;
    std::size_t at = 0;
};

// giflib's read callback. Near the end it copies what is left and returns the smaller count, which
// giflib takes as a read error, so a file cut short fails in the calls below instead of being read
// past its end.
int read_from(GifFileType* gif, GifByteType* into, int wanted) {
    auto* source = static_cast<Source*>(gif->UserData);
    const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(std::max(wanted, 0)), source->bytes.size() - source->at);
    std::memcpy(into, source->bytes.data() + source->at, n);
    source->at += n;
    return static_cast<int>(n);
}

// Closes the file on every way out of decode_gif. It must be declared after the Source, so that it
// is destroyed first; a failed open leaves gif null and nothing is closed.
struct GifCloser {
    GifFileType* gif;
    ~GifCloser() {
        int error = 0;
        if (gif) DGifCloseFile(gif, &error);
    }
};

// The rows of an interlaced frame in the order they are stored.
std::vector<int> row_order(int height, bool interlaced) {
    std::vector<int> rows;
    if (!interlaced) {
        for (int y = 0; y < height; ++y) rows.push_back(y);
        return rows;
    }
    const int starts[] = {0, 4, 2, 1}, steps[] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass)
        for (int y = starts[pass]; y < height; y += steps[pass]) rows.push_back(y);
    return rows;
}

}  // namespace

std::uint32_t normalize_gif_delay(std::uint32_t delay_ms) {
    if (delay_ms < 1) return 100;
    return std::clamp<std::uint32_t>(delay_ms, 20, 2000);
}

bool decode_gif(std::span<const std::uint8_t> bytes, const std::function<bool(int, int)>& accept_screen,
                const std::function<bool(const GifCanvas&, std::uint32_t)>& on_frame) {
    if (!starts_with_gif_magic(bytes)) return false;
    Source source{bytes};
    int error = 0;
    GifCloser closer{DGifOpen(&source, read_from, &error)};
    GifFileType* gif = closer.gif;
    if (!gif) return false;
    const int width = gif->SWidth, height = gif->SHeight;
    const std::uint64_t canvas_bytes = static_cast<std::uint64_t>(std::max(width, 0)) * std::max(height, 0) * 4;
    // accept_screen stands last in the condition, so it sees only sizes within both limits, and no
    // canvas is allocated for a screen it refuses.
    if (width <= 0 || height <= 0 || width > MAX_PICTURE_SIDE || height > MAX_PICTURE_SIDE ||
        canvas_bytes > MAX_DECODE_BYTES || !accept_screen(width, height))
        return false;
    std::vector<std::uint8_t> canvas(static_cast<std::size_t>(canvas_bytes), 0);
    std::vector<std::uint8_t> saved;  // for "restore to previous"
    std::vector<GifPixelType> line;
    GraphicsControlBlock control{DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
    // What the previous frame asked to be done with its rectangle.
    int previous_disposal = DISPOSAL_UNSPECIFIED;
    int previous_left = 0, previous_top = 0, previous_width = 0, previous_height = 0;
    for (;;) {
        GifRecordType record;
        if (DGifGetRecordType(gif, &record) == GIF_ERROR) return false;
        if (record == TERMINATE_RECORD_TYPE) return true;
        if (record == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) return false;
            if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4 &&
                DGifExtensionToGCB(block[0], block + 1, &control) == GIF_ERROR)
                return false;
            // The remaining sub-blocks must be read until giflib sets block to null, or the next
            // record type would be taken from the middle of the extension.
            while (block) {
                if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) return false;
            }
            continue;
        }
        if (record != IMAGE_DESC_RECORD_TYPE) continue;
        if (DGifGetImageDesc(gif) == GIF_ERROR) return false;
        const GifImageDesc& desc = gif->Image;
        if (desc.Width <= 0 || desc.Height <= 0 || desc.Left < 0 || desc.Top < 0 || desc.Left + desc.Width > width ||
            desc.Top + desc.Height > height)
            return false;
        const ColorMapObject* colors = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
        if (!colors) return false;

        // The previous frame's disposal, then this frame on the canvas.
        if (previous_disposal == DISPOSE_BACKGROUND) {
            for (int y = previous_top; y < previous_top + previous_height; ++y)
                std::memset(&canvas[(static_cast<std::size_t>(y) * width + previous_left) * 4], 0,
                            static_cast<std::size_t>(previous_width) * 4);
        } else if (previous_disposal == DISPOSE_PREVIOUS && !saved.empty()) {
            canvas = saved;
        }
        // Saved after the previous disposal and before this frame draws, so it holds exactly what
        // must come back when the next image arrives.
        if (control.DisposalMode == DISPOSE_PREVIOUS) {
            // The copy counts against the same limit as the canvas.
            if (canvas_bytes * 2 > MAX_DECODE_BYTES) return false;
            saved = canvas;
        }
        line.resize(static_cast<std::size_t>(desc.Width));
        for (int row : row_order(desc.Height, desc.Interlace)) {
            if (DGifGetLine(gif, line.data(), desc.Width) == GIF_ERROR) return false;
            std::uint8_t* out = &canvas[(static_cast<std::size_t>(desc.Top + row) * width + desc.Left) * 4];
            for (int x = 0; x < desc.Width; ++x, out += 4) {
                const int index = line[static_cast<std::size_t>(x)];
                // Skipped pixels keep what the canvas already shows. The second test stops an
                // index beyond a short colour table from reading past it.
                if (index == control.TransparentColor || index >= colors->ColorCount) continue;
                const GifColorType& c = colors->Colors[index];
                out[0] = c.Red;
                out[1] = c.Green;
                out[2] = c.Blue;
                out[3] = 255;
            }
        }
        // The callback sees the frame before its disposal, which waits for the next image.
        // Stopping here returns true, so later bytes are not checked. GIF delays are in hundredths
        // of a second: 7 becomes 70 ms.
        if (!on_frame(GifCanvas{width, height, canvas}, normalize_gif_delay(static_cast<std::uint32_t>(control.DelayTime) * 10)))
            return true;
        previous_disposal = control.DisposalMode;
        previous_left = desc.Left;
        previous_top = desc.Top;
        previous_width = desc.Width;
        previous_height = desc.Height;
        // A control block applies to one image; without the reset, a frame lacking its own would
        // inherit this delay, transparency and disposal.
        control = GraphicsControlBlock{DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
    }
}

std::optional<std::vector<GifFrame>> decode_gif_frames(std::span<const std::uint8_t> bytes, const GifSpec& spec) {
    std::vector<GifFrame> frames;
    bool too_many = false;
    const bool decoded = decode_gif(
        bytes,
        [&](int width, int height) {
            return static_cast<std::uint32_t>(width) == spec.width && static_cast<std::uint32_t>(height) == spec.height;
        },
        [&](const GifCanvas& canvas, std::uint32_t delay) {
            // decode_gif reports a stop as success, so the flag tells a surplus frame from a
            // normal end. With a limit of 3, the fourth frame sets it and the whole animation is
            // refused.
            if (frames.size() >= spec.max_frames) {
                too_many = true;
                return false;
            }
            frames.push_back({canvas.rgba, delay});
            return true;
        });
    if (!decoded || too_many || frames.size() < 2) return std::nullopt;
    return frames;
}

}  // namespace tolvenar::pictures
