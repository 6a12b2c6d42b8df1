// The application object without a window, for the shell's tests: the
// toolkit runs headless and nothing is painted.
#pragma once

#include "shell/app.h"

#include "gui/font_builds.h"
#include "gui/fonts.h"
#include "links/test_support.h"
#include "platform/temp_home_for_tests.h"
#include "theme/theme_colors.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tolvenar::shell::testing {

// The data folder is a fresh one under a temporary HOME.
class Headless : public tolvenar::testing::TempHome {
protected:
    void SetUp() override {
        TempHome::SetUp();
        // One atlas for every test: building the fonts is the slow part.
        static ImFontAtlas atlas;
        ImGui::CreateContext(&atlas);
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(1180, 760);
        io.DeltaTime = 1.f / 60.f;
        gui::set_font_build_repaint(context);
        make_app();
    }
    // Without `real_link` the link listener is held back: nothing reaches
    // for a relay or a directory.
    void make_app(task::RuntimeOptions runtime = {}, bool real_link = false) {
        app.reset();
        AppOptions options;
        options.args = args;
        options.call_media = call_media;
        options.data_dir = data_folder();
        if (!real_link) options.link_listener_start = links::testing::held_back_listener();
        if (!real_update_thread)
            options.start_update = [this](std::shared_ptr<UpdateOutcomeChannel> channel, auto) {
                update_channel = channel;
                std::lock_guard lock(channel->mutex);
                channel->outcome = start_outcome;
                return true;
            };
        options.executable = executable;
        options.release_key = release_key;
        options.check_download_page = web_checks;
        options.runtime = std::move(runtime);
        if (maker_key_text) options.maker_key_text = *maker_key_text;
        if (adjust_options) adjust_options(options);
        app = std::make_unique<App>(gui::CreationContext{context, nullptr}, std::move(options));
    }
    // A new App whose steady and wall clocks are both `clock`.
    void make_app_on(std::shared_ptr<task::ManualClock> clock) {
        task::RuntimeOptions runtime;
        runtime.steady_clock = clock;
        runtime.wall_clock = clock;
        make_app(std::move(runtime));
    }
    // The App past its start-up check under `name`, on the Home screen.
    void past_start(std::string name = "Ana") {
        app->settings().name = std::move(name);
        frame();
        ASSERT_TRUE(std::holds_alternative<RoomSlotNone>(app->room()));
    }
    void TearDown() override {
        app.reset();
        gui::set_font_build_repaint(nullptr);
        theme::publish_theme_colors(theme::DEFAULT_PALETTE);
        ImGui::DestroyContext();
        TempHome::TearDown();
    }
    // Runs one frame; answers the window commands it sent.
    std::vector<gui::ViewportCommand> frame(bool close_requested = false) {
        // As the window's loop does between frames.
        gui::swap_in_built_fonts(ImGui::GetIO());
        characters.before_frame();
        ImGui::NewFrame();
        gui::GuiFrame f{*context, nullptr, close_requested, focused, 0, events, {}, {}, {}};
        app->frame_logic(f);
        app->frame_ui(f);
        ImGui::Render();
        (void)characters.after_frame();
        gui::start_font_build_if_wanted();
        last_icon = f.new_icon.has_value();
        if (f.new_title) last_title = f.new_title;
        return f.commands;
    }
    // The pointer over the point for a frame, then the button held down
    // for two frames, as a hand holds it, then let go.
    void click(ImVec2 at, int button = 0) {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = at;
        frame();
        io.MouseDown[button] = true;
        frame();
        frame();
        io.MouseDown[button] = false;
        frame();
    }
    // The logic pass alone: the loading screen's animation asks for no frame.
    void logic_frame() {
        gui::GuiFrame f{*context, nullptr, false, true, 0, events, {}, {}, {}};
        app->frame_logic(f);
    }
    void answer_update_check(UpdateOutcome outcome) {
        std::lock_guard lock(update_channel->mutex);
        update_channel->outcome = std::move(outcome);
    }

    std::shared_ptr<gui::GuiContext> context = std::make_shared<gui::GuiContext>([] {});
    std::vector<gui::InputEvent> events;
    bool focused = true;  // the window has the keyboard in the frames that follow
    gui::CharacterCarry characters;  // as the window's loop carries them
    std::unique_ptr<App> app;
    bool last_icon = false;
    std::optional<std::string> last_title;
    // For the next make_app: the media seams, the command line, and the
    // update check's answer at once (none: held back until
    // answer_update_check).
    CallMediaOptions call_media;
    std::vector<std::string> args;
    std::optional<UpdateOutcome> start_outcome = UpdateOutcome{};
    std::shared_ptr<UpdateOutcomeChannel> update_channel;
    // For the next make_app: the key of the signed documents (none: the built-in one).
    std::optional<std::string> maker_key_text;
    // The update thread itself, on this executable with this key.
    bool real_update_thread = false;
    std::optional<std::filesystem::path> executable;
    std::optional<documents::MakerKey> release_key;
    // The download page's checks; off, no test reaches for the built-in page.
    bool web_checks = false;
    // Any other options of the next make_app.
    std::function<void(AppOptions&)> adjust_options;
};

}  // namespace tolvenar::shell::testing
