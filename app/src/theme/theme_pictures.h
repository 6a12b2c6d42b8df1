// Background pictures named in the theme file: which file each layer means,
// what identifies a loaded picture, loading it off the main thread, and
// painting it behind the window's panels.
#pragma once

#include "gui/gui_shell.h"
#include "theme/theme_sheet.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

struct ImDrawList;

namespace tolvenar::theme {

inline constexpr std::uint64_t THEME_PICTURE_MAX_BYTES = 67'108'864;
inline constexpr int THEME_PICTURE_MAX_SIDE = 2560;

struct ThemePictureKey {
    std::int64_t modified_ns = 0;
    std::uint64_t size = 0;
    std::filesystem::path path;
    std::uint32_t blur_tenths = 0;  // 0..640
    bool tile = false;
};
bool theme_picture_key_eq(const ThemePictureKey& a, const ThemePictureKey& b);

struct ResolvedLayer {
    LayerTarget target = LayerTarget::AllScreens;
    std::variant<ThemePictureKey, std::string> picture;  // the key, or why it can't be used
};

// One entry for each layer with a picture text, in the layers' order.
std::vector<ResolvedLayer> check_theme_picture(const std::vector<SheetLayer>& layers,
                                               const std::filesystem::path& theme_folder);

struct ThemePictureResult {
    ThemePictureKey key;
    std::variant<gui::Picture, std::string> picture;  // straight-alpha RGBA, or a message
};

// Reads, decodes, fits into 2560 × 2560 and blurs one picture. Only regular
// files are opened for reading, so a pipe or a device cannot stall the loader.
ThemePictureResult load_theme_picture(const ThemePictureKey& key);

// The fitted size of a picture of w × h.
std::pair<int, int> fitted_size(int width, int height);

// The tint (straight alpha) the picture is drawn with: brightness and opacity.
std::array<std::uint8_t, 4> picture_tint(float brightness, float opacity);

struct PictureTexture {
    void* id = nullptr;
    int width = 0;
    int height = 0;
};
void paint_background_picture(ImDrawList* draw, float x0, float y0, float x1, float y1,
                              const PictureTexture& texture, const SheetLayer& layer,
                              float pixels_per_point = 1.f);

}  // namespace tolvenar::theme
