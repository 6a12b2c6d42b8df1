/*
 * Writes frames as an animated GIF and shrinks a picked animation until it fits a spec.
 * reencode_gif decodes and resizes the frames, merges fast ones, cuts the tail beyond the frame
 * limit, then encodes with fewer and fewer frames until the bytes fit. Each attempt merges again
 * from the same kept frames and passes through encode_gif_animation, which maps all frames to one
 * palette and hands each frame's indices to lzw_encode. That relies on CodeWriter for bit packing
 * and on StringTable for the strings already seen.
 */
#include "pictures/gif.h"

#include "pictures/neuquant.h"
#include "pictures/resample.h"

#include <algorithm>
#include <array>

namespace tolvenar::pictures {

namespace {

constexpr std::uint8_t TRANSPARENT_INDEX = 255;
constexpr int PALETTE_COLORS = 255;
constexpr int SAMPLE_FACTOR = 10;
constexpr std::uint64_t FRAME_MEMORY = 67'108'864;  // the re-encoder's frames at the spec's size
constexpr std::size_t MAX_FRAMES_READ = 600;
constexpr std::uint32_t MAX_MERGED_DELAY = 4000;
constexpr int MAX_CODE = 4095;

void put16(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
    out.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
}

// Codes packed from the lowest bit up, cut into sub-blocks of 255.
class CodeWriter {
public:
    // The code must fit in the given bits. At most 7 bits remain from earlier calls, so with codes
    // of up to 12 bits the accumulator holds no more than 19.
    void put(int code, int bits) {
        m_accumulator |= static_cast<std::uint32_t>(code) << m_bits;
        m_bits += bits;
        while (m_bits >= 8) {
            byte(static_cast<std::uint8_t>(m_accumulator & 0xFF));
            m_accumulator >>= 8;
            m_bits -= 8;
        }
    }
    // To be called once, after the last put: leftover bits go out as a byte padded with zeros. 600
    // data bytes become blocks of 255, 255 and 90, then the zero terminator.
    std::vector<std::uint8_t> finish(int min_code_size) {
        if (m_bits > 0) byte(static_cast<std::uint8_t>(m_accumulator & 0xFF));
        std::vector<std::uint8_t> out;
        out.push_back(static_cast<std::uint8_t>(min_code_size));
        for (std::size_t at = 0; at < m_data.size(); at += 255) {
            const std::size_t n = std::min<std::size_t>(255, m_data.size() - at);
            out.push_back(static_cast<std::uint8_t>(n));
            out.insert(out.end(), m_data.begin() + static_cast<std::ptrdiff_t>(at),
                       m_data.begin() + static_cast<std::ptrdiff_t>(at + n));
        }
        out.push_back(0);
        return out;
    }

private:
    void byte(std::uint8_t b) { m_data.push_back(b); }
    std::uint32_t m_accumulator = 0;
    int m_bits = 0;
    std::vector<std::uint8_t> m_data;
};

// The string table: (prefix code, next index) → code, open addressing.
class StringTable {
public:
    StringTable() : m_keys(SIZE, EMPTY), m_codes(SIZE, 0) {}
    void clear() { std::fill(m_keys.begin(), m_keys.end(), EMPTY); }
    // Probing ends only at the key or an empty slot, so the table must not fill up. lzw_encode
    // clears it before code 4095 is handed out, which leaves more than half of the slots empty.
    int find(std::uint32_t key) const {
        for (std::size_t i = slot(key);; i = (i + 1) & (SIZE - 1)) {
            if (m_keys[i] == EMPTY) return -1;
            if (m_keys[i] == key) return m_codes[i];
        }
    }
    void insert(std::uint32_t key, int code) {
        std::size_t i = slot(key);
        while (m_keys[i] != EMPTY) i = (i + 1) & (SIZE - 1);
        m_keys[i] = key;
        m_codes[i] = static_cast<std::uint16_t>(code);
    }

private:
    static constexpr std::size_t SIZE = 8192;  // twice the codes, so probes stay short
    static constexpr std::uint32_t EMPTY = 0xFFFFFFFF;
    static std::size_t slot(std::uint32_t key) { return (key * 2654435761u >> 19) & (SIZE - 1); }
    std::vector<std::uint32_t> m_keys;
    std::vector<std::uint16_t> m_codes;
};

// The smallest width that holds the largest index: 4 needs 3 bits, 255 needs 8. The floor of 2 is
// the least minimum code size GIF allows, even for two colours.
int bits_for(std::uint8_t largest) {
    int bits = 1;
    while ((1 << bits) <= largest) ++bits;
    return std::max(bits, 2);
}

std::uint64_t total_delay(const std::vector<GifFrame>& frames) {
    std::uint64_t total = 0;
    for (const GifFrame& f : frames) total += f.delay_ms;
    return total;
}

}  // namespace

// Each index must be below 1 << min_code_size, because the two codes from there on mean clear and
// end. The current string grows while the table knows it; otherwise its code is written, the
// longer string gets the next number, and a new string starts at the index that did not fit.
std::vector<std::uint8_t> lzw_encode(std::span<const std::uint8_t> indices, int min_code_size) {
    const int clear = 1 << min_code_size, end = clear + 1;
    int bits = min_code_size + 1;
    int next = end + 1;
    int limit = 1 << bits;
    CodeWriter writer;
    StringTable table;
    // A code is written with the current width; the width grows once the
    // next code to be made no longer fits, as GIF decoders expect.
    auto put = [&](int code) {
        writer.put(code, bits);
        // At code size 2 the width starts at 3 bits, with next 6 and limit 8. The third data code
        // finds next at 8, still goes out in 3 bits, and only then does the width become 4.
        // Growing before the write would put encoder and decoder out of step.
        if (next >= limit && code <= MAX_CODE && bits < 12) {
            ++bits;
            limit = 1 << bits;
        }
    };
    put(clear);
    if (indices.empty()) {
        put(end);
        return writer.finish(min_code_size);
    }
    int current = indices[0];
    for (std::size_t i = 1; i < indices.size(); ++i) {
        const std::uint8_t index = indices[i];
        const std::uint32_t key = static_cast<std::uint32_t>(current) << 8 | index;
        if (const int code = table.find(key); code >= 0) {
            current = code;
            continue;
        }
        put(current);
        current = index;
        // Starts over before the 12-bit codes run out. The clear code must still go out at the old
        // width, so bits and limit are reset after it. The pending string is not stored, as the
        // decoder's table is empty again too.
        if (next >= MAX_CODE) {
            put(clear);
            table.clear();
            bits = min_code_size + 1;
            limit = 1 << bits;
            next = end + 1;
        } else {
            table.insert(key, next++);
        }
    }
    put(current);
    put(end);
    return writer.finish(min_code_size);
}

std::vector<GifFrame> merge_gif_frames(const std::vector<GifFrame>& frames, std::size_t target) {
    std::vector<GifFrame> merged;
    const std::size_t n = frames.size();
    if (n == 0) return merged;
    // Rounded up, so the result can have fewer frames than target but not more: 30 frames to 10
    // gives groups of 3, and 5 frames to 2 gives groups of 3 and 2.
    const std::size_t chunk = (n + std::max<std::size_t>(target, 1) - 1) / std::max<std::size_t>(target, 1);
    for (std::size_t at = 0; at < n; at += chunk) {
        GifFrame frame{frames[at].rgba, 0};
        std::uint64_t delay = 0;
        for (std::size_t k = at; k < std::min(n, at + chunk); ++k) delay += frames[k].delay_ms;
        frame.delay_ms = static_cast<std::uint32_t>(std::min<std::uint64_t>(delay, MAX_MERGED_DELAY));
        merged.push_back(std::move(frame));
    }
    return merged;
}

std::vector<std::uint8_t> encode_gif_animation(const std::vector<GifFrame>& frames, std::uint32_t width,
                                               std::uint32_t height) {
    std::vector<std::uint8_t> out;
    if (frames.empty()) return out;
    const std::size_t pixels = static_cast<std::size_t>(width) * height;
    // The palette learns from about a dozen frames spread over the animation.
    const std::size_t step = std::max<std::size_t>(1, frames.size() / 12);
    std::vector<std::uint8_t> sample;
    // One pixel with alpha below 128 in any frame makes the whole animation clear after each
    // frame, since drawing over a frame cannot turn a pixel transparent again.
    bool transparency = false;
    for (std::size_t f = 0; f < frames.size(); ++f) {
        if (f % step == 0) sample.insert(sample.end(), frames[f].rgba.begin(), frames[f].rgba.end());
        for (std::size_t i = 0; i < pixels && !transparency; ++i) transparency = frames[f].rgba[i * 4 + 3] < 128;
    }
    const NeuQuant quantiser(sample, SAMPLE_FACTOR, PALETTE_COLORS);

    const char header[] = "GIF89a";
    out.insert(out.end(), header, header + 6);
    put16(out, width);
    put16(out, height);
    out.push_back(0xF7);  // global table of 256 entries, 8-bit colour resolution
    out.push_back(0);     // background index
    out.push_back(0);     // pixel aspect
    for (int i = 0; i < 256; ++i) {
        const auto& c = i < static_cast<int>(quantiser.palette().size()) && i < PALETTE_COLORS
                            ? quantiser.palette()[static_cast<std::size_t>(i)]
                            : std::array<std::uint8_t, 4>{0, 0, 0, 0};
        out.insert(out.end(), {c[0], c[1], c[2]});
    }
    const char loop[] = "\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00";
    // The length is given by hand because the literal contains zero bytes: 3 + 11 + 5 = 19. The
    // loop count of zero near its end means forever.
    out.insert(out.end(), loop, loop + 19);

    std::vector<std::uint8_t> previous, indices(pixels);
    for (std::size_t f = 0; f < frames.size(); ++f) {
        const std::uint8_t* rgba = frames[f].rgba.data();
        for (std::size_t i = 0; i < pixels; ++i) {
            const std::uint8_t* p = rgba + i * 4;
            indices[i] = p[3] < 128 ? TRANSPARENT_INDEX : quantiser.index_of(p[0], p[1], p[2], p[3]);
        }
        std::vector<std::uint8_t> written = indices;
        // Opaque animations keep what did not change from the frame before.
        if (!transparency && f > 0)
            for (std::size_t i = 0; i < pixels; ++i)
                if (indices[i] == previous[i]) written[i] = TRANSPARENT_INDEX;
        // Keeps the full indices, not the written ones; otherwise a pixel unchanged over three
        // frames would be compared with 255 in the third and stored again.
        previous = indices;

        const std::uint32_t hundredths = std::max<std::uint32_t>(frames[f].delay_ms / 10, 2);
        const std::uint8_t disposal = transparency ? 2 : 1;
        out.insert(out.end(), {0x21, 0xF9, 0x04, static_cast<std::uint8_t>(disposal << 2 | 1)});
        put16(out, std::min<std::uint32_t>(hundredths, 0xFFFF));
        out.insert(out.end(), {TRANSPARENT_INDEX, 0x00});
        out.push_back(0x2C);
        put16(out, 0);
        put16(out, 0);
        put16(out, width);
        put16(out, height);
        out.push_back(0);  // no local table, not interlaced
        const std::uint8_t largest = written.empty() ? 0 : *std::max_element(written.begin(), written.end());
        const std::vector<std::uint8_t> data = lzw_encode(written, bits_for(largest));
        out.insert(out.end(), data.begin(), data.end());
    }
    out.push_back(0x3B);
    return out;
}

std::optional<std::vector<std::uint8_t>> reencode_gif(std::span<const std::uint8_t> bytes, const GifSpec& spec) {
    const std::uint64_t frame_bytes = static_cast<std::uint64_t>(spec.width) * spec.height * 4;
    if (frame_bytes == 0 || frame_bytes > FRAME_MEMORY) return std::nullopt;
    // The memory limit decides for large specs: at 400 × 160 a frame takes 256,000 bytes, so 262
    // frames are read, while at 96 × 96 the cap of 600 applies.
    const std::size_t max_read = std::min<std::size_t>(MAX_FRAMES_READ, FRAME_MEMORY / frame_bytes);
    std::vector<GifFrame> frames;
    CropRect crop;
    const bool decoded = decode_gif(
        bytes,
        [&](int width, int height) {
            crop = fit_crop(width, height, static_cast<int>(spec.width), static_cast<int>(spec.height));
            return true;
        },
        [&](const GifCanvas& canvas, std::uint32_t delay) {
            // The canvas is borrowed for the call: only the fitted frame is kept.
            gui::Picture fitted = resize(canvas.rgba, canvas.width, canvas.height, crop, static_cast<int>(spec.width),
                                         static_cast<int>(spec.height), Filter::Triangle);
            frames.push_back({std::move(fitted.rgba), delay});
            return frames.size() < max_read;
        });
    if (!decoded || frames.size() < 2) return std::nullopt;

    const std::size_t n = frames.size();
    const std::uint64_t total = std::max<std::uint64_t>(total_delay(frames), 1);
    const std::uint64_t fps = n * 1000 / total;
    // Decoded delays are at least 20 ms, so fps is at most 50 and step at most 3. For 30 frames of
    // 20 ms, step is 3 and the target 10 frames of 60 ms each.
    const std::size_t step = std::max<std::size_t>(1, static_cast<std::size_t>((fps + 19) / 20));
    std::vector<GifFrame> kept = merge_gif_frames(frames, (n + step - 1) / step);
    frames.clear();
    if (kept.size() > spec.max_frames) kept.resize(spec.max_frames);

    for (std::size_t target = kept.size();;) {
        std::vector<std::uint8_t> encoded = encode_gif_animation(merge_gif_frames(kept, target), spec.width, spec.height);
        if (encoded.size() <= spec.max_bytes) return encoded;
        if (target < 3) return std::nullopt;
        // From 48 the targets run 32, 21, 14, 9, 6, 4, 2. Whole groups can give fewer frames than
        // the target: 48 frames merged to 32 form pairs, which makes 24.
        target = 2 * target / 3;
    }
}

}  // namespace tolvenar::pictures
