// The window under the test X server: the loading screen, then the home
// branch, checked against the expected layout by colour, not pixel by pixel.
#include "shell/app.h"

#include "links/test_support.h"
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
    std::optional<gui::Picture> loading, home;
    int frames = 0;

    bool after_frame(std::uint64_t, GLFWwindow* window) override {
        ++frames;
        // Keep the driver loaded after the window goes, so leak reports name it.
        if (frames == 1) dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
        const bool starting = std::holds_alternative<RoomSlotStarting>(app->room());
        if (starting && !loading) {
            loading = gui::read_back_buffer(window);
            // The start-up check answers only once the loading screen was seen.
            std::lock_guard lock(update->mutex);
            update->outcome = UpdateOutcome{};
        }
        if (!starting && std::holds_alternative<RoomSlotNone>(app->room())) {
            home = gui::read_back_buffer(window);
            return false;
        }
        return frames < 500;
    }
};

TEST(AppWindow, LoadingScreenThenHome) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X server (scripts/test.sh starts one)";
    tolvenar::testing::TempDir dir;
    Screens screens;
    auto result = gui::run_gui_shell(
        gui::WindowOptions{},
        [&](const gui::CreationContext& context) {
            AppOptions options;
            options.data_dir = dir.path();
            options.link_listener_start = links::testing::held_back_listener();
            options.start_update = [&](std::shared_ptr<UpdateOutcomeChannel> channel, auto) {
                screens.update = std::move(channel);
                return true;
            };
            auto app = std::make_unique<App>(context, std::move(options));
            app->settings().name = "Ana";  // the home layout, not the welcome screen
            screens.app = app.get();
            return app;
        },
        &screens);
    ASSERT_FALSE(result.is_error()) << result.error().text;
    ASSERT_TRUE(screens.loading);
    ASSERT_TRUE(screens.home);

    const auto& palette = theme::DEFAULT_PALETTE;
    const gui::Picture& l = *screens.loading;
    ASSERT_GT(l.width, 200);
    // The loading screen: the background everywhere, the accent bars in the middle.
    EXPECT_TRUE(near(pixel(l, 5, 5), palette[theme::Background]));
    EXPECT_TRUE(near(pixel(l, l.width - 5, l.height - 5), palette[theme::Background]));
    EXPECT_GT(count_near(l, l.width / 2, l.height / 2 - 20, 40, palette[theme::Accent]), 200);

    // The home branch: an island of the surface colour with the rail's
    // brand mark at its top left, 28 square inside the card's margin.
    const gui::Picture& h = *screens.home;
    EXPECT_TRUE(near(pixel(h, 5, 5), palette[theme::Background]));
    EXPECT_TRUE(near(pixel(h, h.width / 2, h.height / 2), palette[theme::Surface]));
    EXPECT_GT(count_near(h, 10 + 18 + 2 + 14, 10 + 18 + 1 + 14, 14, palette[theme::Accent]), 50);
    EXPECT_EQ(count_near(h, h.width / 2, h.height / 2 - 20, 40, palette[theme::Accent]), 0);
}

}  // namespace
}  // namespace tolvenar::shell
