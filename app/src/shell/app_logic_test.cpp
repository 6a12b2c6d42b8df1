// The application object's passes without a window: the toolkit runs
// headless and nothing is painted.
#include "shell/app.h"

#include "testing/temp_dir.h"
#include "theme/theme_colors.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <fstream>

namespace tolvenar::shell {
namespace {

using gui::ViewportCommand;

class Headless : public ::testing::Test {
protected:
    void SetUp() override {
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(1180, 760);
        io.DeltaTime = 1.f / 60.f;
        AppOptions options{{}, dir.path()};
        options.start_update = [](std::shared_ptr<UpdateOutcomeChannel> channel, auto) {
            std::lock_guard lock(channel->mutex);
            channel->outcome = UpdateOutcome{};
            return true;
        };
        app = std::make_unique<App>(gui::CreationContext{context, nullptr}, std::move(options));
    }
    void TearDown() override {
        app.reset();
        theme::publish_theme_colors(theme::DEFAULT_PALETTE);
        ImGui::DestroyContext();
    }
    // Runs one frame; answers the window commands it sent.
    std::vector<ViewportCommand> frame(bool close_requested = false) {
        ImGui::NewFrame();
        gui::GuiFrame f{*context, nullptr, close_requested, true, 0, events, {}, {}, {}};
        app->frame_logic(f);
        app->frame_ui(f);
        ImGui::Render();
        last_icon = f.new_icon.has_value();
        return f.commands;
    }

    testing::TempDir dir;
    std::shared_ptr<gui::GuiContext> context = std::make_shared<gui::GuiContext>([] {});
    std::vector<gui::InputEvent> events;
    std::unique_ptr<App> app;
    bool last_icon = false;
};

TEST_F(Headless, HandedOverLinkShowsTheWindowAlsoWhileStarting) {
    take_tray_actions();
    push_tray_action(TrayCommandLine{{"--unirse", "tolvenar://sala/abc"}});
    const auto commands = frame();
    EXPECT_TRUE(std::holds_alternative<RoomSlotStarting>(app->room()));
    EXPECT_EQ(commands, (std::vector<ViewportCommand>{ViewportCommand::Show, ViewportCommand::Restore,
                                                      ViewportCommand::Focus}));
    EXPECT_EQ(app->handed_links(), std::vector<std::string>{"tolvenar://sala/abc"});
}

TEST_F(Headless, CloseHidesToTheTrayOnlyWhenTheSettingSaysSo) {
    EXPECT_TRUE(frame(true).empty());
    app->settings().close_to_tray = true;
    EXPECT_EQ(frame(true), (std::vector<ViewportCommand>{ViewportCommand::CancelClose, ViewportCommand::Hide}));
    EXPECT_TRUE(app->started_in_tray());
}

TEST_F(Headless, ThemeFileAppliesOnceUnlocked) {
    std::filesystem::create_directories(dir.path() / "tema");
    std::ofstream(dir.path() / "tema" / "tema.css") << ":root { --accent: #ff0000; }";
    app->settings().appearance.css = true;
    app->set_hours_in_calls_for_testing(99);
    frame();
    EXPECT_EQ(theme::theme_color(theme::Accent), theme::DEFAULT_ACCENT);
    EXPECT_FALSE(last_icon);

    app->set_hours_in_calls_for_testing(100);
    frame();
    EXPECT_EQ(theme::theme_color(theme::Accent), (theme::Rgba{255, 0, 0, 255}));
    EXPECT_TRUE(last_icon);  // the icon follows the accent
    frame();
    EXPECT_FALSE(last_icon);

    // The accent of the settings needs 48 hours; the theme file's wins over it.
    app->settings().appearance.css = false;
    app->settings().appearance.accent = std::array<std::uint8_t, 3>{0, 0, 255};
    app->set_hours_in_calls_for_testing(47);
    frame();
    EXPECT_EQ(theme::theme_color(theme::Accent), theme::DEFAULT_ACCENT);
    app->set_hours_in_calls_for_testing(48);
    frame();
    EXPECT_EQ(theme::theme_color(theme::Accent), (theme::Rgba{0, 0, 255, 255}));
}

}  // namespace
}  // namespace tolvenar::shell
