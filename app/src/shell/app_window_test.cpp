// The window under the test X server: the loading screen, then the home
// branch, checked against the expected layout by colour, not pixel by pixel.
#include "shell/app.h"

#include "links/test_support.h"
#include "testing/reference_image.h"
#include "testing/temp_dir.h"
#include "theme/theme_colors.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>

// The software GL driver keeps a few allocations for the life of the
// process; they are the driver's, not ours.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:swrast_dri.so\nleak:libGLX_mesa.so\nleak:libLLVM\n";
}

namespace tolvenar::shell {
namespace {

struct Rgb {
    int r, g, b;
};

Rgb pixel(const gui::Picture& p, int x, int y) {
    const auto* px = &p.rgba[(static_cast<size_t>(y) * p.width + x) * 4];
    return {px[0], px[1], px[2]};
}

bool near(Rgb a, theme::Rgba b) {
    return std::abs(a.r - b.r) <= 2 && std::abs(a.g - b.g) <= 2 && std::abs(a.b - b.b) <= 2;
}

// Counts the pixels of a colour in a box around a point.
int count_near(const gui::Picture& p, int cx, int cy, int radius, theme::Rgba color) {
    int n = 0;
    for (int y = std::max(0, cy - radius); y < std::min(p.height, cy + radius); ++y)
        for (int x = std::max(0, cx - radius); x < std::min(p.width, cx + radius); ++x)
            n += near(pixel(p, x, y), color);
    return n;
}

class Screens : public gui::ShellObserver {
public:
    App* app = nullptr;
    std::shared_ptr<UpdateOutcomeChannel> update;
    bool answer_at_once = false;
    bool view_seen = false;  // the start-up view was drawn in some frame
    std::optional<gui::Picture> loading, home;
    int frames = 0;

    bool after_frame(std::uint64_t, GLFWwindow* window) override {
        ++frames;
        // Keep the driver loaded after the window goes, so leak reports name it.
        if (frames == 1) dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_NOLOAD | RTLD_NOW | RTLD_NODELETE);
        if (const auto* starting = std::get_if<RoomSlotStarting>(&app->room())) {
            view_seen |= starting->shown_at.has_value();
            // The check answers once the view has faded in, a quarter of a
            // second after its first frame (however late a loaded machine
            // drew that); a quick one before anything shows.
            const bool faded_in = starting->shown_at && std::chrono::steady_clock::now() - *starting->shown_at >=
                                                            std::chrono::milliseconds(350);
            if (faded_in && !loading) {
                loading = gui::read_back_buffer(window);
                std::lock_guard lock(update->mutex);
                update->outcome = UpdateOutcome{};
            }
        }
        if (std::holds_alternative<RoomSlotNone>(app->room())) {
            home = gui::read_back_buffer(window);
            return false;
        }
        return frames < 2000;
    }
};

Result<void> run_app_window(Screens& screens, const std::filesystem::path& data) {
    return gui::run_gui_shell(
        gui::WindowOptions{},
        [&](const gui::CreationContext& context) {
            AppOptions options;
            options.data_dir = data;
            options.link_listener_start = links::testing::held_back_listener();
            options.start_update = [&](std::shared_ptr<UpdateOutcomeChannel> channel,
                                       std::shared_ptr<UpdateStatusText> status) {
                // A quick answer is there before the first frame.
                if (screens.answer_at_once) channel->outcome = UpdateOutcome{};
                screens.update = std::move(channel);
                std::lock_guard lock(status->mutex);
                status->text = "Checking for updates…";
                return true;
            };
            auto app = std::make_unique<App>(context, std::move(options));
            app->settings().name = "Ana";  // the home layout, not the welcome screen
            screens.app = app.get();
            return app;
        },
        &screens);
}

// Held back, the update thread's start shows the start-up view: the card
// with its bars, the status line and the version; then the home screens.
TEST(AppWindow, StartUpViewThenHome) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X server (scripts/test.sh starts one)";
    tolvenar::testing::TempDir dir;
    Screens screens;
    auto result = run_app_window(screens, dir.path());
    ASSERT_FALSE(result.is_error()) << result.error().text;
    ASSERT_TRUE(screens.loading);
    ASSERT_TRUE(screens.home);
    // Kept for review beside the test's other pictures.
    tolvenar::testing::write_png(*screens.loading, std::filesystem::temp_directory_path() / "tolvenar-arranque.png");

    const auto& palette = theme::DEFAULT_PALETTE;
    const gui::Picture& l = *screens.loading;
    ASSERT_GT(l.width, 200);
    // The start-up view: the background around a card of surface-2 with the
    // accent bars, the status line under it and the version at the bottom.
    EXPECT_TRUE(near(pixel(l, 5, 5), palette[theme::Background]));
    EXPECT_TRUE(near(pixel(l, l.width - 5, l.height - 5), palette[theme::Background]));
    EXPECT_TRUE(near(pixel(l, l.width / 2 - 24, l.height / 2 - 22 - 24), palette[theme::Surface2]));
    EXPECT_GT(count_near(l, l.width / 2, l.height / 2 - 22, 20, palette[theme::Accent]), 100);
    // The two lines of text: drawn pixels, anti-aliased, in their boxes.
    const auto inked = [&](int cy, int half_width) {
        int n = 0;
        for (int y = cy - 7; y < cy + 7; ++y)
            for (int x = l.width / 2 - half_width; x < l.width / 2 + half_width; ++x)
                n += !near(pixel(l, x, y), palette[theme::Background]);
        return n;
    };
    EXPECT_GT(inked(l.height / 2 - 22 + 28 + 16 + 7, 60), 100) << "the status line";
    EXPECT_GT(inked(l.height - 16 - 6, 45), 80) << "the version line";
    EXPECT_EQ(inked(l.height / 2 + 150, 200), 0);

    // The home branch: an island of the surface colour with the rail's
    // brand mark at its top left, 28 square inside the card's margin.
    const gui::Picture& h = *screens.home;
    EXPECT_TRUE(near(pixel(h, 5, 5), palette[theme::Background]));
    EXPECT_TRUE(near(pixel(h, h.width / 2, h.height / 2), palette[theme::Surface]));
    EXPECT_GT(count_near(h, 10 + 18 + 2 + 14, 10 + 18 + 1 + 14, 14, palette[theme::Accent]), 50);
    EXPECT_EQ(count_near(h, h.width / 2, h.height / 2 - 20, 40, palette[theme::Accent]), 0);
}

// An answer before 400 ms never lets the view appear.
TEST(AppWindow, AQuickAnswerShowsNoStartUpView) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X server (scripts/test.sh starts one)";
    tolvenar::testing::TempDir dir;
    Screens screens;
    screens.answer_at_once = true;
    auto result = run_app_window(screens, dir.path());
    ASSERT_FALSE(result.is_error()) << result.error().text;
    ASSERT_TRUE(screens.home);
    EXPECT_FALSE(screens.view_seen);
}

}  // namespace
}  // namespace tolvenar::shell
