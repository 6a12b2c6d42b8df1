// For tests only: small GIFs made with giflib's own encoder, and giflib's
// reading of a whole file, to check the program's decoder and re-encoder
// against an independent implementation.
#pragma once

#include <gif_lib.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace tolvenar::pictures::testing {

struct TestFrame {
    int left = 0, top = 0, width = 0, height = 0;
    std::vector<std::uint8_t> indices;
    int delay_cs = 10;
    int disposal = DISPOSE_DO_NOT;
    int transparent = NO_TRANSPARENT_COLOR;
};

inline int write_to(GifFileType* gif, const GifByteType* bytes, int n) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(gif->UserData);
    out->insert(out->end(), bytes, bytes + n);
    return n;
}

// A GIF89a with a global table of 256 entries: index i is (i, 255 - i, i / 2).
inline std::vector<std::uint8_t> make_gif(int width, int height, const std::vector<TestFrame>& frames) {
    std::vector<std::uint8_t> out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, write_to, &error);
    EGifSetGifVersion(gif, true);
    GifColorType colors[256];
    for (int i = 0; i < 256; ++i)
        colors[i] = {static_cast<GifByteType>(i), static_cast<GifByteType>(255 - i), static_cast<GifByteType>(i / 2)};
    ColorMapObject* map = GifMakeMapObject(256, colors);
    EGifPutScreenDesc(gif, width, height, 8, 0, map);
    for (const TestFrame& f : frames) {
        GraphicsControlBlock control{f.disposal, false, f.delay_cs, f.transparent};
        GifByteType block[4];
        const size_t n = EGifGCBToExtension(&control, block);
        EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(n), block);
        EGifPutImageDesc(gif, f.left, f.top, f.width, f.height, false, nullptr);
        std::vector<GifPixelType> line(f.indices.begin(), f.indices.end());
        EGifPutLine(gif, line.data(), static_cast<int>(line.size()));
    }
    EGifCloseFile(gif, &error);
    GifFreeMapObject(map);
    return out;
}

struct Reader {
    std::vector<std::uint8_t> bytes;
    std::size_t at = 0;
};

inline int read_from(GifFileType* gif, GifByteType* into, int n) {
    auto* r = static_cast<Reader*>(gif->UserData);
    const std::size_t take = std::min<std::size_t>(static_cast<std::size_t>(n), r->bytes.size() - r->at);
    std::memcpy(into, r->bytes.data() + r->at, take);
    r->at += take;
    return static_cast<int>(take);
}

struct GifCloser {
    void operator()(GifFileType* gif) const {
        int error = 0;
        DGifCloseFile(gif, &error);
    }
};
using SlurpedGif = std::unique_ptr<GifFileType, GifCloser>;

// The whole file read by giflib; null when giflib refuses it. Nothing is
// read after DGifSlurp, so the reader need not outlive the call.
inline SlurpedGif slurp(const std::vector<std::uint8_t>& bytes) {
    Reader reader{bytes};
    int error = 0;
    GifFileType* gif = DGifOpen(&reader, read_from, &error);
    if (!gif) return nullptr;
    if (DGifSlurp(gif) != GIF_OK) {
        DGifCloseFile(gif, &error);
        return nullptr;
    }
    return SlurpedGif(gif);
}

}  // namespace tolvenar::pictures::testing
