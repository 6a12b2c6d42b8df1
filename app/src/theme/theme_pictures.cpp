/*
 * Turns the picture texts of theme layers into pixels and draws them. check_theme_picture gives
 * each named picture either a key or a message for the user; load_theme_picture takes such a key
 * and returns fitted, blurred pixels; paint_background_picture draws a texture under the layer's
 * settings. What changes the pixels, such as the file's time and size or the blur, is part of the
 * key, while brightness, opacity and position are applied at each paint and need no new load.
 */
#include "theme/theme_pictures.h"

#include "gui/cover.h"
#include "i18n/i18n.h"
#include "pictures/blur.h"
#include "pictures/picture_file.h"
#include "theme/theme_style.h"

#include <imgui.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <variant>

namespace tolvenar::theme {

namespace {

// A path that ends in a slash, such as "fotos/", has no file name, so the fallback keeps messages
// from naming nothing.
std::string file_name_of(const std::filesystem::path& path, std::string_view fallback) {
    const auto name = path.filename().string();
    return name.empty() ? std::string(fallback) : name;
}

// Whole tenths let keys compare blur exactly, without float noise: 4.26 becomes 43, and the clamp
// keeps the result within 0..640.
std::uint32_t blur_tenths_of(float blur) {
    const float clamped = std::clamp(blur, 0.f, 64.f);
    return static_cast<std::uint32_t>(std::lround(clamped * 10.f));
}

// Bilinear resampling to w × h.
gui::Picture resize(const gui::Picture& in, int w, int h) {
    gui::Picture out{w, h, std::vector<std::uint8_t>(static_cast<size_t>(w) * h * 4)};
    // Source pixels per output pixel. Both w and h must be at least 1, which fitted_size sees to
    // when it shrinks a picture.
    const float sx = static_cast<float>(in.width) / w, sy = static_cast<float>(in.height) / h;
    for (int y = 0; y < h; ++y) {
        // Maps pixel centres, not corners: at half size, output row 0 lands on 0.5 × 2 - 0.5 =
        // 0.5, an equal mix of source rows 0 and 1. The clamp holds the edges inside the picture.
        const float fy = std::clamp((y + 0.5f) * sy - 0.5f, 0.f, static_cast<float>(in.height - 1));
        // On the last row y1 stays equal to y0, so nothing past the buffer is read.
        const int y0 = static_cast<int>(fy), y1 = std::min(y0 + 1, in.height - 1);
        const float ty = fy - y0;
        for (int x = 0; x < w; ++x) {
            const float fx = std::clamp((x + 0.5f) * sx - 0.5f, 0.f, static_cast<float>(in.width - 1));
            const int x0 = static_cast<int>(fx), x1 = std::min(x0 + 1, in.width - 1);
            const float tx = fx - x0;
            for (int c = 0; c < 4; ++c) {
                auto at = [&](int px, int py) { return static_cast<float>(in.rgba[(static_cast<size_t>(py) * in.width + px) * 4 + c]); };
                const float top = at(x0, y0) * (1 - tx) + at(x1, y0) * tx;
                const float bottom = at(x0, y1) * (1 - tx) + at(x1, y1) * tx;
                // The cast cuts off decimals, so the 0.5 added to the sum rounds to the nearest
                // value.
                out.rgba[(static_cast<size_t>(y) * w + x) * 4 + c] =
                    static_cast<std::uint8_t>(std::clamp(top * (1 - ty) + bottom * ty + 0.5f, 0.f, 255.f));
            }
        }
    }
    return out;
}

}  // namespace

// The path comes after two cheaper comparisons. Tile counts as well, though load_theme_picture
// does not use it, so one file tiled and not tiled has two different keys.
bool theme_picture_key_eq(const ThemePictureKey& a, const ThemePictureKey& b) {
    return a.blur_tenths == b.blur_tenths && a.tile == b.tile && a.path == b.path &&
           a.modified_ns == b.modified_ns && a.size == b.size;
}

std::vector<ResolvedLayer> check_theme_picture(const std::vector<SheetLayer>& layers,
                                               const std::filesystem::path& theme_folder) {
    std::vector<ResolvedLayer> out;
    for (const SheetLayer& layer : layers) {
        // Layers without a picture add no entry, so positions in the result can differ from those
        // in layers; use target to match them.
        if (!layer.picture) continue;
        const std::string t(trim_space(*layer.picture));
        const std::filesystem::path written(t);
        const std::string name = file_name_of(written, t);
        ResolvedLayer resolved{layer.target, std::string()};
        // The joined path is tested as well as the text, because a plain "a.jpg" also points to
        // the network when the theme folder itself starts with "//". rfind from position 0 matches
        // just at the start.
        const std::filesystem::path full = written.is_absolute() ? written : theme_folder / written;
        // Only local files: nothing named like a network location is opened.
        if (is_remote_picture(t) || !full.is_absolute() || full.native().rfind("//", 0) == 0) {
            resolved.picture = tr_format("{url}: only pictures from this PC, not from the internet or the network",
                                         {{"url", t}});
            out.push_back(std::move(resolved));
            continue;
        }
        // stat follows links and also succeeds for a folder; something that is not a file is
        // reported later, by load_theme_picture.
        struct stat st {};
        if (::stat(full.c_str(), &st) != 0) {
            resolved.picture = tr_format("{name} can't be found", {{"name", name}});
            out.push_back(std::move(resolved));
            continue;
        }
        ThemePictureKey key;
        // Seconds are widened to 64 bits before the multiplication. Keeping the nanoseconds tells
        // apart two saves within one second.
        key.modified_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
        key.size = static_cast<std::uint64_t>(st.st_size);
        key.path = full;
        key.blur_tenths = blur_tenths_of(layer.blur);
        key.tile = layer.size == SizeMode::Tile;
        resolved.picture = std::move(key);
        out.push_back(std::move(resolved));
    }
    return out;
}

// One factor for both sides keeps the proportions, and small pictures are not enlarged: 5120 ×
// 1000 gives 2560 × 500. The minimum of 1 matters for thin pictures, as 10000 × 1 would round to a
// height of 0.
std::pair<int, int> fitted_size(int width, int height) {
    if (width <= THEME_PICTURE_MAX_SIDE && height <= THEME_PICTURE_MAX_SIDE) return {width, height};
    const double factor = std::min(static_cast<double>(THEME_PICTURE_MAX_SIDE) / width,
                                   static_cast<double>(THEME_PICTURE_MAX_SIDE) / height);
    const int w = std::max(1, static_cast<int>(std::lround(width * factor)));
    const int h = std::max(1, static_cast<int>(std::lround(height * factor)));
    return {w, h};
}

ThemePictureResult load_theme_picture(const ThemePictureKey& key) {
    // The key goes back with the picture and with a failure alike, so the caller can match the
    // answer to its request.
    ThemePictureResult result{key, std::string()};
    const std::string name = file_name_of(key.path, "");
    auto failed = [&](std::string detail) {
        result.picture = tr_format("{name} couldn't be opened: {detail}", {{"name", name}, {"detail", std::move(detail)}});
        return result;
    };
    auto loaded = pictures::load_picture_file(key.path, THEME_PICTURE_MAX_BYTES);
    if (!loaded) {
        const pictures::PictureError& error = loaded.error();
        switch (error.failure) {
        case pictures::PictureFailure::NotAFile: return failed(std::string(tr("it isn't a file")));
        // The text repeats THEME_PICTURE_MAX_BYTES (64 × 1024 × 1024), so change both together.
        case pictures::PictureFailure::FileTooBig: return failed(std::string(tr("it's bigger than 64 MB")));
        default: return failed(error.detail);
        }
    }
    gui::Picture picture = loaded.release_value();
    const int w = picture.width, h = picture.height;
    const auto [fw, fh] = fitted_size(w, h);
    if (fw != w || fh != h) picture = resize(picture, fw, fh);
    // Blurring after the fit means the strength counts in pixels of the reduced picture, and fewer
    // pixels have to be blurred.
    if (key.blur_tenths > 0) pictures::gaussian_blur(picture, key.blur_tenths / 10.f);
    result.picture = std::move(picture);
    return result;
}

// The colour channels already include opacity: brightness 0.5 and opacity 0.5 give 63.75, so 64,
// with alpha 128. Brightness above 1 is cut to 1, so v is at most a.
std::array<std::uint8_t, 4> picture_tint(float brightness, float opacity) {
    const float o = std::clamp(opacity, 0.f, 1.f), b = std::clamp(brightness, 0.f, 1.f);
    const auto v = static_cast<std::uint8_t>(std::clamp(std::round(b * o * 255.f), 0.f, 255.f));
    const auto a = static_cast<std::uint8_t>(std::clamp(std::round(o * 255.f), 0.f, 255.f));
    return {v, v, v, a};
}

void paint_background_picture(ImDrawList* draw, float x0, float y0, float x1, float y1,
                              const PictureTexture& texture, const SheetLayer& layer,
                              float pixels_per_point) {
    // Filled before the size check, so the area has its background even without a usable texture.
    // The colour also shows around a contained picture and through transparent parts.
    draw->AddRectFilled(ImVec2(x0, y0), ImVec2(x1, y1), to_draw_color(theme_color(Background)));
    const float W = x1 - x0, H = y1 - y0;
    if (texture.width <= 0 || texture.height <= 0 || W <= 0 || H <= 0) return;
    const auto tint = picture_tint(layer.brightness, layer.opacity);
    // The painter blends straight alpha: the premultiplied tint (v, v, v, a)
    // is the straight colour (v / a, v / a, v / a, a).
    const ImU32 color = to_draw_color(Rgba{tint[0], tint[1], tint[2], tint[3]});
    const float px = std::clamp(layer.x, 0.f, 1.f), py = std::clamp(layer.y, 0.f, 1.f);
    const float w = static_cast<float>(texture.width), h = static_cast<float>(texture.height);
    switch (layer.size) {
    case SizeMode::Cover: {
        const gui::UvWindow uv = gui::cover_uv(w, h, W, H, px, py);
        draw->AddImage(texture.id, ImVec2(x0, y0), ImVec2(x1, y1), ImVec2(uv.u0, uv.v0), ImVec2(uv.u1, uv.v1), color);
        break;
    }
    case SizeMode::Contain: {
        // The smaller scale makes the whole picture fit, and the position shares out the space
        // left over: 200 × 100 in 400 × 400 is drawn at 400 × 200, and y 0.5 puts 100 above it.
        const float s = std::min(W / w, H / h);
        const float dw = w * s, dh = h * s;
        const ImVec2 a(x0 + (W - dw) * px, y0 + (H - dh) * py);
        draw->AddImage(texture.id, a, ImVec2(a.x + dw, a.y + dh), ImVec2(0, 0), ImVec2(1, 1), color);
        break;
    }
    case SizeMode::Stretch:
        draw->AddImage(texture.id, ImVec2(x0, y0), ImVec2(x1, y1), ImVec2(0, 0), ImVec2(1, 1), color);
        break;
    // Texture coordinates above 1 repeat the picture, which needs a texture sampled with wrapping.
    // At 2 pixels per point a 100-pixel picture covers 50 points, so 400 points hold 8 copies.
    // Tiling starts at the top left and ignores the position.
    case SizeMode::Tile:
        draw->AddImage(texture.id, ImVec2(x0, y0), ImVec2(x1, y1), ImVec2(0, 0),
                       ImVec2(W / (w / pixels_per_point), H / (h / pixels_per_point)), color);
        break;
    }
}

}  // namespace tolvenar::theme
