// The application's theme record and the per-frame driver of the theme
// file: when to look at "tema.css", which pictures to load on which thread,
// and which one to paint behind the screens.
#pragma once

#include "gui/texture.h"
#include "theme/theme_pictures.h"
#include "theme/theme_sheet.h"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace tolvenar::theme {

struct FileStamp {
    std::int64_t modified_ns = 0;
    std::uint64_t size = 0;
    bool operator==(const FileStamp&) const = default;
};

// Loader threads leave their results here; the main thread swaps them out.
struct PictureInbox {
    std::mutex mutex;
    std::vector<ThemePictureResult> results;
};

enum class PictureCacheKind : std::uint8_t { Loading, Loaded, Failed };
struct PictureCacheEntry {
    ThemePictureKey key;
    PictureCacheKind kind = PictureCacheKind::Loading;
    gui::Texture texture;
    std::string error;
};

struct ThemeState {
    using Clock = std::chrono::steady_clock;
    struct Held {
        ThemeSheet sheet;
        std::vector<ResolvedLayer> pictures;
        FileStamp stamp;
    };
    std::optional<Held> held;
    std::optional<std::string> error;
    std::optional<Clock::time_point> checked_at;
    std::vector<PictureCacheEntry> textures;
    std::shared_ptr<PictureInbox> inbox = std::make_shared<PictureInbox>();
    bool cleared = false;
    bool background_shown = false;
    Palette applied_palette = DEFAULT_PALETTE;
    Rgba icon_accent = DEFAULT_ACCENT;
};

ThemeState default_theme_state();

// How new pictures get loaded; the default starts a thread "fondo-del-tema".
using StartLoader = std::function<void(const ThemePictureKey&, std::shared_ptr<PictureInbox>)>;
void start_loader_thread(const ThemePictureKey& key, std::shared_ptr<PictureInbox> inbox);

// Step 2 of the interface pass. Answers whether a repaint is wanted.
bool refresh_theme_file(ThemeState& state, bool use_theme_file,
                        const std::optional<std::filesystem::path>& css_path, ThemeState::Clock::time_point now,
                        const StartLoader& start_loader = start_loader_thread);

// Loaded pictures become textures. Answers whether a repaint is wanted.
using MakeTexture = std::function<gui::Texture(const gui::Picture&, bool tile)>;
bool drain_theme_pictures(ThemeState& state, const MakeTexture& make_texture);

// The layer and texture to paint: the scope's first layer, else the first
// for all screens; null when nothing is to be painted.
struct BackgroundChoice {
    const SheetLayer* layer = nullptr;
    const PictureCacheEntry* entry = nullptr;
};
BackgroundChoice choose_background(const ThemeState& state, bool room_screen);

}  // namespace tolvenar::theme
