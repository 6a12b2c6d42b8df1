// Large text on a real window: a size far from every bake is drawn from a
// bake of its own once the build lands, with edges as crisp as text drawn
// at a bake's size, not the soft ramp of a bake scaled up.
#include "gui/fonts.h"
#include "gui/gui_shell.h"

#include "netlab/x_server.h"

#include <GLFW/glfw3.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace tolvenar::gui {
namespace {

// A bake of the monospace family, and a size far above it.
constexpr float BAKED = 34, LARGE = 68;
constexpr float TOP = 20, BAKED_X = 20, LARGE_X = 120;

// "I" in white on black at both sizes; draws until the observer has its picture.
class TwoSizes : public ShellApp {
public:
    void frame_logic(GuiFrame& frame) override { frame.context.request_repaint_after(std::chrono::milliseconds(5)); }
    void frame_ui(GuiFrame&) override {
        ImDrawList* draw = ImGui::GetBackgroundDrawList();
        for (const auto& [size, x] : {std::pair{BAKED, BAKED_X}, std::pair{LARGE, LARGE_X}}) {
            const FontId id = font_id(Family::Monospace, size);
            draw->AddText(id.font, id.size, ImVec2(x, TOP), 0xFFFFFFFF, "I");
        }
    }
    void on_exit() override {}
};

// Takes the picture a few frames in, once no build is under way: the shell
// waits out a build a frame starts when an observer asks it to.
class PictureOnceSettled : public ShellObserver {
public:
    std::optional<Picture> picture;
    bool after_frame(std::uint64_t frame, GLFWwindow* window) override {
        // Keep the driver loaded after the window goes, so leak reports name it.
        if (frame == 1) dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
        if (frame < 4 || !fonts_settled()) return frame < 500;
        picture = read_back_buffer(window);
        return false;
    }
};

float value_at(const Picture& p, int x, int y) {
    return p.rgba[(static_cast<std::size_t>(y) * p.width + x) * 4] / 255.f;
}

// The mean width, in pixels, of the ramp from dark to lit on the left edge
// of the first stroke right of `from`, over the rows of its middle half.
float left_edge_ramp(const Picture& p, int from, int to, float size) {
    const int y0 = static_cast<int>(TOP + size * 0.45f), y1 = static_cast<int>(TOP + size * 0.75f);
    float total = 0;
    int rows = 0;
    for (int y = y0; y < y1; ++y) {
        std::optional<int> low, high;
        for (int x = from; x < to && !high; ++x) {
            const float v = value_at(p, x, y);
            if (!low && v > 0.1f) low = x;
            if (low && v > 0.9f) high = x;
        }
        if (!low || !high) continue;
        total += static_cast<float>(*high - *low);
        ++rows;
    }
    return rows ? total / static_cast<float>(rows) : -1;
}

TEST(SharpText, ALargeSizeHasEdgesAsCrispAsABakedOne) {
    auto server = netlab::XServer::start();
    if (!server && server.error().text.find("cannot start") != std::string::npos) GTEST_SKIP() << server.error().text;
    ASSERT_TRUE(server.has_value()) << server.error().text;
    ::setenv("DISPLAY", server->display().c_str(), 1);
    PictureOnceSettled observer;
    WindowOptions window;
    window.width = 240;
    window.height = 120;
    window.min_width = 240;
    window.min_height = 120;
    for (float& c : window.clear_color) c = 0;
    window.clear_color[3] = 1;
    auto result = run_gui_shell(
        window,
        [](const CreationContext&) {
            install_fonts(ImGui::GetIO());
            return std::make_unique<TwoSizes>();
        },
        &observer);
    ASSERT_FALSE(result.is_error()) << result.error().text;
    ASSERT_TRUE(observer.picture);
    const float baked = left_edge_ramp(*observer.picture, 0, static_cast<int>(LARGE_X) - 4, BAKED);
    const float large = left_edge_ramp(*observer.picture, static_cast<int>(LARGE_X) - 4, 240, LARGE);
    ASSERT_GE(baked, 0) << "no stroke at the baked size";
    ASSERT_GE(large, 0) << "no stroke at the large size";
    // Scaled up twice from the bake, the ramp would be about twice as wide.
    EXPECT_LE(large, baked + 0.5f) << "baked " << baked << ", large " << large;
}

}  // namespace
}  // namespace tolvenar::gui
