/*
 * Runs the picture check, the loader and the theme file driver against real files in a temporary
 * directory. The first tests call the picture functions directly and compare keys, sizes, pixels
 * and message texts. The ThemeDriver tests go through the stages by hand: refresh reads the CSS
 * and asks for loads, the test puts results in the inbox, draining turns them into entries that
 * can be painted, and choosing picks the layer. Time is passed in and loads are only recorded, so
 * these tests neither sleep nor start threads.
 */
#include "theme/theme_pictures.h"
#include "theme/theme_state.h"

#include "testing/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <thread>

#include "testing/png_write.h"

#include <webp/encode.h>

namespace tolvenar::theme {
namespace {

using namespace std::chrono_literals;

// Every byte is 200, alpha included, so the content is a uniform translucent grey. The data is PNG
// whatever the extension says. A failed ASSERT in here returns from this helper only; the calling
// test goes on.
void write_png(const std::filesystem::path& path, int w, int h) {
    std::vector<std::uint8_t> pixels(static_cast<size_t>(w) * h * 4, 200);
    ASSERT_TRUE(stbi_write_png(path.c_str(), w, h, 4, pixels.data(), w * 4));
}

// Binary mode keeps encoded picture bytes intact. The temporary stream closes at the end of the
// statement, so the data is on file before the next step looks at its size or time.
void write_text(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

SheetLayer layer_with(std::string picture, LayerTarget target = LayerTarget::AllScreens) {
    SheetLayer layer;
    layer.target = target;
    layer.picture = std::move(picture);
    return layer;
}

TEST(ThemePictures, CheckResolvesLocalFilesOnly) {
    testing::TempDir dir;
    write_png(dir.path() / "fondo.jpg", 2, 2);
    std::filesystem::create_directories(dir.path() / "sub");
    write_png(dir.path() / "sub" / "b.png", 2, 2);
    SheetLayer blurred = layer_with("fondo.jpg");
    // 4.25 is 42.5 tenths, and the key is expected to round that up to 43.
    blurred.blur = 4.25f;
    SheetLayer tiled = layer_with((dir.path() / "sub" / "b.png").string());
    tiled.size = SizeMode::Tile;
    // Well over the limit: the key is expected to hold 640 tenths, a blur of 64.
    tiled.blur = 100;
    const auto resolved = check_theme_picture(
        {blurred, tiled, layer_with("sub/b.png"), layer_with("missing.png"), layer_with("http://x/y.png"),
         SheetLayer{}},
        dir.path());
    // Six layers go in and five come out. The default layer has no picture and gets no entry,
    // while refused pictures keep one that carries their message, so indices here need not match
    // those of the sheet.
    ASSERT_EQ(resolved.size(), 5u);
    const auto& first = std::get<ThemePictureKey>(resolved[0].picture);
    EXPECT_EQ(first.path, dir.path() / "fondo.jpg");
    EXPECT_EQ(first.blur_tenths, 43u);
    const auto& second = std::get<ThemePictureKey>(resolved[1].picture);
    EXPECT_TRUE(second.tile);
    EXPECT_EQ(second.blur_tenths, 640u);
    // The doubled slash is deliberate: paths compare element by element, so it must still be the
    // same key. Time and size come from the second entry because both layers name one file; blur
    // and tile differ because this layer sets neither.
    EXPECT_TRUE(theme_picture_key_eq(std::get<ThemePictureKey>(resolved[2].picture),
                                     ThemePictureKey{second.modified_ns, second.size, dir.path() / "sub//b.png", 0, false}));
    EXPECT_EQ(std::get<std::string>(resolved[3].picture), "missing.png can't be found");
    EXPECT_EQ(std::get<std::string>(resolved[4].picture),
              "http://x/y.png: only pictures from this PC, not from the internet or the network");
}

TEST(ThemePictures, LoaderDecodesFitsAndRefusesWhatIsNotAPicture) {
    testing::TempDir dir;
    write_png(dir.path() / "wide.png", 3000, 100);
    write_text(dir.path() / "junk.png", "not a picture");
    // Opening a pipe for reading normally waits for a writer, and none ever comes here. The loader
    // has to refuse it without hanging.
    mkfifo((dir.path() / "pipe.png").c_str(), 0600);
    {
        std::ofstream big(dir.path() / "big.png");
    }
    // Extends the empty file to one byte over the limit without writing any data.
    ASSERT_EQ(truncate((dir.path() / "big.png").c_str(), THEME_PICTURE_MAX_BYTES + 1), 0);

    auto key = [&](const char* name) {
        ThemePictureKey k;
        k.path = dir.path() / name;
        return k;
    };
    const auto wide = load_theme_picture(key("wide.png"));
    const auto& picture = std::get<gui::Picture>(wide.picture);
    // 3000 shrinks to 2560, and the height follows: 100 * 2560 / 3000 = 85.3, which gives 85.
    EXPECT_EQ(picture.width, 2560);
    EXPECT_EQ(picture.height, 85);

    struct Case {
        const char* name;
        const char* starts;
    };
    // Only the start of each message is compared. For junk.png and none.png the reason after the
    // colon is left open.
    const Case refused[] = {
        {"junk.png", "junk.png couldn't be opened: "},
        {"pipe.png", "pipe.png couldn't be opened: it isn't a file"},
        {"big.png", "big.png couldn't be opened: it's bigger than 64 MB"},
        {"none.png", "none.png couldn't be opened: "},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        const auto result = load_theme_picture(key(c.name));
        ASSERT_TRUE(std::holds_alternative<std::string>(result.picture));
        // rfind with position 0 can match only at the very beginning, so a result of 0 means
        // "starts with".
        EXPECT_EQ(std::get<std::string>(result.picture).rfind(c.starts, 0), 0u) << std::get<std::string>(result.picture);
    }
}

TEST(ThemePictures, WebPDecodesThroughTheSameLoader) {
    testing::TempDir dir;
    // Left half red, right half half-transparent blue: lossless, so exact.
    const int w = 8, h = 4;
    std::vector<std::uint8_t> pixels(static_cast<size_t>(w) * h * 4);
    for (int i = 0; i < w * h; ++i) {
        // i % w is the column: 0 to 3 are red, 4 to 7 are blue with alpha 128.
        const bool left = i % w < w / 2;
        const std::uint8_t px[4] = {static_cast<std::uint8_t>(left ? 255 : 0), 0,
                                    static_cast<std::uint8_t>(left ? 0 : 255), static_cast<std::uint8_t>(left ? 255 : 128)};
        std::memcpy(&pixels[static_cast<size_t>(i) * 4], px, 4);
    }
    std::uint8_t* encoded = nullptr;
    const size_t size = WebPEncodeLosslessRGBA(pixels.data(), w, h, w * 4, &encoded);
    ASSERT_GT(size, 0u);
    // The encoder allocates its output, which must go back through WebPFree, so the bytes are
    // copied out first.
    const std::string bytes(reinterpret_cast<const char*>(encoded), size);
    WebPFree(encoded);
    write_text(dir.path() / "fondo.webp", bytes);
    // Half the bytes still begin like a valid WebP, so this reaches further into decoding than
    // plain junk would.
    write_text(dir.path() / "cut.webp", bytes.substr(0, bytes.size() / 2));

    ThemePictureKey key;
    key.path = dir.path() / "fondo.webp";
    const auto loaded = load_theme_picture(key);
    ASSERT_TRUE(std::holds_alternative<gui::Picture>(loaded.picture)) << std::get<std::string>(loaded.picture);
    const auto& picture = std::get<gui::Picture>(loaded.picture);
    ASSERT_EQ(picture.width, w);
    ASSERT_EQ(picture.height, h);
    // Blue must still be 255 where alpha is 128, so the loader has to hand out straight alpha, not
    // premultiplied.
    EXPECT_EQ(picture.rgba, pixels);

    key.path = dir.path() / "cut.webp";
    const auto cut = load_theme_picture(key);
    ASSERT_TRUE(std::holds_alternative<std::string>(cut.picture));
    EXPECT_EQ(std::get<std::string>(cut.picture).rfind("cut.webp couldn't be opened: ", 0), 0u);
}

TEST(ThemePictures, FitAndTint) {
    EXPECT_EQ(fitted_size(4000, 3000), (std::pair{2560, 1920}));
    EXPECT_EQ(fitted_size(3000, 100), (std::pair{2560, 85}));
    EXPECT_EQ(fitted_size(2560, 2560), (std::pair{2560, 2560}));
    // The scaled height would be 0.0256; a side never drops below one pixel.
    EXPECT_EQ(fitted_size(100000, 1), (std::pair{2560, 1}));
    EXPECT_EQ(picture_tint(0.8f, 1.f), (std::array<std::uint8_t, 4>{204, 204, 204, 255}));
    // Opacity scales all four channels, 255 * 0.5 rounded to 128, so the tint is premultiplied.
    // The line above shows brightness leaving alpha alone.
    EXPECT_EQ(picture_tint(1.f, 0.5f), (std::array<std::uint8_t, 4>{128, 128, 128, 128}));
}

// Drives the theme file with a moved clock; loads are recorded, not run.
class ThemeDriver : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(dir.path() / "tema");
        css = dir.path() / "tema" / "tema.css";
    }
    // Calls the driver at a chosen offset from the fixed start. The recording loader replaces the
    // thread, so the inbox stays empty until a test fills it.
    bool refresh(std::chrono::milliseconds at, bool use = true) {
        return refresh_theme_file(state, use, css, start + at,
                                  [&](const ThemePictureKey& key, std::shared_ptr<PictureInbox>) { loads.push_back(key); });
    }
    // Empty both when no sheet is held and when the held sheet doesn't set the accent.
    std::optional<Rgba> accent() const {
        if (!state.held) return std::nullopt;
        for (const auto& [i, c] : state.held->sheet.colors)
            if (i == Accent) return c;
        return std::nullopt;
    }
    void set_mtime(const std::filesystem::path& path, int seconds) {
        const timespec times[2] = {{seconds, 0}, {seconds, 0}};
        utimensat(AT_FDCWD, path.c_str(), times, 0);
    }

    testing::TempDir dir;
    std::filesystem::path css;
    ThemeState state;
    std::vector<ThemePictureKey> loads;
    const ThemeState::Clock::time_point start = ThemeState::Clock::now();
};

TEST_F(ThemeDriver, AnEditTakesEffectWithinASecond) {
    write_text(css, ":root { --accent: #ff0000; }");
    EXPECT_TRUE(refresh(0ms));
    EXPECT_EQ(accent(), (Rgba{255, 0, 0, 255}));

    write_text(css, ":root { --accent: #00ff00; }");
    // Both texts have the same length, so only the time can reveal the edit. An explicit time
    // avoids depending on the clock's resolution between two quick writes.
    set_mtime(css, 1000);
    EXPECT_FALSE(refresh(500ms));
    EXPECT_EQ(accent(), (Rgba{255, 0, 0, 255}));
    // Exactly one second after the check at 0 ms counts as due; the attempt at 500 ms did not move
    // that mark.
    EXPECT_TRUE(refresh(1000ms));
    EXPECT_EQ(accent(), (Rgba{0, 255, 0, 255}));
    // Unchanged file: no reading, no repaint.
    EXPECT_FALSE(refresh(2000ms));

    std::filesystem::remove(css);
    EXPECT_TRUE(refresh(3000ms));
    EXPECT_FALSE(state.held);
    EXPECT_FALSE(refresh(4000ms));  // one repaint for the removal, not one per second

    // Turning the theme file off forgets when it was looked at.
    write_text(css, ":root { --accent: #0000ff; }");
    refresh(4100ms, false);
    // Only 200 ms after the check at 4000 ms, so this works only because the switch-off cleared
    // the time of that check.
    EXPECT_TRUE(refresh(4200ms));
    EXPECT_EQ(accent(), (Rgba{0, 0, 255, 255}));
}

TEST_F(ThemeDriver, PicturesLoadOncePerKeyAndReloadWhenTheyChange) {
    write_png(dir.path() / "tema" / "a.png", 2, 2);
    write_png(dir.path() / "tema" / "b.png", 2, 2);
    write_text(css, ".home { background-image: url(a.png); }\n.room { background-image: url(b.png); }");
    refresh(0ms);
    ASSERT_EQ(loads.size(), 2u);

    // Arrivals turn entries into textures; a result for a dropped key is ignored.
    for (const auto& key : loads) state.inbox->results.push_back({key, gui::Picture{2, 2, std::vector<std::uint8_t>(16, 255)}});
    state.inbox->results.push_back({ThemePictureKey{1, 1, "/gone.png", 0, false}, std::string("x")});
    // An empty texture will do, since choosing looks at the entry's kind and never at the texture.
    EXPECT_TRUE(drain_theme_pictures(state, [](const gui::Picture&, bool) { return gui::Texture(); }));
    EXPECT_EQ(choose_background(state, false).layer->target, LayerTarget::HomeScreen);
    EXPECT_EQ(choose_background(state, true).layer->target, LayerTarget::CallScreen);

    // Replacing one picture reloads only that one.
    write_png(dir.path() / "tema" / "b.png", 3, 3);
    set_mtime(dir.path() / "tema" / "b.png", 2000);
    refresh(1000ms);
    ASSERT_EQ(loads.size(), 3u);
    EXPECT_EQ(loads.back().path, dir.path() / "tema" / "b.png");
    // The entry for a.png is kept as loaded; the old b.png entry is replaced by one that is still
    // loading.
    EXPECT_EQ(state.textures.size(), 2u);
    // The new picture is still loading: the room paints nothing, home still does.
    EXPECT_EQ(choose_background(state, true).layer, nullptr);
    EXPECT_NE(choose_background(state, false).layer, nullptr);
}

TEST_F(ThemeDriver, ARoomLayerWithoutPictureHidesTheAppPicture) {
    write_png(dir.path() / "tema" / "a.png", 2, 2);
    write_text(css, ".app { background-image: url(a.png); }\n.room { background-image: none; }");
    refresh(0ms);
    ASSERT_EQ(loads.size(), 1u);
    state.inbox->results.push_back({loads[0], gui::Picture{2, 2, std::vector<std::uint8_t>(16, 255)}});
    drain_theme_pictures(state, [](const gui::Picture&, bool) { return gui::Texture(); });
    // The room's own layer wins even without a picture, so there is no fall back to the app layer.
    // Home has no layer of its own and does fall back.
    EXPECT_EQ(choose_background(state, true).layer, nullptr);
    ASSERT_NE(choose_background(state, false).layer, nullptr);
    EXPECT_EQ(choose_background(state, false).layer->target, LayerTarget::AllScreens);
}

}  // namespace
}  // namespace tolvenar::theme
