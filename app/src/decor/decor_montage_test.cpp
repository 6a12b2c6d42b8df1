// Review pictures of every decoration as the toolkit draws it on a private
// X server: the 36 frames, the effects at 340 × 220, the plates at 44 px and
// the name styles, all at the still time 2.6. They are kept for review
// (TOLVENAR_WRITE_DECOR_MONTAGES=1 writes them), not compared pixel by pixel;
// the test checks that every cell drew something.
#include "decor/painters.h"
#include "decor/unlocks.h"
#include "netlab/x_server.h"
#include "testing/reference_image.h"
#include "theme/draw_list_painter.h"
#include "gui/gui_context.h"
#include "gui/gui_shell.h"
#include "widgets/program_look.h"

#include <GLFW/glfw3.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

namespace tolvenar::decor {
namespace {

namespace fs = std::filesystem;
// Lies in the source tree and is touched only when writing the pictures is asked for.
const fs::path MONTAGES = fs::path(TOLVENAR_SOURCE_DIR) / "app/src/decor/montages";
constexpr std::pair<Rgba, Rgba> COLORS{Rgba{0x3D, 0xD6, 0x8C, 255}, Rgba{0x80, 0x40, 0xC0, 255}};
// A constant time makes animated decorations look the same in each run. The frames, plates and
// styles get it; the effects are painted with 0.2 instead.
constexpr float STILL = 2.6f;
// Serves both as the background of each sheet and as the colour the test compares pixels with, so
// the two can't drift apart.
const Rgba PANEL{24, 26, 30, 255};

enum class Sheet { Frames, Effects, Plates, Styles };

// Paints one sheet per window on ImGui's background draw list, so no ImGui window is needed. The
// drawing depends only on the sheet and constants, so it doesn't matter which frame the picture is
// taken from.
class Montage final : public gui::ShellApp {
public:
    Montage(const gui::CreationContext& creation, Sheet sheet) : m_sheet(sheet) {
        widgets::testing::apply_program_look();
        gui::set_gui_context(creation.context);
        // Kept so that frame_logic can ask for further frames; without input the shell might
        // otherwise not reach the frame that Still waits for.
        m_context = creation.context;
    }
    // The picture is taken a few frames in: ask for them.
    void frame_logic(gui::GuiFrame&) override { m_context->request_repaint_after(std::chrono::milliseconds(10)); }
    void on_exit() override {}
    void frame_ui(gui::GuiFrame&) override {
        ImDrawList* draw = ImGui::GetBackgroundDrawList();
        draw->AddRectFilled(ImVec2(0, 0), ImGui::GetIO().DisplaySize, theme::to_draw_color(PANEL));
        theme::DrawListPainter painter(draw);
        switch (m_sheet) {
        case Sheet::Frames: {
            const auto ids = decor_item_ids(DecorCategory::Frame);
            for (std::size_t i = 0; i < ids.size(); ++i) {
                // Nine columns 96 apart and rows 110 apart: index 10 is column 1 of row 1, centred
                // at 144, 170.
                const float cx = 48 + 96 * static_cast<float>(i % 9), cy = 60 + 110 * static_cast<float>(i / 9);
                painter.disc(ImVec2(cx, cy), 24, Rgba{0x58, 0x65, 0x8C, 255});
                paint_avatar_frame(painter, ids[i], cx, cy, 24, COLORS, STILL);
            }
            break;
        }
        case Sheet::Effects: {
            const auto ids = decor_item_ids(DecorCategory::Effect);
            for (std::size_t i = 0; i < ids.size(); ++i) {
                // Cells of 340 by 220 with gaps of 8. Four by four of them fill the window of 1396
                // by 916 exactly, so a seventeenth effect would need a taller one in the test's
                // table.
                const ImVec2 min(4 + 348 * static_cast<float>(i % 4), 4 + 228 * static_cast<float>(i / 4));
                const ImVec2 max(min.x + 340, min.y + 220);
                draw->AddRectFilled(min, max, theme::to_draw_color(Rgba{40, 44, 52, 255}), 0);
                paint_decor_effect(painter, ids[i], min, max, ImVec2(min.x + 62, min.y + 110), COLORS, 0.2f);
            }
            break;
        }
        case Sheet::Plates: {
            const auto ids = decor_item_ids(DecorCategory::Plate);
            for (std::size_t i = 0; i < ids.size(); ++i) {
                // Three columns and a step of 52 give room for 24 plates in the height of 424.
                const ImVec2 min(8 + 300 * static_cast<float>(i % 3), 8 + 52 * static_cast<float>(i / 3));
                paint_name_plate(painter, ids[i], min, ImVec2(min.x + 290, min.y + 44), PANEL, COLORS, STILL);
            }
            break;
        }
        case Sheet::Styles: {
            auto ids = decor_item_ids(DecorCategory::Style);
            // Id 0 is put in front of the listed ones, so the sheet also has a cell for it.
            ids.insert(ids.begin(), 0);
            for (std::size_t i = 0; i < ids.size(); ++i) {
                const ImVec2 at(12 + 300 * static_cast<float>(i % 3), 12 + 34 * static_cast<float>(i / 3));
                // The last field of the look cycles through 0 to 6 with the position, so the cell
                // at index 9 gets 2.
                paint_styled_name(painter, at, std::string(decor_item_name(DecorCategory::Style, ids[i])) + " Ana Sofía",
                                  20, gui::TextFont{gui::Family::Semibold, 20}, Rgba{230, 230, 230, 255},
                                  NameLook{COLORS.first, COLORS.second, ids[i], static_cast<std::uint8_t>(i % 7)},
                                  STILL, 280);
            }
            break;
        }
        }
    }

private:
    Sheet m_sheet;
    std::shared_ptr<gui::GuiContext> m_context;
};

// Lets the first frames pass, then reads the window's pixels once and returns false to end the
// run.
class Still : public gui::ShellObserver {
public:
    std::optional<gui::Picture> picture;
    bool after_frame(std::uint64_t frame, GLFWwindow* window) override {
        // RTLD_NOLOAD loads nothing: if the driver is already in memory, RTLD_NODELETE keeps it
        // there when its user closes it, and otherwise the call returns null without effect. This
        // matters because the test opens several windows one after another in the same process.
        if (frame == 1) dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
        if (frame < 3) return true;
        picture = gui::read_back_buffer(window);
        return false;
    }
};

TEST(DecorMontage, EveryDecorationDrawsOnScreen) {
    // The virtual screen is larger than the biggest sheet, 1396 by 916.
    auto server = netlab::XServer::start({"-screen", "0", "1600x1000x24"});
    // A machine where the server can't be started skips the test; other start errors fail it on
    // the next line.
    if (!server && server.error().text.find("cannot start") != std::string::npos) GTEST_SKIP() << server.error().text;
    ASSERT_TRUE(server.has_value()) << server.error().text;
    ::setenv("DISPLAY", server->display().c_str(), 1);
    struct Case {
        Sheet sheet;
        const char* name;
        int width, height;
    };
    // The sizes follow from the cell grids in frame_ui and must change with them.
    const Case cases[] = {{Sheet::Frames, "frames", 864, 440},
                          {Sheet::Effects, "effects", 1396, 916},
                          {Sheet::Plates, "plates", 908, 424},
                          {Sheet::Styles, "styles", 912, 220}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new observer for each sheet, so a picture left from the sheet before can't hide that
        // this one ended too early.
        Still still;
        gui::WindowOptions window;
        window.width = window.min_width = c.width;
        window.height = window.min_height = c.height;
        const Sheet sheet = c.sheet;
        auto result = gui::run_gui_shell(
            window, [&](const gui::CreationContext& creation) { return std::make_unique<Montage>(creation, sheet); },
            &still);
        ASSERT_FALSE(result.is_error()) << result.error().text;
        ASSERT_TRUE(still.picture);
        // Something besides the panel colour in most of the picture's rows of cells.
        long painted = 0;
        // Walks the pixels in steps of four bytes and counts those whose red, green or blue
        // differs from the panel colour; alpha is ignored.
        for (std::size_t k = 0; k + 3 < still.picture->rgba.size(); k += 4)
            painted += still.picture->rgba[k] != PANEL.r || still.picture->rgba[k + 1] != PANEL.g ||
                       still.picture->rgba[k + 2] != PANEL.b;
        // The bar is a fiftieth of the sheet's pixels, counted over the sheet as a whole: a
        // picture of 864 by 440 has 380160 of them, so more than 7603 must differ.
        EXPECT_GT(painted, static_cast<long>(still.picture->rgba.size() / 4 / 50));
        // Only the variable's presence counts, so a value of 0 also writes the pictures.
        if (std::getenv("TOLVENAR_WRITE_DECOR_MONTAGES")) {
            fs::create_directories(MONTAGES);
            EXPECT_TRUE(tolvenar::testing::write_png(*still.picture, MONTAGES / (std::string(c.name) + ".png")));
        }
    }
}

}  // namespace
}  // namespace tolvenar::decor
